#include "upload/message_builder.h"

#include <string>
#include <utility>

#include "account/account_data.h"
#include "core/global_values.h"
#include "core/log.h"
#include "upload/machine_data.h"
#include "upload/message_params.h"
#include "core/platform/clock.h"
#include "core/platform/win_helpers.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kPushNotRunning = "Cannot push message. SendQueueThread is not running.\n";

std::string CopyUnder(NorvoCore::ZMutex* lock, const std::string& text) {
    OptionalLock guard(lock);
    return text;
}

MsgPack TaggedString(const std::string& text) { return MakeTagged("string", MsgPack(text)); }
MsgPack TaggedInt(int32_t value) { return MakeTagged("int", MsgPack(value)); }

}  // namespace

void MakeMessage(MsgPack& out, const char* eventName, ParameterMap&& userParams, ParameterMap&& eventParams,
                 uint64_t tsMicro) {
    MessageData& data = GetMessageData();
    NorvoLog::GlobalValues& globals = *NorvoLog::GetGlobalValues();

    const uint64_t ts = tsMicro != 0 ? tsMicro : GetUnixTimeMicroseconds();
    std::string uniqueId = MakeUuidString();
    // A copy, never the cache's pointer: another thread may rewrite the cache.
    std::string account = NorvoAccount::CopyDruxAccountID();
    std::string sessionId = CopyUnder(data.sessionLock.get(), globals.session_id);
    std::string userId = globals.CopyUserId();

    if (!data.appVersion.empty()) eventParams.insert_or_assign(MsgPack("app_version"), TaggedString(data.appVersion));
    const int32_t saveSlot = data.saveSlot.load();
    if (saveSlot >= 0) eventParams.insert_or_assign(MsgPack("save_slot"), TaggedInt(saveSlot));
    UpdateTimezoneString();
    eventParams.insert_or_assign(MsgPack("timezone"), TaggedString(CopyUnder(data.timezoneLock.get(), data.timezone)));

    const char* name = eventName ? eventName : "";
    Log("MakeMessage", LogInfo,
        "Make \"%s\" message: {\"ts_micro\":%llu, \"unique_id\":\"%s\", \"user_id\":\"%s\", \"session_id\":\"%s\", "
        "...}\n",
        name, static_cast<unsigned long long>(ts), uniqueId.c_str(), userId.c_str(), sessionId.c_str());

    // Inserted in bytewise key order, so each goes in at the end without a search.
    ParameterMap message;
    auto add = [&message](const char* key, MsgPack value) {
        message.emplace_hint(message.end(), MsgPack(key), std::move(value));
    };
    add("account", MsgPack(std::move(account)));
    add("event_name", MsgPack(name));
    add("event_params", MsgPack(std::move(eventParams)));
    add("lib_ver", MsgPack(kLibraryVersion));
    add("platform", MsgPack(globals.platform));
    add("project", MsgPack(globals.project));
    add("session_id", MsgPack(std::move(sessionId)));
    add("ts_micro", MsgPack(std::to_string(ts)));
    add("unique_id", MsgPack(std::move(uniqueId)));
    add("user_id", MsgPack(std::move(userId)));
    add("user_params", MsgPack(std::move(userParams)));
    out = MsgPack(std::move(message));
}

void MakeLoginMessage(MsgPack& out, uint64_t tsMicro) {
    MessageData& data = GetMessageData();
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    std::string systemOs, systemDisplay, systemDisplayMemory;
    {
        OptionalLock guard(data.systemAttributesLock.get());
        systemOs = g.system_os;
        systemDisplay = g.system_display;
        systemDisplayMemory = g.system_display_memory;
    }
    ParameterMap user;
    user.emplace(MsgPack("language"), TaggedString(g.language));
    user.emplace(MsgPack("region"), TaggedString(g.region));

    ParameterMap event;
    event.emplace(MsgPack("system_os"), TaggedString(systemOs));
    event.emplace(MsgPack("system_processor"), TaggedString(g.system_processor));
    event.emplace(MsgPack("system_memory"), TaggedString(g.system_memory));
    event.emplace(MsgPack("system_display"), TaggedString(systemDisplay));
    event.emplace(MsgPack("system_display_memory"), TaggedString(systemDisplayMemory));
    event.emplace(MsgPack("hwid"), TaggedString(g.hwid));
    event.emplace(MsgPack("app_hash"), TaggedString(g.app_hash));
    event.emplace(MsgPack("geo_country"), TaggedString(g.geo_country));
    event.emplace(MsgPack("geo_region"), TaggedString(g.geo_region));
    event.emplace(MsgPack("geo_city"), TaggedString(g.geo_city));
    event.emplace(MsgPack("user_ip"), TaggedString(g.user_ip));
    MakeMessage(out, "login", std::move(user), std::move(event), tsMicro);
}

void MakeHeartbeatMessage(MsgPack& out, bool suspendedNow) {
    // Read and cleared in one step each, so that a flag set in between is
    // reported by this heartbeat or the next, never lost.
    const bool disconnected = DisconnectedSinceHeartbeat.exchange(false) || RecoveryWaitMode.load();
    const bool suspended = AppSuspended.exchange(false) || suspendedNow;
    ParameterMap event;
    event.emplace(MsgPack("active"), TaggedInt(AppActive.load() ? 1 : 0));
    event.emplace(MsgPack("disconnected"), TaggedInt(disconnected ? 1 : 0));
    event.emplace(MsgPack("suspended"), TaggedInt(suspended ? 1 : 0));
    event.emplace(MsgPack("inFocus"), TaggedInt(AppInFocus.load() ? 1 : 0));
    MakeMessage(out, "heartbeat", ParameterMap(), std::move(event), 0);
}

const char* GetEventName(const MsgPack& message) {
    if (message.GetType() != MsgPack::Object) return nullptr;
    const MsgPack& name = message["event_name"];
    if (name.GetType() != MsgPack::String) return nullptr;
    return name.AsString().c_str();
}

void push(MsgPack message, bool toFront) {
    MessageData& data = GetMessageData();
    while (data.queue.size() >= kMaxQueuedMessages) {
        data.queue.pop_front();
        data.queuedCount.fetch_sub(1);
        Log("push", LogWarning, "Message queue is full. Remove the oldest message.\n");
    }
    if (toFront) {
        data.queue.push_front(std::move(message));
    } else {
        data.queue.push_back(std::move(message));
    }
    data.queuedCount.fetch_add(1);
}

void PushMessageQueueInLock(MsgPack message, bool toFront) {
    const char* name = GetEventName(message);
    Log("PushMessageQueueInLock", LogInfo, "Push \"%s\" message%s\n", name ? name : "<unknown>",
        toFront ? " to front" : "");
    push(std::move(message), toFront);
    Log("PushMessageQueueInLock", LogDebug, "Queued message count = %u\n", GetMessageData().queuedCount.load());
}

void PushMessagesToFrontInLock(std::vector<MsgPack> messages) {
    MessageData& data = GetMessageData();
    const size_t wanted = messages.size() < kMaxQueuedMessages ? messages.size() : kMaxQueuedMessages;
    while (!data.queue.empty() && data.queue.size() + wanted > kMaxQueuedMessages) {
        data.queue.pop_front();
        data.queuedCount.fetch_sub(1);
        Log("push", LogWarning, "Message queue is full. Remove the oldest message.\n");
    }
    // The last goes in first, so that messages[0] ends foremost.
    for (size_t i = wanted; i-- > 0;) PushMessageQueueInLock(std::move(messages[i]), true);
}

bool PushMessage(const char* eventName) {
    try {
        if (!LoggingAvailable.load()) {
            Log("PushMessage", LogWarning, "%s", kPushNotRunning);
            return false;
        }
        MessageData& data = GetMessageData();
        // StartLogging publishes the flag only once the lock exists; a record
        // without one counts as not running all the same.
        if (!data.queueLock) {
            Log("PushMessage", LogWarning, "%s", kPushNotRunning);
            return false;
        }
        MsgPack message;
        MakeMessage(message, eventName ? eventName : "", ParameterMap(data.userParams), ParameterMap(data.eventParams),
                    0);
        {
            NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
            if (!LoggingAvailable.load()) {
                Log("PushMessage", LogWarning, "%s", kPushNotRunning);
                return false;
            }
            PushMessageQueueInLock(std::move(message), false);
            if (data.sendEvent) data.sendEvent->Signal();
        }
        data.userParams.clear();
        data.eventParams.clear();
        return true;
    } catch (...) {
        Log("PushMessage", LogError, "Exception occurred.\n");
        return false;
    }
}

void PushHeartbeatManually() {
    try {
        if (!ManualHeartbeatMode.load()) {
            Log("PushHeartbeatManually", LogError, "SetManualHeartbeatMode() is not called.\n");
            return;
        }
        MessageData& data = GetMessageData();
        auto refused = [&data] {
            const bool available = LoggingAvailable.load() && data.queueLock;
            if (available && !RecoveryWaitMode.load()) return false;
            Log("PushHeartbeatManually", LogWarning, "Cannot push message. SendQueueThread is %s.\n",
                available ? "in recovery wait mode" : "not running");
            return true;
        };
        if (refused()) return;
        MsgPack heartbeat;
        MakeHeartbeatMessage(heartbeat, false);
        NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
        if (refused()) return;
        PushMessageQueueInLock(std::move(heartbeat), false);
        if (data.sendEvent) data.sendEvent->Signal();
    } catch (...) {
        Log("PushHeartbeatManually", LogError, "Exception occurred.\n");
    }
}

}  // namespace NorvoUpload

// Message building and the bounded queue, through the paths the exports use.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account/account_data.h"
#include "core/global_values.h"
#include "include/norvo_upload.h"
#include "tests/unit/log_capture.h"
#include "upload/message_builder.h"
#include "upload/message_data.h"
#include "upload/message_params.h"
#include "upload/upload_state.h"

using NorvoCore::msgpack11::MsgPack;
using namespace NorvoUpload;

namespace {

std::vector<std::string> Keys(const MsgPack& map) {
    std::vector<std::string> keys;
    for (const auto& kv : map.AsObject()) keys.push_back(kv.first.AsString());
    return keys;
}

// The parameter's data under its tag, e.g. Tagged(params, "active", "int").
const MsgPack& Tagged(const MsgPack& params, const char* key, const char* tag) { return params[key][tag]; }

class UploadMessages : public ::testing::Test {
protected:
    void SetUp() override {
        NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
        g.project = "proj";
        g.platform = "win";
        g.SetUserId("11111111-2222-3333-4444-555555555555");
        g.session_id = "SESSION-1";
        g.language = "ja";
        g.region = "JP";
        MessageData& d = GetMessageData();
        d.sessionLock.reset(new NorvoCore::ZMutex);
        d.queueLock.reset(new NorvoCore::ZMutex);
        d.timezoneLock.reset(new NorvoCore::ZMutex);
        d.systemAttributesLock.reset(new NorvoCore::ZMutex);
        d.sendEvent.reset(new NorvoCore::ZEvent);
        d.appVersion.clear();
        d.saveSlot = -1;
        ClearQueue();
        LoggingStarted = true;
        LoggingAvailable = true;
        RecoveryWaitMode = false;
        AppSuspended = false;
        DisconnectedSinceHeartbeat = false;
        AppActive = true;
        AppInFocus = true;
    }
    void TearDown() override {
        LoggingStarted = false;
        LoggingAvailable = false;
        RecoveryWaitMode = false;
        ManualHeartbeatMode = false;
        InFlightMessageCount = 0;
        ClearQueue();
        MessageData& d = GetMessageData();
        d.appVersion.clear();
        d.saveSlot = -1;
        d.sendEvent.reset();
        d.queueLock.reset();
        d.timezoneLock.reset();
        d.sessionLock.reset();
        d.systemAttributesLock.reset();
        NorvoAccount::GetAccountData().accountId.Clear();
        NorvoAccount::GetAccountData().lock.reset();
    }
    static void ClearQueue() {
        MessageData& d = GetMessageData();
        d.queue.clear();
        d.queuedCount = 0;
        d.userParams.clear();
        d.eventParams.clear();
    }
    static MsgPack Back() { return GetMessageData().queue.back(); }
    static MsgPack Named(const char* name) {
        MsgPack m;
        MakeMessage(m, name, ParameterMap(), ParameterMap(), 1);
        return m;
    }
    LogCapture log;
};

}  // namespace

TEST_F(UploadMessages, APushedMessageHasTheElevenEntriesInByteOrder) {
    NorvoAccount::GetAccountData().lock.reset(new NorvoCore::ZMutex);
    NorvoAccount::GetAccountData().accountId.Set("ACC-9");
    Norvo_AddUserParameterStrings("who", "me");
    Norvo_AddEventParameterInteger("score", 5);
    ASSERT_TRUE(Norvo_PushMessage("stage_clear"));
    ASSERT_EQ(GetMessageData().queuedCount.load(), 1u);
    EXPECT_TRUE(GetMessageData().userParams.empty()) << "the maps are emptied after queuing";
    EXPECT_TRUE(GetMessageData().eventParams.empty());
    EXPECT_EQ(GetMessageData().sendEvent->WaitFor(0), NorvoCore::ZEvent::Signalled);

    const MsgPack m = Back();
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"account", "event_name", "event_params", "lib_ver", "platform",
                                                 "project", "session_id", "ts_micro", "unique_id", "user_id",
                                                 "user_params"}));
    const MsgPack::binary bytes = m.Dump();
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 0x8b);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 9), "\xa7" "account");

    EXPECT_EQ(m["account"].AsString(), "ACC-9");
    EXPECT_EQ(m["event_name"].AsString(), "stage_clear");
    EXPECT_EQ(m["lib_ver"].AsString(), "1.7.0");
    EXPECT_EQ(m["platform"].AsString(), "win");
    EXPECT_EQ(m["project"].AsString(), "proj");
    EXPECT_EQ(m["session_id"].AsString(), "SESSION-1");
    EXPECT_EQ(m["user_id"].AsString(), "11111111-2222-3333-4444-555555555555");
    const std::string ts = m["ts_micro"].AsString();
    EXPECT_EQ(m["ts_micro"].GetType(), MsgPack::String);
    EXPECT_EQ(ts.size(), 16u) << ts;
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(ts[0], '0');
    const std::string id = m["unique_id"].AsString();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(Tagged(m["user_params"], "who", "string").AsString(), "me");
    EXPECT_EQ(Tagged(m["event_params"], "score", "int").AsInt32(), 5);
    EXPECT_EQ(m["event_params"]["timezone"].GetType(), MsgPack::Object) << "always carried, maybe empty";

    EXPECT_TRUE(log.Has("MakeMessage: Make \"stage_clear\" message: {\"ts_micro\":" + ts + ", \"unique_id\":\"" + id +
                        "\", \"user_id\":\"11111111-2222-3333-4444-555555555555\", \"session_id\":\"SESSION-1\", ...}\n"));
    EXPECT_TRUE(log.Has("PushMessageQueueInLock: Push \"stage_clear\" message\n"));
    EXPECT_TRUE(log.Has("PushMessageQueueInLock: Queued message count = 1\n"));

    // Two messages never share a unique ID; a null name is the empty text.
    ASSERT_TRUE(Norvo_PushMessage(nullptr));
    EXPECT_EQ(Back()["event_name"].AsString(), "");
    EXPECT_NE(Back()["unique_id"].AsString(), id);
    EXPECT_EQ(Back()["account"].AsString(), "ACC-9");
}

TEST_F(UploadMessages, BuilderEntriesReplaceHostParameters) {
    struct Case {
        const char* appVersion;
        int32_t saveSlot;
        const char* wantVersion;  // null: the host's value stays
        int32_t wantSlot;         // -1: the host's value stays
    } cases[] = {
        {"", -1, nullptr, -1},
        {"2.0.1", -1, "2.0.1", -1},
        {"", 0, nullptr, 0},
        {"3", 7, "3", 7},
    };
    for (const Case& c : cases) {
        GetMessageData().appVersion = c.appVersion;
        GetMessageData().saveSlot = c.saveSlot;
        Norvo_AddEventParameterStrings("app_version", "host");
        Norvo_AddEventParameterStrings("save_slot", "host");
        Norvo_AddEventParameterStrings("timezone", "host");
        ASSERT_TRUE(Norvo_PushMessage("e"));
        const MsgPack params = Back()["event_params"];
        if (c.wantVersion) {
            EXPECT_EQ(Tagged(params, "app_version", "string").AsString(), c.wantVersion);
        } else {
            EXPECT_EQ(Tagged(params, "app_version", "string").AsString(), "host");
        }
        if (c.wantSlot >= 0) {
            EXPECT_EQ(Tagged(params, "save_slot", "int").AsInt32(), c.wantSlot);
            EXPECT_EQ(Tagged(params, "save_slot", "string").GetType(), MsgPack::Null);
        } else {
            EXPECT_EQ(Tagged(params, "save_slot", "string").AsString(), "host");
        }
        EXPECT_NE(Tagged(params, "timezone", "string").AsString(), "host");
    }
}

TEST_F(UploadMessages, AFullQueueDropsTheOldestAndLeavesTheInFlightCountAlone) {
    InFlightMessageCount = 1;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Norvo_PushMessage(("m" + std::to_string(i)).c_str()));
    EXPECT_EQ(log.Count("Message queue is full."), 0u);
    ASSERT_TRUE(Norvo_PushMessage("m100"));
    MessageData& d = GetMessageData();
    EXPECT_EQ(d.queue.size(), 100u);
    EXPECT_EQ(d.queuedCount.load(), 100u);
    EXPECT_EQ(log.Count("WARNING: push: Message queue is full. Remove the oldest message.\n"), 1u);
    EXPECT_EQ(d.queue.front()["event_name"].AsString(), "m1");
    EXPECT_EQ(d.queue.back()["event_name"].AsString(), "m100");
    EXPECT_EQ(InFlightMessageCount.load(), 1u);

    // A single message to the front also makes room by dropping the oldest.
    {
        NorvoCore::ZMutex::ScopedLock guard(d.queueLock.get());
        PushMessageQueueInLock(Named("front"), true);
    }
    EXPECT_EQ(d.queue.size(), 100u);
    EXPECT_EQ(d.queue.front()["event_name"].AsString(), "front");
    EXPECT_EQ(d.queue[1]["event_name"].AsString(), "m2");
    EXPECT_TRUE(log.Has("PushMessageQueueInLock: Push \"front\" message to front\n"));
}

TEST_F(UploadMessages, TheLoginPairGoesToTheFrontTogetherEvenWhenFull) {
    MessageData& d = GetMessageData();
    {
        NorvoCore::ZMutex::ScopedLock guard(d.queueLock.get());
        for (int i = 0; i < 100; ++i) PushMessageQueueInLock(Named(("m" + std::to_string(i)).c_str()), false);
    }
    log.Clear();
    {
        // Its lines reach the log once the queue lock is released.
        NorvoCore::ZMutex::ScopedLock guard(d.queueLock.get());
        PushMessagesToFrontInLock({Named("login"), Named("heartbeat")});
    }
    ASSERT_EQ(d.queue.size(), 100u);
    EXPECT_EQ(d.queuedCount.load(), 100u);
    EXPECT_EQ(d.queue[0]["event_name"].AsString(), "login");
    EXPECT_EQ(d.queue[1]["event_name"].AsString(), "heartbeat");
    EXPECT_EQ(d.queue[2]["event_name"].AsString(), "m2");
    EXPECT_EQ(log.Count("Message queue is full."), 2u);
}

TEST_F(UploadMessages, RefusedPushesKeepTheQueueAndTheParameters) {
    Norvo_AddEventParameterInteger("kept", 1);
    LoggingAvailable = false;
    EXPECT_FALSE(Norvo_PushMessage("late"));
    EXPECT_TRUE(log.Has("WARNING: PushMessage: Cannot push message. SendQueueThread is not running.\n"));
    EXPECT_EQ(GetMessageData().queuedCount.load(), 0u);
    EXPECT_EQ(GetMessageData().eventParams.size(), 1u);

    // Cleared while the push waits for the queue lock, as a shutdown does.
    LoggingAvailable = true;
    log.Clear();
    MessageData& d = GetMessageData();
    d.queueLock->Enter();
    bool pushed = true;
    std::thread pusher([&pushed] { pushed = Norvo_PushMessage("raced"); });
    for (int i = 0; i < 5000 && !log.Has("Make \"raced\" message"); ++i) Sleep(1);
    Sleep(20);
    LoggingAvailable = false;
    d.queueLock->Leave();
    pusher.join();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(log.Count("Cannot push message. SendQueueThread is not running."), 1u);
    EXPECT_EQ(d.queuedCount.load(), 0u);
    EXPECT_EQ(d.eventParams.size(), 1u);
}

TEST_F(UploadMessages, HeartbeatsReportAndClearTheFlags) {
    struct Step {
        bool suspendedFlag, disconnectedFlag, recovery, suspendedNow, active, inFocus;
        int wantSuspended, wantDisconnected;
    } steps[] = {
        {true, false, false, false, true, true, 1, 0},
        {false, false, false, false, true, true, 0, 0},  // cleared by the one before
        {false, true, false, false, false, true, 0, 1},
        {false, false, false, false, true, false, 0, 0},
        {false, false, true, true, true, true, 1, 1},  // recovery mode is reported, not cleared
    };
    for (const Step& s : steps) {
        if (s.suspendedFlag) AppSuspended = true;
        if (s.disconnectedFlag) DisconnectedSinceHeartbeat = true;
        RecoveryWaitMode = s.recovery;
        AppActive = s.active;
        AppInFocus = s.inFocus;
        MsgPack hb;
        MakeHeartbeatMessage(hb, s.suspendedNow);
        const MsgPack p = hb["event_params"];
        EXPECT_EQ(hb["event_name"].AsString(), "heartbeat");
        EXPECT_TRUE(hb["user_params"].AsObject().empty());
        EXPECT_EQ(Tagged(p, "suspended", "int").AsInt32(), s.wantSuspended);
        EXPECT_EQ(Tagged(p, "disconnected", "int").AsInt32(), s.wantDisconnected);
        EXPECT_EQ(Tagged(p, "active", "int").AsInt32(), s.active ? 1 : 0);
        EXPECT_EQ(Tagged(p, "inFocus", "int").AsInt32(), s.inFocus ? 1 : 0);
        EXPECT_FALSE(AppSuspended.load());
        EXPECT_FALSE(DisconnectedSinceHeartbeat.load());
    }
    EXPECT_TRUE(RecoveryWaitMode.load());
}

TEST_F(UploadMessages, ManualHeartbeatRefusals) {
    PushHeartbeatManually();
    EXPECT_TRUE(log.Has("ERROR: PushHeartbeatManually: SetManualHeartbeatMode() is not called.\n"));
    ManualHeartbeatMode = true;
    RecoveryWaitMode = true;
    Norvo_PushHeartbeatManually();
    EXPECT_TRUE(log.Has(
        "WARNING: PushHeartbeatManually: Cannot push message. SendQueueThread is in recovery wait mode.\n"));
    RecoveryWaitMode = false;
    LoggingAvailable = false;
    Norvo_PushHeartbeatManually();
    EXPECT_TRUE(
        log.Has("WARNING: PushHeartbeatManually: Cannot push message. SendQueueThread is not running.\n"));
    EXPECT_EQ(GetMessageData().queuedCount.load(), 0u);

    LoggingAvailable = true;
    Norvo_PushMessage("first");
    GetMessageData().sendEvent->WaitFor(0);
    Norvo_PushHeartbeatManually();
    ASSERT_EQ(GetMessageData().queuedCount.load(), 2u);
    EXPECT_EQ(Back()["event_name"].AsString(), "heartbeat") << "at the back";
    EXPECT_EQ(GetMessageData().sendEvent->WaitFor(0), NorvoCore::ZEvent::Signalled);
}

TEST_F(UploadMessages, TheLoginMessageDescribesTheMachine) {
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    g.system_os = "Windows 10 Pro (19045)";
    g.system_processor = "CPU";
    g.system_memory = "17179869184";
    g.system_display = "GPU";
    g.system_display_memory = "8192 MB";
    g.hwid = "-42";
    g.app_hash = "abcd";
    g.user_ip = "127.0.0.1";
    MsgPack login;
    MakeLoginMessage(login, 1700000000123456ull);
    EXPECT_EQ(login["event_name"].AsString(), "login");
    EXPECT_EQ(login["ts_micro"].AsString(), "1700000000123456");
    EXPECT_EQ(Keys(login["user_params"]), (std::vector<std::string>{"language", "region"}));
    EXPECT_EQ(Tagged(login["user_params"], "language", "string").AsString(), "ja");
    const MsgPack p = login["event_params"];
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"app_hash", "geo_city", "geo_country", "geo_region", "hwid",
                                                 "system_display", "system_display_memory", "system_memory",
                                                 "system_os", "system_processor", "timezone", "user_ip"}));
    EXPECT_EQ(Tagged(p, "system_os", "string").AsString(), "Windows 10 Pro (19045)");
    EXPECT_EQ(Tagged(p, "system_display_memory", "string").AsString(), "8192 MB");
    EXPECT_EQ(Tagged(p, "hwid", "string").AsString(), "-42");
    EXPECT_EQ(Tagged(p, "geo_city", "string").AsString(), "");
    for (std::string* f : {&g.system_os, &g.system_processor, &g.system_memory, &g.system_display,
                           &g.system_display_memory, &g.hwid, &g.app_hash, &g.user_ip}) {
        f->clear();
    }
}

TEST_F(UploadMessages, EventNameOfOddMessages) {
    EXPECT_EQ(GetEventName(MsgPack(5)), nullptr);
    EXPECT_EQ(GetEventName(MsgPack(ParameterMap())), nullptr);
    ParameterMap wrongType;
    wrongType.emplace(MsgPack("event_name"), MsgPack(3));
    EXPECT_EQ(GetEventName(MsgPack(wrongType)), nullptr);
    EXPECT_STREQ(GetEventName(Named("x")), "x");
    MessageData& d = GetMessageData();
    {
        NorvoCore::ZMutex::ScopedLock guard(d.queueLock.get());
        PushMessageQueueInLock(MsgPack(7), false);
    }
    EXPECT_TRUE(log.Has("Push \"<unknown>\" message\n"));
}

// The send thread is woken when a halt ends, not by every call: a game may
// set the flag once a frame.
TEST_F(UploadMessages, SettingTheHaltSignalsTheSendThreadOnlyWhenItIsReleased) {
    struct Case {
        bool halted, recovery, available, halt, signalled;
    } cases[] = {
        {false, false, true, false, false}, {true, false, true, false, true}, {true, true, true, false, true},
        {false, false, true, true, false},  {true, false, true, true, false}, {true, false, false, false, false},
        {false, true, true, false, false},
    };
    NorvoCore::ZEvent& sendEvent = *GetMessageData().sendEvent;
    for (const Case& c : cases) {
        HaltSending = c.halted;
        RecoveryWaitMode = c.recovery;
        LoggingAvailable = c.available;
        sendEvent.WaitFor(0);
        Norvo_SetHaltSending(c.halt);
        EXPECT_EQ(HaltSending.load(), c.halt);
        EXPECT_EQ(sendEvent.WaitFor(0) == NorvoCore::ZEvent::Signalled, c.signalled)
            << c.halted << c.recovery << c.available << c.halt;
    }
    HaltSending = false;
    RecoveryWaitMode = false;
}

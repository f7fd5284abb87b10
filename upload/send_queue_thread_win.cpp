#include "upload/send_queue_thread.h"

#include <windows.h>
#include <netlistmgr.h>

#include <memory>

#include "core/config.h"
#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/platform/clock.h"
#include "core/platform/win_helpers.h"
#include "upload/access_token.h"
#include "upload/machine_data.h"
#include "upload/main_module_hash.h"
#include "upload/message_builder.h"
#include "upload/message_data.h"
#include "upload/send_log.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kName = "SendQueueThread";
constexpr const char* kRecovery = "PerformRecoveryWaitMode";

// Releases the network list manager when the thread ends, however it ends.
struct NetworkListManagerHolder {
    INetworkListManager* manager = nullptr;
    ~NetworkListManagerHolder() { Release(); }
    void Release() {
        if (manager) {
            manager->Release();
            manager = nullptr;
        }
    }
};

// 1 connected, 0 not connected, -1 the question failed (logged under logName).
int AskConnected(INetworkListManager* manager, const char* logName, int level) {
    VARIANT_BOOL connected = VARIANT_FALSE;
    const HRESULT hr = manager->IsConnectedToInternet(&connected);
    if (FAILED(hr)) {
        Log(logName, level, "INetworkListManager::get_IsConnectedToInternet() returns 0x%08X.\n",
            static_cast<unsigned>(hr));
        return -1;
    }
    return connected != VARIANT_FALSE ? 1 : 0;
}

void MakeNetworkListManager(NetworkListManagerHolder& holder) {
    INetworkListManager* manager = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                        reinterpret_cast<void**>(&manager));
    if (FAILED(hr) || !manager) {
        Log("NetworkState", LogWarning, "Cannot create INetworkListManager.\n");
        return;
    }
    holder.manager = manager;
    if (AskConnected(manager, "NetworkState", LogWarning) < 0) holder.Release();
}

uint32_t WaitSendEvent(uint64_t ms) {
    NorvoCore::ZEvent* send = GetMessageData().sendEvent.get();
    if (!send) {
        Sleep(ms > 1000 ? 1000 : static_cast<DWORD>(ms));
        return NorvoCore::ZEvent::TimedOut;
    }
    if (ms > 0xFFFFFFFFull) return send->Wait();
    return send->WaitFor(static_cast<uint32_t>(ms));
}

bool IsEmpty(const MsgPack& slot) { return slot.GetType() == MsgPack::Null; }

// How the thread's work ended: whether "Exit thread." is still to be logged.
enum class End { Quiet, LogExit };

End RunSendQueueThread(const SendQueueThreadParams& params) {
    MessageData& data = GetMessageData();
    const bool cloud = CloudMode.load();

    std::unique_ptr<WindowsMainModuleHashAsync> hash(new WindowsMainModuleHashAsync());
    StepFunction step;
    if (!cloud) {
        WindowsMainModuleHashAsync* machine = hash.get();
        step = [machine] {
            machine->Update();
            return machine->finished;
        };
    }
    std::unique_ptr<WindowsComScope> com(new WindowsComScope());
    if (FAILED(com->hr)) Log(kName, LogWarning, "CoInitializeEx() returns 0x%08X.\n", static_cast<unsigned>(com->hr));
    NetworkListManagerHolder network;
    MakeNetworkListManager(network);

    const int64_t spanNgMs = static_cast<int64_t>(params.recoverySpanNgSec) * 1000;
    const int64_t spanNetworkMs = static_cast<int64_t>(params.recoverySpanNetworkSec) * 1000;
    const uint32_t sendDelayMs = params.sendQueueDelayMs;
    // A heartbeat delay of 0 (what a negative setting becomes) would make
    // every pass due for a heartbeat: one second is the shortest period.
    const uint32_t heartbeatDelaySec = params.heartbeatDelaySec ? params.heartbeatDelaySec : 1;
    const bool manualHeartbeat = params.manualHeartbeatMode;

    std::unique_ptr<https::Https> request(new https::Https());
    // Declared after the request: released first at the end.
    MsgPack current, pending;

    auto enterRecoveryCommon = [&] {
        RecoveryWaitMode = true;
        RecoveryWaitModeCount.fetch_add(1);
        DisconnectedSinceHeartbeat = true;
    };

    // Token loop.
    int tokenFailures = 0;
    for (;;) {
        if (!LoggingAvailable.load()) return End::LogExit;
        if (HaltSending.load()) {
            WaitStopEvent(GetUploadTiming().haltPauseMs);
            continue;
        }
        bool aborted = false, ng = false;
        const char* token = getAccessToken(*request, true, &aborted, &ng, step);
        if (token) {
            Log(kName, LogDebug, "getAccessToken() succeeded. (first time)\n");
            break;
        }
        if (aborted) {
            Log(kName, LogInfo, "getAccessToken() aborted. Exit thread.\n");
            return End::Quiet;
        }
        if (ng) {
            Log(kName, LogWarning, "Increment AccessToken NG count => %u\n", AccessTokenNgCount.fetch_add(1) + 1);
        } else {
            Log(kName, LogWarning, "Increment AccessToken Error count => %u\n", AccessTokenErrorCount.fetch_add(1) + 1);
        }
        if (!LoggingAvailable.load()) {
            Log(kName, LogWarning, "getAccessToken() failed and logging is not running.\n");
            return End::LogExit;
        }
        if (ng) {
            Log(kName, LogWarning, "AccessToken server is out of service.\n");
        } else {
            if (++tokenFailures < 3) continue;
            Log(kName, LogWarning, "getAccessToken() failed %d times.\n", 3);
        }
        enterRecoveryCommon();
        tokenFailures = 0;
        Log(kName, LogWarning, "Enter recovery wait mode by %s. (AccessToken loop)\n", ng ? "NG response" : "network error");
        PerformRecoveryWaitMode(network.manager, ng ? spanNgMs : spanNetworkMs, ng, step);
    }

    // Machine description and executable hash.
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    if (!cloud) {
        if (!SetupWindowsLoginMessageParams(IsLoggingStopped)) return End::LogExit;
        hash->Update();
        while (!hash->finished) {
            if (WaitStopEvent(1) == NorvoCore::ZEvent::Signalled || !LoggingAvailable.load()) return End::LogExit;
            hash->Update();
        }
        values->app_hash = hash->result;
    } else {
        values->app_hash = NorvoConfig::Get(NorvoConfig::Id::cloud_app_hash);
    }

    // The "login" message (and a heartbeat behind it) at the front of the queue.
    int64_t lastHeartbeatTime = 0;
    {
        MsgPack heartbeat;
        if (!manualHeartbeat || RecoveryWaitMode.load()) {
            lastHeartbeatTime = NowExcludingSuspend();
            MakeHeartbeatMessage(heartbeat, false);
        }
        MsgPack login;
        MakeLoginMessage(login, params.startTimeMicro);
        std::vector<MsgPack> front;
        front.push_back(std::move(login));
        if (!IsEmpty(heartbeat)) front.push_back(std::move(heartbeat));
        // Room for both is made at once, so that a full queue never drops one
        // of them for the other.
        NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
        PushMessagesToFrontInLock(std::move(front));
    }
    if (RecoveryWaitMode.load()) {
        RecoveryWaitMode = false;
        Log(kName, LogInfo, "Leave recovery wait mode. (AccessToken loop)\n");
    }

    // Send loop.
    int64_t lastSendTime = 0;
    int sendFailures = 0;
    bool suspendedCarry = false;
    for (;;) {
        if (!LoggingAvailable.load()) break;
        int64_t now = NowExcludingSuspend();

        if (LoggingAvailable.load() && IsEmpty(pending) && !manualHeartbeat &&
            now - lastHeartbeatTime >= static_cast<int64_t>(heartbeatDelaySec) * 10000000) {
            lastHeartbeatTime = now;
            if (LoggingAvailable.load() && !RecoveryWaitMode.load()) {
                MsgPack heartbeat;
                MakeHeartbeatMessage(heartbeat, false);
                NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
                if (LoggingAvailable.load() && !RecoveryWaitMode.load()) {
                    PushMessageQueueInLock(std::move(heartbeat), false);
                }
            }
        }

        bool recovered = false;
        if (LoggingAvailable.load() && !HaltSending.load()) {
            const int64_t now2 = NowExcludingSuspend();
            if (now2 - lastSendTime >= static_cast<int64_t>(sendDelayMs) * 10000) {
                {
                    NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
                    if (IsEmpty(current) && IsEmpty(pending) && !data.queue.empty()) {
                        current = std::move(data.queue.front());
                        data.queue.pop_front();
                        data.queuedCount.fetch_sub(1);
                        if (!IsEmpty(current)) InFlightMessageCount.fetch_add(1);
                    }
                }
                if (!IsEmpty(current) || !IsEmpty(pending)) {
                    lastSendTime = NowExcludingSuspend();
                    const bool sendingPending = !IsEmpty(pending);
                    bool aborted = false, ng = false;
                    const bool accepted = SendLog(*request, sendingPending ? pending : current, &aborted, &ng);
                    if (accepted) {
                        sendFailures = 0;
                        if (RecoveryWaitMode.load()) {
                            RecoveryWaitMode = false;
                            suspendedCarry = false;
                            Log(kName, LogInfo, "Leave recovery wait mode. (main loop)\n");
                        }
                        InFlightMessageCount.fetch_sub(1);
                        (sendingPending ? pending : current) = MsgPack();
                    } else if (aborted) {
                        Log(kName, LogInfo, "SendLog() aborted.\n");
                        break;
                    } else if (!LoggingAvailable.load()) {
                        Log(kName, LogWarning, "Sending failed and logging is not running.\n");
                        break;
                    } else {
                        bool enter = false;
                        if (ng) {
                            Log(kName, LogWarning, "AccessToken server is out of service.\n");
                            enter = true;
                        } else if (++sendFailures >= 3) {
                            Log(kName, LogWarning, "Sending failed %d times.\n", 3);
                            enter = true;
                        }
                        if (enter) {
                            enterRecoveryCommon();
                            sendFailures = 0;
                            Log(kName, LogWarning, "Enter recovery wait mode by %s. (main loop)\n",
                                ng ? "NG response" : "network error");
                            if (!PerformRecoveryWaitMode(network.manager, ng ? spanNgMs : spanNetworkMs, ng,
                                                         StepFunction())) {
                                break;
                            }
                            bool carry;
                            if (IsEmpty(pending)) {
                                InFlightMessageCount.fetch_add(1);
                                carry = false;
                            } else {
                                carry = suspendedCarry;
                            }
                            suspendedCarry = suspendedCarry || AppSuspended.load();
                            lastHeartbeatTime = NowExcludingSuspend();
                            MsgPack heartbeat;
                            MakeHeartbeatMessage(heartbeat, carry);
                            pending = std::move(heartbeat);
                            recovered = true;
                        }
                    }
                }
            }
        }
        if (recovered) continue;

        // Sleep until the next send is allowed or the next heartbeat is due.
        now = NowExcludingSuspend();
        const uint64_t kForever = 0x100000000ull;
        int64_t base = static_cast<int64_t>(kForever);
        if (!HaltSending.load() && (!IsEmpty(current) || !IsEmpty(pending) || data.queuedCount.load() != 0)) {
            base = static_cast<int64_t>(sendDelayMs) - (now - lastSendTime) / 10000;
        }
        // The heartbeat deadline counts only while a heartbeat can be made:
        // with the pending slot occupied none is, and the deadline, once
        // passed, would wake the thread every millisecond.
        if (!manualHeartbeat && base >= 2 && IsEmpty(pending)) {
            const int64_t untilHeartbeat =
                static_cast<int64_t>(heartbeatDelaySec) * 1000 - (now - lastHeartbeatTime) / 10000;
            if (untilHeartbeat < base) base = untilHeartbeat;
        }
        const int64_t waitMs = base > 1 ? base : 1;
        if (!LoggingAvailable.load()) continue;
        WaitSendEvent(static_cast<uint64_t>(waitMs));
    }

    const uint32_t inFlight = InFlightMessageCount.load();
    if (inFlight != 0) Log(kName, LogInfo, "Remove %u sending messages.\n", inFlight);
    return End::LogExit;
}

}  // namespace

bool IsLoggingStopped() { return !LoggingAvailable.load(); }

bool PerformRecoveryWaitMode(INetworkListManager*& manager, int64_t spanMs, bool skipNetworkCheck,
                             std::function<bool()> ready) {
    const UploadTiming& timing = GetUploadTiming();
    bool down = false;
    if (manager && !skipNetworkCheck) down = AskConnected(manager, "IsConnected", LogError) != 1;

    const int64_t start = NowIncludingSuspend();
    bool readyDone = !ready || ready();
    if (!LoggingAvailable.load()) return false;
    for (;;) {
        if (!down) {
            const int64_t rest = (spanMs * 10000 - (NowIncludingSuspend() - start)) / 10000;
            if (rest <= 0) break;
            if (readyDone) {
                const uint32_t slice =
                    static_cast<uint32_t>(rest < static_cast<int64_t>(timing.recoverySliceMs) ? rest : timing.recoverySliceMs);
                Log(kRecovery, LogDebug, "Wait %u msec.\n", slice);
                WaitStopEvent(slice);
            } else {
                WaitStopEvent(1);
                if (!readyDone && LoggingAvailable.load()) readyDone = ready();
            }
        } else {
            if (AskConnected(manager, "IsConnected", LogError) == 1) break;
            if (readyDone) {
                Log(kRecovery, LogDebug, "Network is disconnected. Wait %u msec. for next checking.\n", timing.networkCheckMs);
                WaitStopEvent(timing.networkCheckMs);
            } else {
                WaitStopEvent(1);
                if (!readyDone && LoggingAvailable.load()) readyDone = ready();
            }
        }
        if (!LoggingAvailable.load()) break;
    }
    return LoggingAvailable.load();
}

void SendQueueThread(void* arg) {
    try {
        if (!arg) {
            Log(kName, LogError, "Argument is null.\n");
            LoggingAvailable = false;
            return;
        }
        const End end = RunSendQueueThread(*static_cast<const SendQueueThreadParams*>(arg));
        if (end == End::LogExit) Log(kName, LogInfo, "Exit thread.\n");
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
    }
    LoggingAvailable = false;
}

}  // namespace NorvoUpload

#include "upload/lifecycle.h"

#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/account_data.h"
#include "account/account_work.h"
#include "account/login.h"
#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/platform/clock.h"
#include "core/platform/win_helpers.h"
#include "core/shutdown_funcs.h"
#include "core/zthread.h"
#include "services/external_link.h"
#include "services/reward_client.h"
#include "services/vessa.h"
#include "upload/message_data.h"
#include "upload/send_queue_thread.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kCloudSuffix = " [CLOUD]";

// The record of the running logging, kept for the readers that the game calls
// once a frame: they must not go through the registry's lock each time.
std::atomic<MessageData*> gLoggingData{nullptr};

void CloseWinHttpSession() {
    if (HInternetPtr* session = GetWinHttpSession()) session->reset();
}

void InitializeRollback(bool httpsOpened, bool accountInitialized) {
    MessageData& data = GetMessageData();
    data.systemAttributesLock.reset();
    data.sessionLock.reset();
    if (accountInitialized) NorvoAccount::ShutdownDruxAccount();
    if (httpsOpened) CloseWinHttpSession();
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool StartSendQueueThread() {
    MessageData& data = GetMessageData();
    if (data.threadNotJoined) {
        // The thread of the last run could not be joined and may still wait
        // on these: they are left to it, and this run makes its own.
        data.threadParams.release();
        data.sendEvent.release();
        data.stopEvent.release();
        data.queueLock.release();
        data.timezoneLock.release();
        data.threadNotJoined = false;
    }
    HaltSending = false;
    RecoveryWaitMode = false;
    InFlightMessageCount.exchange(0);
    DisconnectedSinceHeartbeat = false;
    AppSuspended = false;
    data.timezoneLock.reset(new NorvoCore::ZMutex());
    data.queue.clear();
    data.queuedCount = 0;
    data.userParams.clear();
    data.eventParams.clear();

    data.threadParams.reset(new SendQueueThreadParams());
    SendQueueThreadParams& params = *data.threadParams;
    params.startTimeMicro = GetUnixTimeMicroseconds();
    params.heartbeatDelaySec = HeartbeatDelay.load();
    params.sendQueueDelayMs = SendQueueDelay.load();
    params.recoverySpanNgSec = RecoveryWaitModeSpanNg.load();
    params.recoverySpanNetworkSec = RecoveryWaitModeSpanNetwork.load();
    params.manualHeartbeatMode = ManualHeartbeatMode.load();

    data.queueLock.reset(new NorvoCore::ZMutex());
    data.stopEvent.reset(new NorvoCore::ZEvent());
    data.sendEvent.reset(new NorvoCore::ZEvent());
    // Without both events every wait of the thread would return at once.
    if (data.stopEvent->IsValid() && data.sendEvent->IsValid()) {
        // Published only once the queue lock and the events exist: a push
        // that sees the flag finds everything it uses.
        LoggingAvailable = true;
        Log("StartLogging", LogDebug, "Create SendQueueThread thread.\n");
        data.thread.reset(new NorvoCore::ZThread("SendQueueThread"));
        if (data.thread->Create(&SendQueueThread, &params)) {
            Log("StartLogging", LogInfo, "Success\n");
            return true;
        }
    } else {
        Log("StartLogging", LogError, "Cannot create SendQueueThread events.\n");
    }
    Log("StartLogging", LogError, "Cannot create SendQueueThread thread.\n");
    LoggingAvailable = false;
    data.thread.reset();
    data.sendEvent.reset();
    data.stopEvent.reset();
    data.queueLock.reset();
    data.timezoneLock.reset();
    data.threadParams.reset();
    return false;
}

void RequestStopSendQueueThread() {
    MessageData& data = GetMessageData();
    if (!data.queueLock) return;
    NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
    LoggingAvailable = false;
    if (data.stopEvent) data.stopEvent->Signal();
    if (data.sendEvent) data.sendEvent->Signal();
}

void StopSendQueueThread() {
    MessageData& data = GetMessageData();
    // Also when the thread has ended by itself and cleared LoggingAvailable:
    // the messages it left are dropped and counted all the same.
    if (data.queueLock) {
        NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
        LoggingAvailable = false;
        if (data.stopEvent) data.stopEvent->Signal();
        if (data.sendEvent) data.sendEvent->Signal();
        const uint32_t queued = data.queuedCount.load();
        if (queued != 0) Log("ShutdownLogging", LogInfo, "Remove %u queued messages.\n", queued);
        data.queue.clear();
        data.queuedCount = 0;
    }
    LoggingAvailable = false;
    data.userParams.clear();
    data.eventParams.clear();
    bool joined = true;
    if (data.thread) {
        joined = data.thread->Join() != -1;
        // An unjoined thread keeps its module pin (ZThread's destructor).
        data.thread.reset();
    }
    if (!joined) {
        // The thread may still be running and waiting on the events or the
        // queue lock: they stay where it finds them, as do its parameters,
        // and the next start leaves them to it and makes fresh ones.
        data.threadNotJoined = true;
        return;
    }
    data.sendEvent.reset();
    data.stopEvent.reset();
    data.queueLock.reset();
    data.timezoneLock.reset();
    data.threadParams.reset();
}

void SetAppInformations(const char* project, const char* platform, const char* language, const char* region) {
    const char* name = "SetAppInformations";
    try {
        if (UploadInitialized.load()) {
            Log(name, LogError, "Cannot call after Initialize().\n");
            return;
        }
        if (!project || !platform || !language || !region) {
            Log(name, LogError, "Some arguments are null.\n");
            return;
        }
        if (!*project || !*platform || !*language || !*region) {
            Log(name, LogError, "Some arguments are empty.\n");
            return;
        }
        // Built whole before anything is stored, so that a failure changes nothing.
        std::string userAgent = std::string("norvoUploadClient/") + kLibraryVersion + " (" + project + ")";
        std::string p(project), pf(platform), l(language), r(region);
        NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        values->project.swap(p);
        values->platform.swap(pf);
        values->language.swap(l);
        values->region.swap(r);
        values->user_agent.swap(userAgent);
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

bool Initialize() {
    const char* name = "Initialize";
    if (UploadInitialized.load()) {
        Log(name, LogWarning, "Already initialized.\n");
        return true;
    }
    bool httpsOpened = false;
    bool accountInitialized = false;
    try {
        Log(name, LogInfo, "norvoUpload version %s\n", kLibraryVersion);
        NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        if (!values->IsSetUp()) {
            Log(name, LogError, "SetAppInformations() is not succeeded.\n");
            return false;
        }
        if (!https::Initialize()) {
            InitializeRollback(false, false);
            Log(name, LogError, "https::Initialize failed.\n");
            return false;
        }
        httpsOpened = true;
        if (!NorvoAccount::InitializeDruxAccount()) {
            InitializeRollback(true, false);
            Log(name, LogError, "NorvoAccount::InitializeDruxAccount failed.\n");
            return false;
        }
        accountInitialized = true;

        MessageData& data = GetMessageData();
        data.sessionLock.reset(new NorvoCore::ZMutex());
        {
            std::string sessionId = MakeUuidString();
            NorvoCore::ZMutex::ScopedLock guard(data.sessionLock.get());
            values->session_id.swap(sessionId);
        }
        data.systemAttributesLock.reset(new NorvoCore::ZMutex());
        {
            NorvoCore::ZMutex::ScopedLock guard(data.systemAttributesLock.get());
            if (CloudMode.load()) {
                values->system_os = "Windows";
                values->system_os += kCloudSuffix;
            } else if (values->system_os.find(kCloudSuffix) != std::string::npos) {
                // Left from a run in cloud mode: the machine data collection fills it anew.
                values->system_os.clear();
            }
        }
        UploadInitialized.store(true);
        return true;
    } catch (...) {
        try {
            InitializeRollback(httpsOpened, accountInitialized);
        } catch (...) {
        }
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsValidUUIDFormat(const char* uuid) {
    for (size_t i = 0; i <= 36; ++i) {
        const char c = uuid[i];
        bool ok;
        if (i == 36)
            ok = c == '\0';
        else if (i == 8 || i == 13 || i == 18 || i == 23)
            ok = c == '-';
        else
            ok = IsHexDigit(c);
        if (!ok) {
            Log("IsValidUUIDFormat", LogError, "Argument is invalid format. (uuid[%zu])\n", i);
            return false;
        }
    }
    return true;
}

void SetUserID(const char* uuid) {
    const char* name = "SetUserID";
    try {
        NorvoAccount::AccountState& account = NorvoAccount::GetAccountState();
        if (UploadInitialized.load() && !account.LoginPrepared) {
            NorvoAccount::DruxAccountData& accountData = NorvoAccount::GetAccountData();
            int32_t status;
            if (accountData.loginThread && accountData.lock) {
                NorvoCore::ZMutex::ScopedLock guard(accountData.lock.get());
                status = account.LoginStatus.load();
            } else {
                status = account.LoginStatus.load();
            }
            // Only while a login is between Preparing and AppWait may the game
            // still name the user it logs in.
            if (status < static_cast<int32_t>(NorvoAccount::LoginStatus::Preparing) ||
                status > static_cast<int32_t>(NorvoAccount::LoginStatus::AppWait)) {
                Log(name, LogError, "Cannot call after Initialize() and DRUX Account login sequence.\n");
                return;
            }
        }
        if (LoggingStarted.load()) {
            Log(name, LogError, "Cannot call after StartLogging().\n");
            return;
        }
        if (!uuid) {
            Log(name, LogError, "Argument is null.\n");
            return;
        }
        if (!*uuid) {
            Log(name, LogError, "Argument is empty.\n");
            return;
        }
        if (!IsValidUUIDFormat(uuid)) {
            Log(name, LogError, "IsValidUUIDFormat() failed.\n");
            return;
        }
        NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        if (values->CopyUserId() == uuid) return;
        values->SetUserId(uuid);
        NorvoAccount::ResetDruxAccountID();
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

void SetAppVersion(const char* version) {
    const char* name = "SetAppVersion";
    try {
        if (LoggingStarted.load()) {
            Log(name, LogError, "Cannot call after StartLogging().\n");
            return;
        }
        GetMessageData().appVersion.assign(version ? version : "");
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

bool CanStartLoggingImpl(bool verbose) {
    const char* name = "CanStartLoggingImpl";
    try {
        const NorvoAccount::AccountState& account = NorvoAccount::GetAccountState();
        const char* refusal = nullptr;
        if (LoggingStarted.load()) {
            refusal = "StartLogging() is already called.\n";
        } else if (!UploadInitialized.load()) {
            refusal = "Initialize() is not succeeded.\n";
        } else if (NorvoLog::GetGlobalValues()->CopyUserId().empty()) {
            refusal = "SetUserID() is not succeeded.\n";
        } else if (account.AuthPrepared) {
            refusal = "Preparing to check the auth status of DRUX Account.\n";
        } else if (NorvoAccount::IsAuthDruxAccountRunning() &&
                   account.DruxAccountStatus.load() ==
                       static_cast<int32_t>(NorvoAccount::DruxAccountStatus::Checking)) {
            refusal = "Checking the auth status of DRUX Account.\n";
        } else if (account.LoginPrepared) {
            refusal = "Preparing to perform DRUX Account login sequence.\n";
        } else if (NorvoAccount::IsLoginSequencePending()) {
            refusal = "DRUX Account login sequence is in progress.\n";
        }
        if (!refusal) return true;
        if (verbose) Log(name, LogError, "%s", refusal);
        return false;
    } catch (...) {
        if (verbose) Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool StartLogging() {
    const char* name = "StartLogging";
    if (LoggingStarted.load()) {
        Log(name, LogWarning, "Already called.\n");
        return true;
    }
    if (!CanStartLoggingImpl(true)) return false;
    try {
        gLoggingData.store(&GetMessageData());
        LoggingStarted.store(true);
        // Makes the locks and events first and publishes LoggingAvailable only
        // once they exist; a failure to make an event fails the start.
        if (StartSendQueueThread()) return true;
        LoggingStarted.store(false);
        return false;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        LoggingStarted.store(false);
        // Stops and joins a thread that was already started before anything
        // it uses is released.
        try {
            StopSendQueueThread();
        } catch (...) {
        }
        return false;
    }
}

void ShutdownLogging() {
    const char* name = "ShutdownLogging";
    // From a callback on any of the library's own threads: the shutdown would
    // join that very thread, close the session under its running request and
    // delete the lock its callback queue is drained under.
    if (NorvoCore::RefusedOnLibraryThread(name)) return;
    // Every worker is told to stop before any is joined: each stalled request
    // then waits out its closing notification beside the others, not after
    // them.
    try {
        if (LoggingStarted.load()) RequestStopSendQueueThread();
        NorvoAccount::RequestStopAccountWork();
        RewardClient::RequestStopRewardWorker();
        ExternalLink::RequestStopExternalLinkWorker();
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
    try {
        if (LoggingStarted.load()) {
            // Stops the thread, drops the queue (also when the thread ended by
            // itself) and the parameters, joins it, and releases its events
            // and locks.
            StopSendQueueThread();
            LoggingStarted.store(false);
        }
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
    try {
        RunShutdownFuncs();
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
    // The service's JWT key belongs to this session's project; the workers
    // that used it are finished by now.
    Vessa::ShutdownServiceClient();
    try {
        if (UploadInitialized.load()) {
            MessageData& data = GetMessageData();
            data.systemAttributesLock.reset();
            data.sessionLock.reset();
            NorvoAccount::ShutdownDruxAccount();
            CloseWinHttpSession();
            UploadInitialized.store(false);
        } else {
            // A link thread that an earlier finish could not join (it ran on
            // that thread, or the host's join failed) is joined now.
            NorvoAccount::FinishAuthDruxAccount();
        }
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

void RegenerateSessionID() {
    const char* name = "RegenerateSessionID";
    try {
        MessageData& data = GetMessageData();
        if (!data.sessionLock) {
            Log(name, LogError, "Initialize() is not succeeded.\n");
            return;
        }
        std::string sessionId = MakeUuidString();
        NorvoCore::ZMutex::ScopedLock guard(data.sessionLock.get());
        NorvoLog::GetGlobalValues()->session_id.swap(sessionId);
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

void SetHaltSending(bool halt) {
    try {
        const bool wasHalted = HaltSending.exchange(halt);
        // Only a released halt wakes the thread: a game may set false every
        // frame, and under Wine every signal is a server call that slows the
        // other threads. Also in recovery wait mode: once the wait is over, a
        // halted thread with a heartbeat in the pending slot sleeps without a
        // time limit, and only this signal tells it that it may send again.
        // During the wait itself the signal only costs the thread one extra
        // look.
        if (wasHalted && !halt && LoggingAvailable.load()) {
            MessageData& data = GetMessageData();
            if (data.sendEvent) data.sendEvent->Signal();
        }
    } catch (...) {
        Log("SetHaltSending", LogError, "Exception occurred.\n");
    }
}

void SetSaveSlot(int32_t slot) {
    try {
        GetMessageData().saveSlot.exchange(slot);
    } catch (...) {
        Log("SetSaveSlot", LogError, "Exception occurred.\n");
    }
}

uint32_t GetMessagesNumInQueue() {
    if (!LoggingStarted.load()) return 0;
    MessageData* data = gLoggingData.load();
    return InFlightMessageCount.load() + (data ? data->queuedCount.load() : 0u);
}

uint32_t GetAccessTokenElapsedSeconds() {
    try {
        const int64_t tokenTime = GetMessageData().accessTokenTime.load();
        if (tokenTime < 0) return 0;
        const uint64_t now = GetClockIncludingSuspend();
        if (now < static_cast<uint64_t>(tokenTime)) return 0;
        return static_cast<uint32_t>((now - static_cast<uint64_t>(tokenTime)) / 10000000u);
    } catch (...) {
        Log("GetAccessTokenElapsedSeconds", LogError, "Exception occurred.\n");
        return 0;
    }
}

}  // namespace NorvoUpload

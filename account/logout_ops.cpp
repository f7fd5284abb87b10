// The host's start of the logout: its checks, the fresh cancel event, the
// thread and its start handshake.
#include <memory>

#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/account_work.h"
#include "account/logout.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "upload/upload_state.h"

namespace NorvoAccount {

const char* LogoutStartRefusal(int& level) {
    DruxAccountData& data = GetAccountData();
    const AccountState& state = GetAccountState();
    level = LogError;
    if (data.logoutThread) {
        level = LogWarning;
        return "Logout sequence is already started.\n";
    }
    if (data.loginThread) return "Login sequence is in progress.\n";
    if (!IsDruxAccountClientParamAvailable()) return "SetDruxAccountClientParam() is not succeeded.\n";
    if (!NorvoUpload::UploadInitialized.load() || !data.lock) return "Initialize() is not succeeded.\n";
    if (state.AuthSeqState != 0) return "Server authentication sequence is in progress.\n";
    if (state.LoginPrepared) return "Preparing to perform login sequence.\n";
    NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
    if (!CacheReadableInLock(data.refreshToken) || !CacheReadableInLock(data.tokenClientId))
        return "Login credentials are unavailable.\n";
    return nullptr;
}

bool CanStartLogoutSequenceImpl() {
    int level = LogError;
    const char* refusal = LogoutStartRefusal(level);
    if (!refusal) return true;
    Log("CanStartLogoutSequenceImpl", level, "%s", refusal);
    return false;
}

bool StartLogoutSequence() {
    const char* name = "StartLogoutSequence";
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    if (!CanStartLogoutSequenceImpl()) return false;
    bool created = false;
    bool started = false;
    std::unique_ptr<NorvoCore::ZEvent> pendingEvent;
    try {
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            ResetStatusInLock(PublishedStatus::Logout, 0);
        }
        state.LoginCancelRequested.store(false);
        data.loginCancelEvent.reset(new NorvoCore::ZEvent());
        pendingEvent.reset(new NorvoCore::ZEvent());
        // Without a handle the requests could be neither cancelled nor waited
        // for without spinning: no thread is started.
        if (data.loginCancelEvent->IsValid() && pendingEvent->IsValid()) {
            Log(name, LogDebug, "Create LogoutDruxAccountThread thread.\n");
            data.logoutThread.reset(new NorvoCore::ZThread("DALogoutThread"));
            created = data.logoutThread->Create(&LogoutDruxAccountThread, pendingEvent.get());
        }
        if (created) {
            started = pendingEvent->WaitImpl(false, GetAccountTiming().loginStartHandshakeMs) ==
                      NorvoCore::ZEvent::Signalled;
        } else {
            Log(name, LogError, "Cannot create LogoutDruxAccountThread thread.\n");
        }
        if (started) state.logoutShutdownFuncId = AddShutdownFunc(&FinishLogoutSequence);
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        if (started && state.logoutShutdownFuncId < 0) {
            try {
                state.logoutShutdownFuncId = AddShutdownFunc(&FinishLogoutSequence);
            } catch (...) {
                started = false;
            }
        }
    }
    if (started) return true;
    if (created) {
        state.LoginCancelRequested.store(true);
        if (data.loginCancelEvent) data.loginCancelEvent->Signal();
        // A finish from a host callback inside this join only signals: the
        // thread object stays until this join has returned.
        const int joined = JoinWhileGuarded(LogoutJoinInProgress(), *data.logoutThread);
        if (joined == -1) {
            // The thread may still run: it keeps what it uses, and a later
            // finish joins and releases it. The start event it may still
            // signal is left to it.
            pendingEvent.release();
            state.logoutShutdownFuncId = AddShutdownFunc(&FinishLogoutSequence);
            return false;
        }
    }
    data.logoutThread.reset();
    if (data.loginCancelEvent) {
        data.loginCancelEvent->Close();
        data.loginCancelEvent.reset();
    }
    // A thread that was created may have told the game its statuses: its
    // last one stays, so that a read agrees with the callbacks.
    if (!created) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        ResetStatusInLock(PublishedStatus::Logout, 0);
    }
    return false;
}

}  // namespace NorvoAccount

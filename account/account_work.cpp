#include "account/account_work.h"

#include <atomic>

#include "account/account_data.h"
#include "account/link_thread.h"
#include "account/login.h"
#include "account/logout.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

void CloseAndRelease(std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event) {
        event->Close();
        event.reset();
    }
}

void Signal(const std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event) event->Signal();
}

// The account lock when the client is initialized; every reader below takes it
// only when the work that writes the guarded state may exist.
NorvoCore::ZMutex* AccountLock() { return GetAccountData().lock.get(); }

}  // namespace

void FinishAuthDruxAccount() {
    AccountState& state = GetAccountState();
    // A host callback inside this finish (a log line) may finish again:
    // the inner call only asks the thread to stop.
    static std::atomic<bool> finishing{false};
    try {
        state.LinkCheckRequested.store(false);
        PrepareAuthDruxAccount(false);
        DruxAccountData& data = GetAccountData();
        if (data.linkThread) {
            // The flag before the events: the woken thread must see it.
            state.LinkCancelRequested.store(true);
            Signal(data.linkCancelEvent);
            Signal(data.linkCheckEvent);
            // On the link thread itself (a host callback of its log) the
            // thread ends once the callback returns; a finish on another
            // thread joins it.
            if (IsOnLinkThread() || finishing.exchange(true)) return;
            ScopeExit done([] { finishing.store(false); });
            // No lock is held here: the thread takes the account lock to
            // publish its last status before it returns.
            if (data.linkThread->Join() == -1) {
                // The thread may still run: it keeps its object and events,
                // and the next finish tries again.
                Log("FinishAuthDruxAccount", LogError, "Cannot join AuthDruxAccountThread thread.\n");
                return;
            }
            data.linkThread.reset();
            CloseAndRelease(data.linkCheckEvent);
            CloseAndRelease(data.linkCancelEvent);
        }
    } catch (...) {
        Log("FinishAuthDruxAccount", LogError, "Exception occurred.\n");
    }
    RemoveShutdownFunc(state.linkShutdownFuncId);
    state.linkShutdownFuncId = -1;
}

bool ResetDruxAccountStatus() {
    try {
        if (IsAuthDruxAccountRunning()) {
            Log("ResetDruxAccountStatus", LogError, "Cannot call while AuthDruxAccountThread thread is running.\n");
            return false;
        }
        GetAccountState().DruxAccountStatus.exchange(static_cast<int32_t>(DruxAccountStatus::None));
        return true;
    } catch (...) {
        Log("ResetDruxAccountStatus", LogError, "Exception occurred.\n");
        return false;
    }
}

const char* GetDruxAccountURI() {
    try {
        NorvoCore::ZMutex* lock = AccountLock();
        if (!lock) return nullptr;
        const int32_t status = GetAccountState().DruxAccountStatus.load();
        if (status != static_cast<int32_t>(DruxAccountStatus::NotLinked) &&
            status != static_cast<int32_t>(DruxAccountStatus::Linked))
            return nullptr;
        return GetCacheInLock(GetAccountData().linkUri, lock);
    } catch (...) {
        Log("GetDruxAccountURI", LogError, "Exception occurred.\n");
        return nullptr;
    }
}

bool ResetDruxAccountID() {
    const char* name = "ResetDruxAccountID";
    try {
        DruxAccountData& data = GetAccountData();
        NorvoCore::ZMutex* lock = data.lock.get();
        if (!lock) {
            Log(name, LogDebug, "InitializeDruxAccount() is not called.\n");
            return true;
        }
        bool result = true;
        NorvoCore::ZMutex::ScopedLock guard(lock);
        if (data.linkThread) {
            if (CacheReadableInLock(data.crmId)) {
                Log(name, LogWarning, "Cannot reset while AuthDruxAccountThread thread is running.\n");
                result = false;
            }
        } else {
            data.crmId.Empty();
        }
        if (GetAccountState().LoginStatus.load() == static_cast<int32_t>(LoginStatus::LinkChecking)) {
            if (CacheReadableInLock(data.accountId)) {
                Log(name, LogWarning, "Cannot reset while LoginStatus is LinkChecking.\n");
                result = false;
            }
        } else {
            data.accountId.Empty();
        }
        return result;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

const char* LoginStartRefusal(bool forAuthSeq, int& level) {
    DruxAccountData& data = GetAccountData();
    const AccountState& state = GetAccountState();
    const bool initialized = NorvoUpload::UploadInitialized.load() && data.lock != nullptr;
    const char* refusal = nullptr;
    level = LogError;
    if (data.loginThread) {
        refusal = "Login sequence is already started.\n";
        level = LogWarning;
    } else if (data.logoutThread) {
        refusal = "Logout sequence is in progress.\n";
    } else if (!IsDruxAccountClientParamAvailable()) {
        refusal = "SetDruxAccountClientParam() is not succeeded.\n";
    } else if (NorvoUpload::CloudMode.load() &&
               (data.deviceIdSource.empty() || data.deviceName.empty() || data.deviceOsName.empty())) {
        refusal = "SetLoginDevice() must be called with non-empty arguments.\n";
    } else if (!forAuthSeq && !initialized) {
        refusal = "Initialize() is not succeeded.\n";
    } else if (!forAuthSeq && state.AuthSeqState != 0) {
        refusal = "Server authentication sequence is in progress.\n";
    } else if (forAuthSeq && !NorvoUpload::UploadInitialized.load() && !NorvoLog::GetGlobalValues()->IsSetUp()) {
        refusal = "SetAppInformations() is not succeeded.\n";
    }
    return refusal;
}

bool CanStartLoginSequenceImpl(bool forAuthSeq) {
    int level = LogError;
    const char* refusal = LoginStartRefusal(forAuthSeq, level);
    if (!refusal) return true;
    const char* name = "CanStartLoginSequenceImpl";
    Log(name, level, "%s", refusal);
    Log("StartLoginSequenceImpl", LogError, "CanStartLoginSequence(%s) returns false.\n", forAuthSeq ? "true" : "false");
    return false;
}

std::atomic<bool>& LoginJoinInProgress() {
    static std::atomic<bool> joining{false};
    return joining;
}

std::atomic<bool>& LogoutJoinInProgress() {
    static std::atomic<bool> joining{false};
    return joining;
}

int JoinWhileGuarded(std::atomic<bool>& joining, NorvoCore::ZThread& thread) {
    joining.store(true);
    ScopeExit done([&joining] { joining.store(false); });
    return thread.Join();
}

void FinishLoginSequence() {
    AccountState& state = GetAccountState();
    // A host callback inside this finish (a log line during the join) may
    // finish again: the inner call only asks the thread to stop.
    std::atomic<bool>& finishing = LoginJoinInProgress();
    try {
        DruxAccountData& data = GetAccountData();
        if (data.loginThread) {
            state.LoginCancelRequested.store(true);
            Signal(data.loginCancelEvent);
            Signal(data.loginWakeEvent);
            Signal(data.subSeqCancelEvent);
            // From a status callback on the login thread itself: the thread
            // cannot join itself; it ends on the cancel, and the host's next
            // finish (or the shutdown function) joins and releases it.
            if (IsOnLoginThread() || finishing.exchange(true)) return;
            ScopeExit done([&finishing] { finishing.store(false); });
            // A thread that could not be joined may still run: nothing it
            // uses is released, and a later finish tries again.
            if (data.loginThread->Join() == -1) return;
            data.loginThread.reset();
            CloseAndRelease(data.subSeqDoneEvent);
            CloseAndRelease(data.subSeqCancelEvent);
            CloseAndRelease(data.loginWakeEvent);
            CloseAndRelease(data.loginCancelEvent);
        }
    } catch (...) {
        Log("FinishLoginSequence", LogError, "Exception occurred.\n");
    }
    state.AppResultNotified.store(false);
    state.LoginPrepared = false;
    RemoveShutdownFunc(state.loginShutdownFuncId);
    state.loginShutdownFuncId = -1;
}

void FinishLogoutSequence() {
    AccountState& state = GetAccountState();
    // A host callback inside this finish (a log line of the join) may finish
    // again: the inner call only asks the thread to stop.
    std::atomic<bool>& finishing = LogoutJoinInProgress();
    try {
        DruxAccountData& data = GetAccountData();
        if (data.logoutThread) {
            state.LoginCancelRequested.store(true);
            Signal(data.loginCancelEvent);
            // On the logout thread itself (a status callback or a log line)
            // the thread ends once the callback returns; its shutdown
            // function stays so that the host's next finish, or the shutdown,
            // joins and releases it.
            if (IsOnLogoutThread() || finishing.exchange(true)) return;
            ScopeExit done([&finishing] { finishing.store(false); });
            // No lock is held here: the thread takes the account lock to
            // publish its last status before it returns.
            if (data.logoutThread->Join() == -1) {
                // The thread may still run: it keeps its object and event,
                // and a later finish tries again.
                Log("FinishLogoutSequence", LogError, "Cannot join LogoutDruxAccountThread thread.\n");
                return;
            }
            data.logoutThread.reset();
            CloseAndRelease(data.loginCancelEvent);
        }
    } catch (...) {
        Log("FinishLogoutSequence", LogError, "Exception occurred.\n");
    }
    RemoveShutdownFunc(state.logoutShutdownFuncId);
    state.logoutShutdownFuncId = -1;
}

void RequestStopAccountWork() {
    AccountState& state = GetAccountState();
    DruxAccountData& data = GetAccountData();
    // The same flags and events that each finish sets before it joins, the
    // flag before the events: the woken thread must see it.
    if (data.linkThread) {
        state.LinkCancelRequested.store(true);
        Signal(data.linkCancelEvent);
        Signal(data.linkCheckEvent);
    }
    if (data.loginThread) {
        state.LoginCancelRequested.store(true);
        Signal(data.loginCancelEvent);
        Signal(data.loginWakeEvent);
        Signal(data.subSeqCancelEvent);
    }
    if (data.logoutThread) {
        state.LoginCancelRequested.store(true);
        Signal(data.loginCancelEvent);
    }
}

}  // namespace NorvoAccount

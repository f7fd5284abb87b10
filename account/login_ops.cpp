// The host's operations on the login: its preparation and start, the inputs
// of the password login, the host's own refresh token, its verdict, and the
// saved credentials.
#include <climits>
#include <memory>

#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/account_work.h"
#include "account/credentials.h"
#include "account/login.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

std::atomic<int> gEventFaultFrom{0};

// The events of one start, counted so that a test can make one fail.
std::unique_ptr<NorvoCore::ZEvent> MakeLoginEvent(int& made) {
    std::unique_ptr<NorvoCore::ZEvent> event(new NorvoCore::ZEvent());
    ++made;
    const int failFrom = gEventFaultFrom.load();
    if (failFrom > 0 && made >= failFrom) event->Close();
    return event;
}

void CloseAndRelease(std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event) {
        event->Close();
        event.reset();
    }
}

void Signal(const std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event) event->Signal();
}

bool ThreadExists() { return GetAccountData().loginThread != nullptr; }

std::atomic<bool> gLoginThreadRunning{false};

void RunLoginThread(void* prepareEvent) {
    LoginDruxAccountThread(prepareEvent);
    gLoginThreadRunning.store(false);
}

}  // namespace

void SetLoginEventFaultForTest(int failFrom) { gEventFaultFrom.store(failFrom); }

bool LoginThreadMayPublish() { return gLoginThreadRunning.load(); }

bool PrepareLoginSequence(bool prepare) {
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    if (prepare && data.loginThread) {
        Log("PrepareLoginSequence", LogWarning, "StartLoginSequence() is already called.\n");
        return false;
    }
    if (data.lock) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        ResetStatusInLock(PublishedStatus::Login, 0);
        state.MailLoginResult.store(0);
        ResetStatusInLock(PublishedStatus::PasswordLogin, 0);
        ResetStatusInLock(PublishedStatus::AutoLogin, 0);
        data.accountId.Empty();
    }
    state.LoginPrepared = prepare;
    return true;
}

bool StartLoginSequenceImpl(bool forAuthSeq) {
    const char* name = "StartLoginSequenceImpl";
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    state.LoginPrepared = false;
    if (!CanStartLoginSequenceImpl(forAuthSeq)) return false;
    if (!NorvoUpload::UploadInitialized.load() || !data.lock) {
        Log(name, LogError, "Initialize() is not succeeded.\n");
        return false;
    }
    bool created = false;
    bool started = false;
    std::unique_ptr<NorvoCore::ZEvent> prepareEvent;
    try {
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            ResetStatusInLock(PublishedStatus::Login, 0);
            state.MailLoginResult.store(0);
            ResetStatusInLock(PublishedStatus::PasswordLogin, 0);
            ResetStatusInLock(PublishedStatus::AutoLogin, 0);
            state.LoginSubSeqKind = 0;
            state.LoginSubSeqRequest = 0;
            state.AccessTokenExpiry = INT64_MIN;
            // Only the start the sequence makes inherits a NotUse given while
            // the login was prepared; any other start begins without a verdict.
            if (!(forAuthSeq && state.LoginAppResult == static_cast<int32_t>(LoginAppResult::NotUse))) {
                state.AppResultNotified.store(false);
            }
            state.AuthWaitComFailing.store(false);
            // CallbackDrainActive stays: a drainer may be running this very
            // call from a callback, and a second one would reorder callbacks.
            data.mailLoginUri.Empty();
            data.mailLoginUserCode.Empty();
            data.accessToken.Empty();
            data.callbacks.clear();
            SecureClear(data.linkCheckAccountId);
        }
        state.LoginCancelRequested.store(false);
        int made = 0;
        data.loginCancelEvent = MakeLoginEvent(made);
        data.loginWakeEvent = MakeLoginEvent(made);
        data.subSeqCancelEvent = MakeLoginEvent(made);
        data.subSeqDoneEvent = MakeLoginEvent(made);
        prepareEvent = MakeLoginEvent(made);
        // Without a handle every wait would return at once: the thread would
        // spin and flood the server.
        const bool eventsMade = data.loginCancelEvent->IsValid() && data.loginWakeEvent->IsValid() &&
                                data.subSeqCancelEvent->IsValid() && data.subSeqDoneEvent->IsValid() &&
                                prepareEvent->IsValid();
        if (eventsMade) {
            Log(name, LogDebug, "Create LoginDruxAccountThread thread.\n");
            data.loginThread.reset(new NorvoCore::ZThread("DALoginThread"));
            gLoginThreadRunning.store(true);
            created = data.loginThread->Create(&RunLoginThread, prepareEvent.get());
            if (!created) gLoginThreadRunning.store(false);
        }
        if (created) {
            started = prepareEvent->WaitImpl(false, GetAccountTiming().loginStartHandshakeMs) ==
                      NorvoCore::ZEvent::Signalled;
        } else {
            Log(name, LogError, "Cannot create LoginDruxAccountThread thread.\n");
        }
        if (started) state.loginShutdownFuncId = AddShutdownFunc(&FinishLoginSequence);
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        if (started && state.loginShutdownFuncId < 0) {
            try {
                state.loginShutdownFuncId = AddShutdownFunc(&FinishLoginSequence);
            } catch (...) {
                started = false;
            }
        }
    }
    if (started) return true;
    if (created) {
        state.LoginCancelRequested.store(true);
        Signal(data.loginCancelEvent);
        Signal(data.loginWakeEvent);
        Signal(data.subSeqCancelEvent);
        // A finish from a host callback inside this join only signals: the
        // thread object stays until this join has returned.
        const int joined = JoinWhileGuarded(LoginJoinInProgress(), *data.loginThread);
        if (joined == -1) {
            // The thread may still run: it keeps what it uses, and a later
            // finish joins and releases it. The start event it may still
            // signal is left to it.
            prepareEvent.release();
            state.loginShutdownFuncId = AddShutdownFunc(&FinishLoginSequence);
            return false;
        }
    }
    data.loginThread.reset();
    CloseAndRelease(data.loginCancelEvent);
    CloseAndRelease(data.loginWakeEvent);
    CloseAndRelease(data.subSeqCancelEvent);
    CloseAndRelease(data.subSeqDoneEvent);
    // A thread that was created may have told the game its statuses: its
    // last one stays, so that a read agrees with the callbacks.
    if (!created) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        ResetStatusInLock(PublishedStatus::Login, 0);
    }
    return false;
}

bool StorePasswordLoginInputs(const char* mail, const char* password) {
    DruxAccountData& data = GetAccountData();
    try {
        SecureClear(data.passwordLoginMail);
        SecureClear(data.passwordLoginPassword);
        data.passwordLoginMail.assign(mail);
        data.passwordLoginPassword.assign(password);
        return true;
    } catch (...) {
        SecureClear(data.passwordLoginMail);
        SecureClear(data.passwordLoginPassword);
        Log("operator ()", LogError, "Exception occurred.\n");
        return false;
    }
}

bool SetPasswordLoginOTP(const char* oneTimePassword) {
    const char* name = "SetPasswordLoginOTP";
    if (!oneTimePassword) {
        Log(name, LogError, "Argument is null.\n");
        return false;
    }
    if (!*oneTimePassword) {
        Log(name, LogError, "Argument is empty.\n");
        return false;
    }
    DruxAccountData& data = GetAccountData();
    if (!ThreadExists() || !data.lock) {
        Log(name, LogDebug, "StartLoginSequence() is not succeeded.\n");
        return false;
    }
    AccountState& state = GetAccountState();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        const int32_t status = state.LoginStatus.load();
        if (status != static_cast<int32_t>(LoginStatus::AuthWait)) {
            Log(name, LogDebug, "LoginStatus(%d) is not AuthWait.\n", status);
            return false;
        }
        if (state.LoginSubSeqKind != static_cast<int32_t>(LoginSubSeqKind::Password)) {
            Log(name, LogDebug, "Password login is not running.\n");
            return false;
        }
        if (state.PasswordLoginStatus.load() != static_cast<int32_t>(PasswordLoginStatus::OtpRequired)) {
            Log(name, LogDebug, "OTP is not required now.\n");
            return false;
        }
        try {
            SecureClear(data.passwordLoginPassword);
            data.passwordLoginPassword.assign(oneTimePassword);
        } catch (...) {
            SecureClear(data.passwordLoginPassword);
            Log(name, LogError, "Exception occurred.\n");
            return false;
        }
        const int32_t submitted = static_cast<int32_t>(PasswordLoginStatus::OtpSubmitted);
        state.PasswordLoginStatus.store(submitted);
        if (StatusCallbackFn fn = state.PasswordLoginStatusCallback.load()) {
            PushLoginCallback([fn, submitted] { InvokeStatusCallback(fn, submitted); });
        }
        Signal(data.loginWakeEvent);
    }
    CallLoginCallbacksOutsideLock();
    return true;
}

bool SetLoginRefreshToken(const char* token) {
    const char* name = "SetLoginRefreshToken";
    try {
        if (!token || !*token) {
            Log(name, LogError, "Argument is null or empty.\n");
            return false;
        }
        if (std::strlen(token) >= 1536) {
            Log(name, LogError, "Argument length is too long.\n");
            return false;
        }
        DruxAccountData& data = GetAccountData();
        if (!ThreadExists() || !data.lock) {
            Log(name, LogError, "StartLoginSequence() is not succeeded.\n");
            return false;
        }
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (GetAccountState().LoginStatus.load() != static_cast<int32_t>(LoginStatus::AppWait)) {
            Log(name, LogError, "LoginStatus is not AppWait.\n");
            return false;
        }
        UpdateLoginCredentialsInLock(token, nullptr, false);
        return true;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool NotifyLoginAppResult(int32_t result) {
    const char* name = "NotifyLoginAppResult";
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    const bool notUse = result == static_cast<int32_t>(LoginAppResult::NotUse);
    if (!ThreadExists() && !(state.LoginPrepared && notUse)) {
        Log(name, LogDebug, "StartLoginSequence() is not succeeded.\n");
        return false;
    }
    if (!data.lock) {
        Log(name, LogDebug, "Initialize() is not succeeded.\n");
        return false;
    }
    if (state.AppResultNotified.load()) {
        Log(name, LogError, "Result is already set.\n");
        return false;
    }
    NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
    const int32_t status = state.LoginStatus.load();
    const bool inProgress = status >= static_cast<int32_t>(LoginStatus::Preparing) &&
                            status <= static_cast<int32_t>(LoginStatus::LinkChecking);
    const bool haveUser = !NorvoLog::GetGlobalValues()->CopyUserId().empty();
    const char* refusal = nullptr;
    switch (result) {
        case static_cast<int32_t>(LoginAppResult::Success):
            if (status != static_cast<int32_t>(LoginStatus::AppWait)) {
                refusal = "LoginStatus is not AppWait. (result = Success)\n";
            } else if (!haveUser) {
                refusal = "SetUserID() is not succeeded. (result = Success)\n";
            }
            break;
        case static_cast<int32_t>(LoginAppResult::NotUse):
            if (!state.LoginPrepared && !inProgress) {
                refusal = "Login sequence is neither in preparation nor in progress. (result = NotUse)\n";
            } else if (!haveUser) {
                refusal = "SetUserID() is not succeeded. (result = NotUse)\n";
            }
            break;
        case static_cast<int32_t>(LoginAppResult::Fail):
            if (status != static_cast<int32_t>(LoginStatus::AppWait)) refusal = "LoginStatus is not AppWait. (result = Fail)\n";
            break;
        default:
            refusal = "Argument is invalid value.\n";
            break;
    }
    if (refusal) {
        Log(name, LogError, "%s", refusal);
        return false;
    }
    // The result before the flag: the thread reads it once it sees the flag.
    state.LoginAppResult = result;
    state.AppResultNotified.store(true);
    if (inProgress) {
        if (notUse && state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::Start)) {
            Signal(data.subSeqCancelEvent);
        }
        Signal(data.loginWakeEvent);
    }
    return true;
}

bool LoadLoginCredentials() {
    const char* name = "LoadLoginCredentials";
    if (NorvoUpload::CloudMode.load()) {
        Log(name, LogError, "Cannot call in the cloud.\n");
        return false;
    }
    std::string token;
    std::string clientId;
    ScopeExit wipe([&] {
        SecureClear(token);
        SecureClear(clientId);
    });
    bool notSaved = false;
    const bool done = PerformLoginCredentialsAction(nullptr, [&]() -> bool {
        bool foundBad = false;
        if (!LoadLoginCredentialsImpl(token, clientId, &notSaved, &foundBad)) {
            if (notSaved) {
                Log("operator ()", LogDebug, "LoadLoginCredentialsImpl() failed. Login credentials are not saved.\n");
                return true;
            }
            // Only an entry that was read and found bad goes; a failed read
            // or hash says nothing about the entry.
            if (foundBad) {
                DeleteSavedLoginCredentialsImpl();
                Log("operator ()", LogError, "LoadLoginCredentialsImpl() failed. Login credentials are deleted.\n");
            } else {
                Log("operator ()", LogError, "LoadLoginCredentialsImpl() failed.\n");
            }
            return false;
        }
        UpdateLoginCredentialsInLock(token.c_str(), clientId.c_str(), true);
        return true;
    });
    if (!done) {
        Log(name, LogError, "PerformLoginCredentialsAction() failed.\n");
        return false;
    }
    if (notSaved) {
        Log(name, LogInfo, "Login credentials are not saved.\n");
        return false;
    }
    return true;
}

bool SaveLoginCredentials() {
    const char* name = "SaveLoginCredentials";
    if (NorvoUpload::CloudMode.load()) {
        Log(name, LogError, "Cannot call in the cloud.\n");
        return false;
    }
    const bool done = PerformLoginCredentialsAction(nullptr, []() -> bool {
        DruxAccountData& data = GetAccountData();
        std::string token;
        std::string clientId;
        ScopeExit wipe([&] {
            SecureClear(token);
            SecureClear(clientId);
        });
        if (!CopyCacheInLock(data.refreshToken, token) || !CopyCacheInLock(data.tokenClientId, clientId)) {
            Log("operator ()", LogError, "Login credentials are unavailable.\n");
            return false;
        }
        if (!SaveLoginCredentialsImpl(token.c_str(), clientId.c_str())) {
            Log("operator ()", LogError, "SaveLoginCredentialsImpl() failed.\n");
            return false;
        }
        return true;
    });
    if (!done) Log(name, LogError, "PerformLoginCredentialsAction() failed.\n");
    return done;
}

bool DeleteSavedLoginCredentials() {
    const char* name = "DeleteSavedLoginCredentials";
    if (NorvoUpload::CloudMode.load()) {
        Log(name, LogError, "Cannot call in the cloud.\n");
        return false;
    }
    const bool done = PerformLoginCredentialsAction(nullptr, []() -> bool {
        if (!DeleteSavedLoginCredentialsImpl()) {
            Log("operator ()", LogError, "DeleteSavedLoginCredentialsImpl() failed.\n");
            return false;
        }
        return true;
    });
    if (!done) Log(name, LogError, "PerformLoginCredentialsAction() failed.\n");
    return done;
}

}  // namespace NorvoAccount

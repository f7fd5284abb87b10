// The password and automatic logins that run inside the login thread's wait
// for the player: the host starts, feeds and cancels them; the login thread
// makes their requests in each pass of its wait.
#include <algorithm>
#include <chrono>

#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/login.h"
#include "core/log.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

NorvoCore::ZMutex* AccountLock() { return GetAccountData().lock.get(); }

void TakePendingSignal(const std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event && event->IsValid()) event->WaitFor(0);
}

void SignalEvent(const std::unique_ptr<NorvoCore::ZEvent>& event) {
    if (event) event->Signal();
}

// What the host asks of the password login, read under the account lock; a
// cancel is taken here, its signal with it.
enum class PasswordLoginAsk { Nothing, Cancel, Start };

PasswordLoginAsk TakePasswordLoginAskInLock(DruxAccountData& data, AccountState& state) {
    if (state.LoginSubSeqKind != static_cast<int32_t>(LoginSubSeqKind::Password)) return PasswordLoginAsk::Nothing;
    if (state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::Cancel)) {
        TakePendingSignal(data.subSeqCancelEvent);
        return PasswordLoginAsk::Cancel;
    }
    if (state.LoginSubSeqRequest != static_cast<int32_t>(LoginSubSeqRequest::Start)) return PasswordLoginAsk::Nothing;
    return PasswordLoginAsk::Start;
}

}  // namespace

bool CanStartLoginSubSeqInLock(LoginSubSeqKind kind, bool verbose) {
    const char* name = "CanStartLoginSubSeqInLock";
    AccountState& state = GetAccountState();
    const int32_t status = state.LoginStatus.load();
    if (status != static_cast<int32_t>(LoginStatus::AuthWait)) {
        if (verbose) Log(name, LogError, "LoginStatus(%d) is not AuthWait.\n", status);
        return false;
    }
    if (state.LoginSubSeqRequest != static_cast<int32_t>(LoginSubSeqRequest::None)) {
        if (verbose) {
            Log(name, LogError, "%s is already running.\n",
                state.LoginSubSeqKind == static_cast<int32_t>(kind) ? "Sequence" : "Other sequence");
        }
        return false;
    }
    if (kind == LoginSubSeqKind::Auto) {
        if (NorvoUpload::CloudMode.load()) {
            if (verbose) Log(name, LogError, "Cannot start in the cloud.\n");
            return false;
        }
        DruxAccountData& data = GetAccountData();
        if (!CacheReadableInLock(data.refreshToken) || !CacheReadableInLock(data.tokenClientId)) {
            if (verbose) Log(name, LogError, "Login credentials are unavailable.\n");
            return false;
        }
    }
    return true;
}

bool StartLoginSubSeq(LoginSubSeqKind kind, const std::function<bool()>& preCheckInLock,
                      const std::function<void()>& startActionInLock) {
    const char* name = "StartLoginSubSeq";
    try {
        DruxAccountData& data = GetAccountData();
        if (!data.loginThread || !AccountLock()) {
            Log(name, LogError, "StartLoginSequence() is not succeeded.\n");
            return false;
        }
        {
            NorvoCore::ZMutex::ScopedLock guard(AccountLock());
            if (!CanStartLoginSubSeqInLock(kind, true)) {
                Log(name, LogError, "CanStartLoginSubSeq() returns false.\n");
                return false;
            }
            if (preCheckInLock && !preCheckInLock()) return false;
            TakePendingSignal(data.subSeqDoneEvent);
            // A cancel that came after the last request had ended would
            // otherwise abort this one at once.
            TakePendingSignal(data.subSeqCancelEvent);
            AccountState& state = GetAccountState();
            state.LoginSubSeqKind = static_cast<int32_t>(kind);
            state.LoginSubSeqRequest = static_cast<int32_t>(LoginSubSeqRequest::Start);
            if (startActionInLock) startActionInLock();
            SignalEvent(data.loginWakeEvent);
        }
        CallLoginCallbacksOutsideLock();
        return true;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

void CancelLoginSubSeq(LoginSubSeqKind kind) {
    const char* name = "CancelLoginSubSeq";
    DruxAccountData& data = GetAccountData();
    if (!data.loginThread || !AccountLock()) {
        Log(name, LogDebug, "StartLoginSequence() is not succeeded.\n");
        return;
    }
    NorvoCore::ZEvent* done = nullptr;
    {
        NorvoCore::ZMutex::ScopedLock guard(AccountLock());
        AccountState& state = GetAccountState();
        const int32_t status = state.LoginStatus.load();
        if (status != static_cast<int32_t>(LoginStatus::AuthWait)) {
            Log(name, LogDebug, "LoginStatus(%d) is not AuthWait.\n", status);
            return;
        }
        if (state.LoginSubSeqKind != static_cast<int32_t>(kind)) {
            Log(name, LogDebug, "Sequence is not running.\n");
            return;
        }
        if (state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::None)) {
            Log(name, LogDebug, "Do nothing.\n");
            return;
        }
        if (state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::Cancel)) {
            Log(name, LogDebug, "Already cancelling.\n");
            return;
        }
        TakePendingSignal(data.subSeqDoneEvent);
        state.LoginSubSeqRequest = static_cast<int32_t>(LoginSubSeqRequest::Cancel);
        SignalEvent(data.subSeqCancelEvent);
        SignalEvent(data.loginWakeEvent);
        done = data.subSeqDoneEvent.get();
    }
    // On the login thread itself (a status callback) nobody else could end
    // the sub-sequence: the request is set and the thread ends it next pass.
    if (IsOnLoginThread()) return;
    // The events live until the thread that signals them is joined, and only
    // this (host) thread joins it.
    if (!done || !done->IsValid()) return;
    // The game's thread waits with an end: the login thread may be inside a
    // request that does not watch this cancel (a mail poll). The state is
    // read again after each slice, since a status callback that starts the
    // next sub-sequence takes the done signal off the event.
    const uint32_t boundMs = GetAccountTiming().subSeqCancelWaitMs;
    constexpr uint32_t kSliceMs = 50;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    for (;;) {
        {
            NorvoCore::ZMutex::ScopedLock guard(AccountLock());
            AccountState& state = GetAccountState();
            if (state.LoginSubSeqRequest != static_cast<int32_t>(LoginSubSeqRequest::Cancel) ||
                state.LoginStatus.load() != static_cast<int32_t>(LoginStatus::AuthWait) ||
                !LoginThreadMayPublish()) {
                return;
            }
        }
        const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        if (waited >= static_cast<int64_t>(boundMs)) break;
        const uint32_t left = boundMs - static_cast<uint32_t>(waited);
        if (done->WaitFor(std::min(left, kSliceMs)) == NorvoCore::ZEvent::Failed) break;
    }
    Log(name, LogWarning, "Sequence has not ended yet.\n");
}

bool PerformPasswordLogin(https::Https* request, const std::string& passwordClientId, std::string& mfaToken,
                          TokenInfo& tokens, int32_t& passwordLoginFinal) {
    const char* name = "PerformPasswordLogin";
    std::string mail;
    std::string secret;
    try {
        tokens.Clear();
        DruxAccountData& data = GetAccountData();
        AccountState& state = GetAccountState();
        if (passwordClientId.empty()) {
            Log(name, LogError, "Argument is empty.\n");
            // Without the client no request can ever be made: a requested
            // password login ends here, or its cancel would wait forever.
            NorvoCore::ZMutex::ScopedLock guard(AccountLock());
            const PasswordLoginAsk ask = TakePasswordLoginAskInLock(data, state);
            if (ask == PasswordLoginAsk::Nothing) return false;
            passwordLoginFinal = static_cast<int32_t>(ask == PasswordLoginAsk::Cancel ? PasswordLoginStatus::Cancelled
                                                                                       : PasswordLoginStatus::Fail);
            return true;
        }
        ScopeExit wipe([&] {
            SecureClear(mail);
            SecureClear(secret);
            CallLoginCallbacksOutsideLock();
        });
        int32_t phase;
        {
            NorvoCore::ZMutex::ScopedLock guard(AccountLock());
            const PasswordLoginAsk ask = TakePasswordLoginAskInLock(data, state);
            if (ask == PasswordLoginAsk::Nothing) return false;
            if (ask == PasswordLoginAsk::Cancel) {
                passwordLoginFinal = static_cast<int32_t>(PasswordLoginStatus::Cancelled);
                return true;
            }
            phase = state.PasswordLoginStatus.load();
            if (phase == static_cast<int32_t>(PasswordLoginStatus::Running)) {
                mail = data.passwordLoginMail;
                secret = data.passwordLoginPassword;
            } else if (phase == static_cast<int32_t>(PasswordLoginStatus::OtpRequired)) {
                return false;
            } else if (phase == static_cast<int32_t>(PasswordLoginStatus::OtpSubmitted)) {
                if (mfaToken.empty()) {
                    Log(name, LogError, "Argument is empty.\n");
                    return false;
                }
                secret = data.passwordLoginPassword;
            } else {
                passwordLoginFinal = static_cast<int32_t>(PasswordLoginStatus::Cancelled);
                Log(name, LogError, "PasswordLoginStatus is unexpected value. Sub sequence is cancelled.\n");
                return true;
            }
            SecureClear(data.passwordLoginMail);
            SecureClear(data.passwordLoginPassword);
        }
        NorvoCore::ZEvent* cancel = data.subSeqCancelEvent.get();
        ApiResult result;
        const char* api;
        if (phase == static_cast<int32_t>(PasswordLoginStatus::Running)) {
            api = "CallPasswordLoginTokenApi";
            result = CallPasswordLoginTokenApi(cancel, request, passwordClientId, mail, secret, tokens, mfaToken);
            if (result == ApiResult::Pending) {
                NorvoCore::ZMutex::ScopedLock guard(AccountLock());
                const int32_t otp = static_cast<int32_t>(PasswordLoginStatus::OtpRequired);
                if (state.PasswordLoginStatus.exchange(otp) != otp) {
                    if (StatusCallbackFn fn = state.PasswordLoginStatusCallback.load()) {
                        PushLoginCallback([fn, otp] { InvokeStatusCallback(fn, otp); });
                    }
                }
                state.OtpFailureCount = 0;
                Log(name, LogInfo, "OTP required.\n");
                return false;
            }
        } else {
            api = "CallPasswordLoginOTPTokenApi";
            result = CallPasswordLoginOTPTokenApi(cancel, request, passwordClientId, mfaToken, secret, tokens);
            if (result == ApiResult::FailAuth) {
                NorvoCore::ZMutex::ScopedLock guard(AccountLock());
                state.OtpFailureCount += 1;
                if (state.OtpFailureCount > 2) {
                    state.OtpFailureCount = 0;
                } else {
                    const int32_t otp = static_cast<int32_t>(PasswordLoginStatus::OtpRequired);
                    if (state.PasswordLoginStatus.exchange(otp) != otp) {
                        if (StatusCallbackFn fn = state.PasswordLoginStatusCallback.load()) {
                            PushLoginCallback([fn, otp] { InvokeStatusCallback(fn, otp); });
                        }
                    }
                    Log(name, LogWarning, "OTP auth failed. Retrying...\n");
                    return false;
                }
            }
        }
        PasswordLoginStatus final;
        switch (result) {
            case ApiResult::Success:
                Log(name, LogDebug, "%s() succeeded.\n", api);
                final = PasswordLoginStatus::Succeeded;
                break;
            case ApiResult::Cancelled:
                Log(name, LogInfo, "%s() cancelled.\n", api);
                final = PasswordLoginStatus::Cancelled;
                break;
            case ApiResult::FailCom:
                if (state.AuthWaitComFailing.load()) {
                    Log(name, LogDebug, "%s() still returns FailCom.\n", api);
                } else {
                    Log(name, LogWarning, "%s() returns FailCom.\n", api);
                }
                final = PasswordLoginStatus::FailCom;
                break;
            default:
                Log(name, LogWarning, "%s() returns %d.\n", api, static_cast<int>(result));
                switch (result) {
                    case ApiResult::FailAuth:
                        final = PasswordLoginStatus::FailAuth;
                        break;
                    case ApiResult::Banned:
                        final = PasswordLoginStatus::Banned;
                        break;
                    case ApiResult::HttpError:
                        final = PasswordLoginStatus::HttpError;
                        break;
                    case ApiResult::FailFormat:
                        final = PasswordLoginStatus::FailFormat;
                        break;
                    default:
                        final = PasswordLoginStatus::Fail;
                        break;
                }
                break;
        }
        passwordLoginFinal = static_cast<int32_t>(final);
        state.AuthWaitComFailing.store(result == ApiResult::FailCom);
        return true;
    } catch (...) {
        SecureClear(mail);
        SecureClear(secret);
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool PerformAutoLogin(https::Https* request, TokenInfo& tokens, int32_t& autoLoginFinal) {
    const char* name = "PerformAutoLogin";
    try {
        tokens.Clear();
        bool done = false;
        DruxAccountData& data = GetAccountData();
        AccountState& state = GetAccountState();
        auto checker = [&]() -> bool {
            if (state.LoginSubSeqKind != static_cast<int32_t>(LoginSubSeqKind::Auto)) return false;
            if (state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::Start)) {
                if (state.AutoLoginStatus.load() == static_cast<int32_t>(AutoLoginStatus::Running)) return true;
                autoLoginFinal = static_cast<int32_t>(AutoLoginStatus::Cancelled);
                done = true;
                Log("operator ()", LogError, "AutoLoginStatus is unexpected value. Sub sequence is cancelled.\n");
                return false;
            }
            if (state.LoginSubSeqRequest == static_cast<int32_t>(LoginSubSeqRequest::Cancel)) {
                TakePendingSignal(data.subSeqCancelEvent);
                autoLoginFinal = static_cast<int32_t>(AutoLoginStatus::Cancelled);
                done = true;
            }
            return false;
        };
        auto unavailable = [&]() {
            autoLoginFinal = static_cast<int32_t>(AutoLoginStatus::Fail);
            done = true;
        };
        ApiResult result = ApiResult::Fail;
        if (!PerformAccessTokenRefreshApiCommon(request, data.subSeqCancelEvent.get(), result, tokens, checker,
                                                unavailable)) {
            if (done) Log(name, LogInfo, "PerformAccessTokenRefreshApiCommon() done without API calling.\n");
            return done;
        }
        Log(name, LogDebug, "PerformAccessTokenRefreshApiCommon() done.\n");
        AutoLoginStatus final;
        switch (result) {
            case ApiResult::Success:
                final = AutoLoginStatus::Succeeded;
                break;
            case ApiResult::Cancelled:
                final = AutoLoginStatus::Cancelled;
                break;
            case ApiResult::FailAuth:
                final = AutoLoginStatus::FailAuth;
                break;
            case ApiResult::Banned:
                final = AutoLoginStatus::Banned;
                break;
            case ApiResult::FailCom:
                final = AutoLoginStatus::FailCom;
                break;
            case ApiResult::HttpError:
                final = AutoLoginStatus::HttpError;
                break;
            case ApiResult::FailFormat:
                final = AutoLoginStatus::FailFormat;
                break;
            default:
                final = AutoLoginStatus::Fail;
                break;
        }
        autoLoginFinal = static_cast<int32_t>(final);
        return true;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

}  // namespace NorvoAccount

// One login run's results and the setter through which every change of the
// login status within a run goes; the end of the run publishes the final
// status once, on every path.
#include <climits>

#include "account/account_data.h"
#include "account/login.h"
#include "core/log.h"

namespace NorvoAccount {
namespace {

constexpr int32_t kAuthWait = static_cast<int32_t>(LoginStatus::AuthWait);

bool IsPending(int32_t status) {
    return status >= static_cast<int32_t>(LoginStatus::Preparing) &&
           status <= static_cast<int32_t>(LoginStatus::LinkChecking);
}

void QueueStatus(std::atomic<StatusCallbackFn>& callback, int32_t value) {
    if (StatusCallbackFn fn = callback.load()) {
        PushLoginCallback([fn, value] { InvokeStatusCallback(fn, value); });
    }
}

}  // namespace

void SetLoginStatusInLock(LoginStatusHolder& record, LoginStatus status) {
    AccountState& state = GetAccountState();
    const int32_t value = static_cast<int32_t>(status);
    const int32_t current = state.LoginStatus.load();
    if (current == kAuthWait && value == kAuthWait) return;
    if (current == kAuthWait) {
        FinishMailLoginInLock(record);
        FinishLoginSubSeqInLock(record);
        state.AuthWaitComFailing.store(false);
    }
    if (value != current) {
        state.LoginStatus.store(value);
        QueueStatus(state.LoginStatusCallback, value);
    }
}

void SetLoginStatusDeviceVerifyWait(LoginStatusHolder& record) {
    {
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
        SetLoginStatusInLock(record, LoginStatus::DeviceVerifyWait);
    }
    CallLoginCallbacksOutsideLock();
}

void ConvertToMailLoginResult(LoginStatusHolder& record) {
    const int32_t src = record.mailTokenResult;
    AccountState& state = GetAccountState();
    if (src == static_cast<int32_t>(ApiResult::Success)) {
        state.MailLoginResult.store(static_cast<int32_t>(MailLoginResult::Succeeded));
    } else if (src == static_cast<int32_t>(ApiResult::Pending)) {
        // Still waiting: the last outcome stays.
    } else if (src >= static_cast<int32_t>(ApiResult::Cancelled) && src <= static_cast<int32_t>(ApiResult::FailFormat)) {
        state.MailLoginResult.store(src);
    } else {
        Log("ConvertToMailLoginResult", LogError, "Argument is invalid. (src = %d)\n", src);
    }
}

void FinishMailLoginInLock(LoginStatusHolder& record) {
    if (!record.mailLoginActive) return;
    if (record.mailTokenResult == static_cast<int32_t>(ApiResult::Pending)) {
        record.mailTokenResult = static_cast<int32_t>(ApiResult::Cancelled);
    }
    ConvertToMailLoginResult(record);
    DruxAccountData& data = GetAccountData();
    data.mailLoginUri.Clear();
    data.mailLoginUserCode.Clear();
    SecureClear(record.mailTokenBodies[0]);
    SecureClear(record.mailTokenBodies[1]);
    record.mailLoginActive = false;
}

void FinishLoginSubSeqInLock(LoginStatusHolder& record) {
    AccountState& state = GetAccountState();
    DruxAccountData& data = GetAccountData();
    const int32_t password = state.PasswordLoginStatus.load();
    if (password >= static_cast<int32_t>(PasswordLoginStatus::Running) &&
        password <= static_cast<int32_t>(PasswordLoginStatus::OtpSubmitted) && password != record.passwordLoginFinal) {
        state.PasswordLoginStatus.store(record.passwordLoginFinal);
        QueueStatus(state.PasswordLoginStatusCallback, record.passwordLoginFinal);
    }
    if (state.AutoLoginStatus.load() == static_cast<int32_t>(AutoLoginStatus::Running) &&
        record.autoLoginFinal != static_cast<int32_t>(AutoLoginStatus::Running)) {
        state.AutoLoginStatus.store(record.autoLoginFinal);
        QueueStatus(state.AutoLoginStatusCallback, record.autoLoginFinal);
    }
    if (state.LoginSubSeqRequest != static_cast<int32_t>(LoginSubSeqRequest::None)) {
        if (data.subSeqDoneEvent) data.subSeqDoneEvent->Signal();
        state.LoginSubSeqRequest = static_cast<int32_t>(LoginSubSeqRequest::None);
    }
    state.LoginSubSeqKind = static_cast<int32_t>(LoginSubSeqKind::None);
    SecureClear(data.passwordLoginMail);
    SecureClear(data.passwordLoginPassword);
    state.OtpFailureCount = 0;
    SecureClear(record.mfaToken);
    record.passwordLoginFinal = static_cast<int32_t>(PasswordLoginStatus::Cancelled);
    record.autoLoginFinal = static_cast<int32_t>(AutoLoginStatus::Cancelled);
}

void FinishLoginSubSeq(LoginStatusHolder& record) {
    {
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
        FinishLoginSubSeqInLock(record);
    }
    CallLoginCallbacksOutsideLock();
}

int32_t ConvertToLoginStatus(ApiResult result) {
    switch (result) {
        case ApiResult::Success:
            return static_cast<int32_t>(LoginStatus::SucceededLinked);
        case ApiResult::Cancelled:
            return static_cast<int32_t>(LoginStatus::Cancelled);
        case ApiResult::Banned:
            return static_cast<int32_t>(LoginStatus::Banned);
        case ApiResult::Fail:
            return static_cast<int32_t>(LoginStatus::Fail);
        case ApiResult::FailCom:
            return static_cast<int32_t>(LoginStatus::FailCom);
        case ApiResult::Pending:
        case ApiResult::FailAuth:
        case ApiResult::HttpError:
        case ApiResult::FailFormat:
            return 0;
        default:
            Log("ConvertToLoginStatus", LogError, "Argument is invalid. (src = %d)\n", static_cast<int>(result));
            return 0;
    }
}

LoginStatusHolder::~LoginStatusHolder() {
    const char* name = "~LoginStatusHolder";
    try {
        SecureClear(jwtKey);
        CallLoginCallbacksOutsideLock();
        DruxAccountData& data = GetAccountData();
        AccountState& state = GetAccountState();
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            if (IsPending(state.LoginStatus.load())) {
                if (state.LoginCancelRequested.load()) {
                    if (finalStatus != static_cast<int32_t>(LoginStatus::Cancelled)) {
                        Log(name, LogInfo, "Login sequence is cancelled.\n");
                    }
                    finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
                } else if (state.AppResultNotified.load() &&
                           state.LoginAppResult == static_cast<int32_t>(LoginAppResult::NotUse) &&
                           (finalStatus == static_cast<int32_t>(LoginStatus::SucceededLinked) ||
                            finalStatus == static_cast<int32_t>(LoginStatus::SucceededNotLinked))) {
                    Log(name, LogInfo, "Link is%s available. Round to NotUse.\n",
                        finalStatus == static_cast<int32_t>(LoginStatus::SucceededLinked) ? "" : " not");
                    finalStatus = static_cast<int32_t>(LoginStatus::NotUse);
                }
                SetLoginStatusInLock(*this, static_cast<LoginStatus>(finalStatus));
            }
            state.AppResultNotified.store(false);
            const int32_t status = state.LoginStatus.load();
            if (!data.linkCheckAccountId.empty() && (status == static_cast<int32_t>(LoginStatus::SucceededLinked) ||
                                                     status == static_cast<int32_t>(LoginStatus::NotUse))) {
                data.accountId.MoveFrom(data.linkCheckAccountId);
            }
            state.AccessTokenExpiry = INT64_MIN;
            data.mailLoginUri.Clear();
            data.mailLoginUserCode.Clear();
            data.accessToken.Clear();
        }
        CallLoginCallbacksOutsideLock();
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
    SecureClear(mailTokenBodies[0]);
    SecureClear(mailTokenBodies[1]);
    SecureClear(mfaToken);
}

}  // namespace NorvoAccount

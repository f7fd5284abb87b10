// "DALogoutThread": ends the player's login at the account service with a
// freshly refreshed access token, and forgets the credentials once the
// service has confirmed it, or said that the player was already logged out.
#include <memory>
#include <new>

#include "account/account_data.h"
#include "account/credentials.h"
#include "account/login.h"
#include "account/logout.h"
#include "core/log.h"
#include "core/platform/thread_words.h"

namespace NorvoAccount {
namespace {

constexpr const char* kName = "LogoutDruxAccountThread";

int32_t Status(LogoutStatus status) { return static_cast<int32_t>(status); }

bool CancelRequested(int32_t& finalStatus) {
    if (!GetAccountState().LoginCancelRequested.load()) return false;
    finalStatus = Status(LogoutStatus::Cancelled);
    Log(kName, LogInfo, "Logout sequence is cancelled.\n");
    return true;
}

// The body of one run; returns when the run ends, the final status set.
void RunLogout(void* argument, int32_t& finalStatus, std::string& jwtKey) {
    DruxAccountData& data = GetAccountData();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        const int32_t running = Status(LogoutStatus::Running);
        AccountState& state = GetAccountState();
        if (state.LogoutStatus.load() != running) {
            state.LogoutStatus.store(running);
            if (StatusCallbackFn fn = state.LogoutStatusCallback.load()) {
                PushLoginCallback([fn, running] { InvokeStatusCallback(fn, running); });
            }
        }
        if (!argument) {
            Log(kName, LogError, "Thread parameter is null.\n");
            return;
        }
        if (!static_cast<NorvoCore::ZEvent*>(argument)->Signal()) {
            Log(kName, LogError, "pendingEvent.Signal() failed.\n");
            return;
        }
        // The starter may release the event from here on.
    }
    CallLoginCallbacksOutsideLock();

    std::unique_ptr<https::Https> request(new (std::nothrow) https::Https());
    if (!request) {
        finalStatus = Status(LogoutStatus::Fail);
        Log(kName, LogError, "https::Https instance is not available.\n");
        return;
    }
    AuthInfo authInfo;
    TokenInfo tokens;
    ApiResult result = ApiResult::Fail;

    if (CancelRequested(finalStatus)) return;
    result = CallJWTKeyApi(data.loginCancelEvent.get(), request.get(), jwtKey);
    if (!ConvertToLogoutStatus(finalStatus, result, "CallJWTKeyApi", Status(LogoutStatus::HttpError))) return;

    if (CancelRequested(finalStatus)) return;
    result = CallAuthInfoApi(data.loginCancelEvent.get(), request.get(), jwtKey, authInfo);
    if (!ConvertToLogoutStatus(finalStatus, result, "CallAuthInfoApi", Status(LogoutStatus::HttpError))) return;

    if (CancelRequested(finalStatus)) return;
    if (!PerformAccessTokenRefreshApiCommon(request.get(), data.loginCancelEvent.get(), result, tokens, nullptr,
                                            nullptr)) {
        finalStatus = Status(LogoutStatus::Fail);
        Log(kName, LogError, "PerformAccessTokenRefreshApiCommon() done without API calling.\n");
        return;
    }
    Log(kName, LogDebug, "PerformAccessTokenRefreshApiCommon() done.\n");
    if (!ConvertToLogoutStatus(finalStatus, result, "CallAccessTokenRefreshApi",
                               Status(LogoutStatus::AlreadyLoggedOut)))
        return;

    if (CancelRequested(finalStatus)) return;
    result = CallLogoutApi(data.loginCancelEvent.get(), request.get(), tokens.accessToken);
    if (ConvertToLogoutStatus(finalStatus, result, "CallLogoutApi", Status(LogoutStatus::AlreadyLoggedOut))) {
        finalStatus = Status(LogoutStatus::Succeeded);
        Log(kName, LogInfo, "Logout sequence is succeeded.\n");
    }
}

}  // namespace

bool ConvertToLogoutStatus(int32_t& finalStatus, ApiResult result, const char* step, int32_t failAuthStatus) {
    const char* name = "operator ()";
    const int code = static_cast<int>(result);
    switch (result) {
        case ApiResult::Success:
            Log(name, LogDebug, "%s() succeeded.\n", step);
            return true;
        case ApiResult::Cancelled:
            finalStatus = Status(LogoutStatus::Cancelled);
            Log(name, LogInfo, "%s() cancelled.\n", step);
            return false;
        case ApiResult::FailAuth:
            finalStatus = failAuthStatus;
            if (failAuthStatus == Status(LogoutStatus::AlreadyLoggedOut)) {
                Log(name, LogInfo, "%s() returns FailAuth. Already logged-out.\n", step);
            } else {
                Log(name, LogError, "%s() returns %d.\n", step, code);
            }
            return false;
        case ApiResult::Pending:
        case ApiResult::Fail:
            finalStatus = Status(LogoutStatus::Fail);
            break;
        case ApiResult::Banned:
            finalStatus = Status(LogoutStatus::Banned);
            break;
        case ApiResult::FailCom:
            finalStatus = Status(LogoutStatus::FailCom);
            break;
        case ApiResult::HttpError:
            finalStatus = Status(LogoutStatus::HttpError);
            break;
        case ApiResult::FailFormat:
            finalStatus = Status(LogoutStatus::FailFormat);
            break;
        default:
            finalStatus = Status(LogoutStatus::Fail);
            Log("ConvertToLogoutStatus", LogError, "Argument is invalid. (src = %d)\n", code);
            break;
    }
    Log(name, LogError, "%s() returns %d.\n", step, code);
    return false;
}

void PublishLogoutResult(int32_t& finalStatus, std::string& jwtKey) {
    SecureClear(jwtKey);
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    if (!data.lock) return;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (finalStatus == Status(LogoutStatus::Succeeded) || finalStatus == Status(LogoutStatus::AlreadyLoggedOut)) {
            UpdateLoginCredentialsInLock(nullptr, nullptr, false);
        } else if (state.LoginCancelRequested.load() && finalStatus != Status(LogoutStatus::Cancelled)) {
            finalStatus = Status(LogoutStatus::Cancelled);
            Log("operator ()", LogInfo, "Logout sequence is cancelled.\n");
        }
        if (state.LogoutStatus.load() != finalStatus) {
            state.LogoutStatus.store(finalStatus);
            if (StatusCallbackFn fn = state.LogoutStatusCallback.load()) {
                const int32_t value = finalStatus;
                PushLoginCallback([fn, value] { InvokeStatusCallback(fn, value); });
            }
        }
    }
    CallLoginCallbacksOutsideLock();
}

bool IsOnLogoutThread() { return NorvoCore::OnWorker(NorvoCore::kLogoutWorker); }

void LogoutDruxAccountThread(void* pendingEvent) {
    NorvoCore::SetOnWorker(NorvoCore::kLogoutWorker, true);
    int32_t finalStatus = Status(LogoutStatus::Cancelled);
    std::string jwtKey;
    try {
        RunLogout(pendingEvent, finalStatus, jwtKey);
    } catch (...) {
        finalStatus = Status(LogoutStatus::Fail);
        Log(kName, LogError, "Exception occurred.\n");
    }
    try {
        PublishLogoutResult(finalStatus, jwtKey);
    } catch (...) {
        SecureClear(jwtKey);
        Log(kName, LogError, "Exception occurred.\n");
    }
    NorvoCore::SetOnWorker(NorvoCore::kLogoutWorker, false);
}

}  // namespace NorvoAccount

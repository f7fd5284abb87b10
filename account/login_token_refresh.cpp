// What the login thread, its polling and sub-sequences share: the refresh
// grant with the cached credentials, the refresh of the token about to be
// handed out, the login's link check and the test for the host's NotUse.
#include "account/account_data.h"
#include "account/credentials.h"
#include "account/login.h"
#include "core/log.h"
#include "core/platform/clock.h"

namespace NorvoAccount {

bool PerformAccessTokenRefreshApiCommon(https::Https* request, NorvoCore::ZEvent* cancel, ApiResult& result,
                                        TokenInfo& tokens, const std::function<bool()>& stateCheckerInLock,
                                        const std::function<void()>& unavailableInLock) {
    const char* name = "PerformAccessTokenRefreshApiCommon";
    result = ApiResult::Fail;
    tokens.Clear();
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    TokenInfo local;
    std::string clientId;
    ScopeExit wipe([&] {
        local.Clear();
        SecureClear(clientId);
    });
    bool wasAuthWait = false;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (stateCheckerInLock && !stateCheckerInLock()) {
            Log(name, LogDebug, "stateCheckerInLock() returns false.\n");
            return false;
        }
        if (!CopyCacheInLock(data.refreshToken, local.refreshToken) ||
            !CopyCacheInLock(data.tokenClientId, clientId)) {
            if (unavailableInLock) unavailableInLock();
            Log(name, LogError, "Login credentials are unavailable.\n");
            return false;
        }
        wasAuthWait = state.LoginStatus.load() == static_cast<int32_t>(LoginStatus::AuthWait);
    }
    result = CallAccessTokenRefreshApi(cancel, request, clientId, local);
    bool drop = false;
    switch (result) {
        case ApiResult::Success: {
            {
                NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                UpdateLoginCredentialsInLock(local.refreshToken.c_str(), nullptr, false);
            }
            tokens.refreshToken = local.refreshToken;
            tokens.accessToken = local.accessToken;
            tokens.expiry = local.expiry;
            Log(name, LogDebug, "CallAccessTokenRefreshApi() succeeded.\n");
            break;
        }
        case ApiResult::Cancelled:
            Log(name, LogInfo, "CallAccessTokenRefreshApi() cancelled.\n");
            break;
        case ApiResult::FailCom:
            if (wasAuthWait && state.AuthWaitComFailing.load()) {
                Log(name, LogDebug, "CallAccessTokenRefreshApi() still returns FailCom.\n");
            } else {
                Log(name, LogWarning, "CallAccessTokenRefreshApi() returns FailCom.\n");
            }
            break;
        default:
            Log(name, LogWarning, "CallAccessTokenRefreshApi() returns %d.\n", static_cast<int>(result));
            // Only the service's refusal makes the credentials worthless; a
            // passing failure (a cancel, a 5xx, a proxy's page) keeps them
            // for the next try.
            drop = result == ApiResult::FailAuth || result == ApiResult::Banned;
            break;
    }
    if (wasAuthWait) state.AuthWaitComFailing.store(result == ApiResult::FailCom);
    if (drop) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        UpdateLoginCredentialsInLock(nullptr, nullptr, false);
    }
    return true;
}

bool PerformAccessTokenRefresh(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                               TokenInfo& tokens, int32_t& finalStatus) {
    const char* name = "PerformAccessTokenRefresh";
    try {
        AccountState& state = GetAccountState();
        if (state.LoginCancelRequested.load()) {
            finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
            Log(name, LogInfo, "Login sequence is cancelled.\n");
            return false;
        }
        if (CheckLoginAppResultNotUse(request, jwtKey, setter, finalStatus)) return false;
        ApiResult result = ApiResult::Fail;
        if (!PerformAccessTokenRefreshApiCommon(request, GetAccountData().loginCancelEvent.get(), result, tokens,
                                                nullptr, nullptr)) {
            finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(name, LogError, "PerformAccessTokenRefreshApiCommon() done without API calling.\n");
            return false;
        }
        Log(name, LogDebug, "PerformAccessTokenRefreshApiCommon() done.\n");
        if (result == ApiResult::Success) return true;
        if (result == ApiResult::Cancelled) {
            finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
            return false;
        }
        const int32_t status = ConvertToLoginStatus(result);
        finalStatus = status != 0 ? status : static_cast<int32_t>(LoginStatus::AuthFailed);
        return false;
    } catch (...) {
        finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool EnsureAccessTokenFresh(LoginStatusHolder& record, https::Https* request, const LoginStatusSetter& setter,
                            TokenInfo& tokens, uint32_t marginSeconds) {
    const int64_t now = static_cast<int64_t>(GetClockIncludingSuspend());
    const int64_t margin = static_cast<int64_t>(marginSeconds) * 10000000;
    // Computed without overflow: expiry may be anything a server sent.
    if (tokens.expiry > now && tokens.expiry - now > margin) return true;
    return PerformAccessTokenRefresh(request, record.jwtKey, setter, tokens, record.finalStatus);
}

int32_t PerformLoginLinkChecking(https::Https* request, const std::string& jwtKey, bool quiet) {
    const char* name = "PerformLoginLinkChecking";
    try {
        DruxAccountData& data = GetAccountData();
        InfoIdResult answer;
        const DruxAccountStatus status = CallInfoIdApi(false, data.loginCancelEvent.get(), request, jwtKey, answer);
        const int code = static_cast<int>(status);
        auto dropAccountId = [&data, name] {
            {
                NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                data.accountId.Empty();
            }
            Log(name, LogDebug, "DRUX Account is not linked.\n");
        };
        switch (status) {
            case DruxAccountStatus::Linked: {
                NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                SecureClear(data.linkCheckAccountId);
                data.linkCheckAccountId.assign(answer.value);
                Log(name, LogDebug, "DRUX Account is linked. (crmid = %s)\n", data.linkCheckAccountId.c_str());
                return static_cast<int32_t>(LoginStatus::SucceededLinked);
            }
            case DruxAccountStatus::NotLinked:
            case DruxAccountStatus::RecentlyUnlinked:
                Log(name, quiet ? LogDebug : LogError, "CallInfoIdApi() returns %d.\n", code);
                dropAccountId();
                return static_cast<int32_t>(LoginStatus::SucceededNotLinked);
            case DruxAccountStatus::Banned:
                Log(name, LogError, "CallInfoIdApi() returns %d.\n", code);
                dropAccountId();
                return static_cast<int32_t>(LoginStatus::Banned);
            case DruxAccountStatus::Cancelled:
                Log(name, LogInfo, "CallInfoIdApi() cancelled.\n");
                return static_cast<int32_t>(LoginStatus::Cancelled);
            case DruxAccountStatus::FailCom:
                Log(name, LogError, "CallInfoIdApi() returns %d.\n", code);
                return static_cast<int32_t>(LoginStatus::FailCom);
            case DruxAccountStatus::FailAuth:
            case DruxAccountStatus::FailFormat:
                Log(name, LogError, "CallInfoIdApi() returns %d.\n", code);
                return static_cast<int32_t>(LoginStatus::LinkCheckFailed);
            default:
                Log(name, LogError, "CallInfoIdApi() returns %d.\n", code);
                return static_cast<int32_t>(LoginStatus::Fail);
        }
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return static_cast<int32_t>(LoginStatus::Fail);
    }
}

bool CheckLoginAppResultNotUse(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                               int32_t& finalStatus) {
    const char* name = "CheckLoginAppResultNotUse";
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (!state.AppResultNotified.load() || state.LoginAppResult != static_cast<int32_t>(LoginAppResult::NotUse)) {
            return false;
        }
        Log(name, LogDebug, "LoginAppResult::NotUse is notified.\n");
        if (!setter) {
            finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(name, LogError, "Argument is invalid.\n");
            return true;
        }
        setter(LoginStatus::LinkChecking);
    }
    CallLoginCallbacksOutsideLock();
    const int32_t result = PerformLoginLinkChecking(request, jwtKey, true);
    if (result == static_cast<int32_t>(LoginStatus::SucceededLinked)) {
        finalStatus = static_cast<int32_t>(LoginStatus::NotUse);
        Log(name, LogInfo, "Link is available. Round to NotUse.\n");
    } else if (result == static_cast<int32_t>(LoginStatus::SucceededNotLinked)) {
        finalStatus = static_cast<int32_t>(LoginStatus::NotUse);
        Log(name, LogInfo, "Link is not available. Round to NotUse.\n");
    } else if (result == static_cast<int32_t>(LoginStatus::Cancelled)) {
        finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
        Log(name, LogInfo, "PerformLoginLinkChecking() cancelled.\n");
    } else {
        finalStatus = result;
        Log(name, LogError, "PerformLoginLinkChecking() returns %d.\n", result);
    }
    return true;
}

}  // namespace NorvoAccount

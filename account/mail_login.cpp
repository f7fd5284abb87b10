// The device-code ("mail") login's poll: the renewal of a code about to run
// out, the polls of the current and the previous code, and what each answer
// means for the login.
#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/login.h"
#include "core/log.h"
#include "core/platform/clock.h"

namespace NorvoAccount {
namespace {

constexpr const char* kHandlerName = "operator ()";

struct MailPoll {
    https::Https* request;
    const std::string& jwtKey;
    const LoginStatusSetter& setter;
    const AuthInfo& authInfo;
    MailLoginInfo& info;
    std::string (&bodies)[2];
    TokenInfo& tokens;
    ApiResult& lastResult;
    int32_t& mailTokenResult;
    LoginStatusHolder& record;
    bool renewalFailed = false;

    bool CodeComplete() const {
        return !info.deviceCode.empty() && !info.userCode.empty() && !info.verificationUriComplete.empty();
    }

    bool Cancelled() {
        if (!GetAccountState().LoginCancelRequested.load()) return false;
        lastResult = ApiResult::Cancelled;
        record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
        Log("PollMailLogin", LogInfo, "Login sequence is cancelled.\n");
        return true;
    }

    bool BuildCurrentBody() {
        if (MakeMailLoginTokenApiBody(authInfo.deviceClientId, info.deviceCode, bodies[0])) return true;
        lastResult = ApiResult::Fail;
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log("PollMailLogin", LogError, "MakeMailLoginTokenApiBody() failed.\n");
        return false;
    }

    // Steps shared by every answer; false ends the login.
    bool Classify(const char* api, bool tokenRequest, bool previous, bool expired) {
        AccountState& state = GetAccountState();
        const int code = static_cast<int>(lastResult);
        switch (lastResult) {
            case ApiResult::Success:
                Log(kHandlerName, LogDebug, "%s() succeeded.\n", api);
                break;
            case ApiResult::Pending:
                if (!tokenRequest) {
                    lastResult = ApiResult::Fail;
                    record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
                    Log(kHandlerName, LogError, "%s() returns Additional.\n", api);
                    return false;
                }
                Log(kHandlerName, LogDebug, "%s() is pending.\n", api);
                break;
            case ApiResult::Cancelled:
                record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
                Log(kHandlerName, LogInfo, "%s() cancelled.\n", api);
                return false;
            case ApiResult::FailCom:
                if (state.AuthWaitComFailing.load()) {
                    Log(kHandlerName, LogDebug, "%s() still returns FailCom.\n", api);
                } else {
                    Log(kHandlerName, LogWarning, "%s() returns FailCom.\n", api);
                }
                break;
            default: {
                // A code is given up only when the service has: it expired
                // or was refused. A passing failure (a 5xx, a proxy's page, a
                // broken connection) keeps it, since the player may be typing it.
                const bool final = expired || lastResult == ApiResult::FailAuth || lastResult == ApiResult::Banned;
                if (!tokenRequest) {
                    Log(kHandlerName, LogWarning, "%s() returns %d.\n", api, code);
                } else if (previous) {
                    if (final) SecureClear(bodies[1]);
                    if (expired) {
                        Log(kHandlerName, LogDebug, "%s() returns %d. (Expired)\n", api, code);
                    } else {
                        Log(kHandlerName, LogWarning, "%s() returns %d.\n", api, code);
                    }
                } else {
                    Log(kHandlerName, LogWarning, "%s() returns %d.%s\n", api, code, expired ? " (Expired)" : "");
                    if (final) {
                        if (!Renew()) return false;
                        if (renewalFailed) {
                            info.Clear();
                            SecureClear(bodies[0]);
                        }
                    }
                }
                break;
            }
        }
        state.AuthWaitComFailing.store(lastResult == ApiResult::FailCom);
        return true;
    }

    bool Renew() {
        // Only the latest renewal counts: a code obtained after an earlier
        // failed try in the same call is the one on the player's screen.
        renewalFailed = false;
        if (Cancelled()) return false;
        if (CheckLoginAppResultNotUse(request, jwtKey, setter, record.finalStatus)) {
            lastResult = ApiResult::Cancelled;
            return false;
        }
        DruxAccountData& data = GetAccountData();
        MailLoginInfo fresh;
        lastResult = CallMailLoginInfoApi(data.loginCancelEvent.get(), request, authInfo, fresh);
        if (!Classify("CallMailLoginInfoApi", false, false, false)) return false;
        if (lastResult != ApiResult::Success) {
            renewalFailed = true;
            return true;
        }
        info.Clear();
        info.deviceCode = fresh.deviceCode;
        info.userCode = fresh.userCode;
        info.verificationUriComplete = fresh.verificationUriComplete;
        info.expiry = fresh.expiry;
        info.intervalMs = fresh.intervalMs;
        fresh.Clear();
        SecureClear(bodies[0]);
        if (!BuildCurrentBody()) return false;
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            data.mailLoginUri.Set(info.verificationUriComplete);
            data.mailLoginUserCode.Set(info.userCode);
            PushLoginCallback([] {
                if (MailLoginRefreshCallbackFn fn = GetAccountState().MailLoginRefreshCallback.load()) fn();
            });
        }
        CallLoginCallbacksOutsideLock();
        return true;
    }

    bool Poll() {
        tokens.Clear();
        lastResult = ApiResult::Fail;
        mailTokenResult = static_cast<int32_t>(ApiResult::Pending);
        if (!GetAccountState().MailLoginRefreshCallback.load()) {
            lastResult = ApiResult::Pending;
            return true;
        }
        if (!setter || authInfo.deviceClientId.empty()) {
            lastResult = ApiResult::Fail;
            record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log("PollMailLogin", LogError, "Argument is invalid.\n");
            return false;
        }
        if (bodies[0].empty() && CodeComplete() && !BuildCurrentBody()) return false;
        const int64_t now = static_cast<int64_t>(GetClockIncludingSuspend());
        const int64_t margin = static_cast<int64_t>(GetAccountTiming().mailCodeRenewMarginMs) * 10000;
        const bool fresh = CodeComplete() && info.expiry > now && info.expiry - now > margin;
        if (!fresh) {
            bool keptPrevious = false;
            if (CodeComplete() && !bodies[0].empty()) {
                SecureClear(bodies[1]);
                bodies[1] = bodies[0];
                keptPrevious = true;
            }
            if (!Renew()) return false;
            if (renewalFailed) {
                if (keptPrevious) SecureClear(bodies[1]);
                // The code on the player's screen is still good until it
                // expires: poll it rather than skip the pass.
                if (!CodeComplete() || bodies[0].empty()) return true;
            }
        }
        DruxAccountData& data = GetAccountData();
        for (int i = 0; i < 2; ++i) {
            if (bodies[i].empty()) continue;
            if (Cancelled()) return false;
            if (CheckLoginAppResultNotUse(request, jwtKey, setter, record.finalStatus)) {
                lastResult = ApiResult::Cancelled;
                return false;
            }
            bool expired = false;
            lastResult = CallMailLoginTokenApi(data.loginCancelEvent.get(), request, bodies[i], tokens, &expired);
            // A success of either code ends the wait: a device code cannot
            // be redeemed twice, so tokens for the previous one must not be
            // thrown away because the current one failed.
            if (i == 0 || lastResult == ApiResult::Success ||
                (mailTokenResult == static_cast<int32_t>(ApiResult::Pending) && !expired)) {
                mailTokenResult = static_cast<int32_t>(lastResult);
            }
            if (!Classify("CallMailLoginTokenApi", true, i == 1, expired)) return false;
            if (lastResult == ApiResult::Success) return true;
        }
        return true;
    }
};

}  // namespace

bool PollMailLogin(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                   const AuthInfo& authInfo, MailLoginInfo& info, std::string (&bodies)[2], TokenInfo& tokens,
                   ApiResult& lastResult, int32_t& mailTokenResult, LoginStatusHolder& record) {
    MailPoll poll{request, jwtKey, setter, authInfo, info, bodies, tokens, lastResult, mailTokenResult, record};
    return poll.Poll();
}

}  // namespace NorvoAccount

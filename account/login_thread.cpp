// "DALoginThread": one login of the player from the preparation requests to
// the host's verdict and the final link check. Every status change goes
// through the run record; its destructor publishes the final status.
#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "account/account_data.h"
#include "account/account_text.h"
#include "account/account_timing.h"
#include "account/credentials.h"
#include "account/login.h"
#include "account/logout.h"
#include "core/codec/sha512.h"
#include "core/log.h"
#include "core/platform/clock.h"
#include "core/platform/thread_words.h"

namespace NorvoAccount {
namespace {

constexpr const char* kName = "LoginDruxAccountThread";

using Step = std::function<ApiResult(NorvoCore::ZEvent*, https::Https*)>;

uint32_t TicksToMs(int64_t ticks) {
    if (ticks <= 0) return 0;
    const int64_t ms = ticks / 10000;
    return ms > 0xFFFFFFFEll ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
}

// A polling period: the host's lower bound and the server's interval, never
// below the floor, so that an interval of 0 cannot make the thread flood
// the server.
uint32_t PollPeriodMs(uint32_t serverIntervalMs) {
    const AccountTiming& timing = GetAccountTiming();
    const uint32_t interval = std::min(serverIntervalMs, timing.serverIntervalCapMs);
    const uint32_t period = std::max(GetAccountState().LoginPollingMinInterval.load(), interval);
    return std::max(period, timing.loginPollFloorMs);
}

uint32_t RemainingMs(int64_t t0, uint32_t periodMs) {
    const int64_t now = static_cast<int64_t>(GetClockExcludingSuspend());
    const int64_t end = t0 + static_cast<int64_t>(periodMs) * 10000;
    return std::max<uint32_t>(1, TicksToMs(end - now));
}

bool PerformLoginPrepareApiCall(const char* api, https::Https* request, const std::string& jwtKey,
                                const LoginStatusSetter& setter, const Step& step, LoginStatusHolder& record) {
    const char* name = "PerformLoginPrepareApiCall";
    try {
        if (!setter || !step) {
            record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(name, LogError, "Argument is invalid.\n");
            return false;
        }
        if (GetAccountState().LoginCancelRequested.load()) {
            record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
            Log(name, LogInfo, "Login sequence is cancelled.\n");
            return false;
        }
        if (CheckLoginAppResultNotUse(request, jwtKey, setter, record.finalStatus)) return false;
        const ApiResult result = step(GetAccountData().loginCancelEvent.get(), request);
        if (result == ApiResult::Success) {
            Log(name, LogDebug, "%s() succeeded.\n", api);
            return true;
        }
        if (result == ApiResult::Cancelled) {
            record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
            Log(name, LogInfo, "%s() cancelled.\n", api);
            return false;
        }
        const int32_t status = ConvertToLoginStatus(result);
        record.finalStatus = status != 0 ? status : static_cast<int32_t>(LoginStatus::PrepareFailed);
        Log(name, LogError, "%s() returns %d.\n", api, static_cast<int>(result));
        return false;
    } catch (...) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

bool EndedQuietly(const LoginStatusHolder& record) {
    return record.finalStatus == static_cast<int32_t>(LoginStatus::NotUse) ||
           record.finalStatus == static_cast<int32_t>(LoginStatus::Cancelled);
}

// The body of one run; returns when the run ends, the final status in the record.
void RunLogin(void* argument, LoginStatusHolder& record) {
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    const LoginStatusSetter setter = [&record](LoginStatus status) { SetLoginStatusInLock(record, status); };
    auto cancelled = [&]() {
        if (!state.LoginCancelRequested.load()) return false;
        record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
        Log(kName, LogInfo, "Login sequence is cancelled.\n");
        return true;
    };

    // 1. Start.
    const bool mailLogin = state.MailLoginRefreshCallback.load() != nullptr;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        SetLoginStatusInLock(record, LoginStatus::Preparing);
        if (!argument) {
            Log(kName, LogError, "Thread parameter is null.\n");
            return;
        }
        if (!static_cast<NorvoCore::ZEvent*>(argument)->Signal()) {
            Log(kName, LogError, "prepareEvent.Signal() failed.\n");
            return;
        }
        // The starter may release the event from here on.
    }
    CallLoginCallbacksOutsideLock();

    // 2. The request object.
    std::unique_ptr<https::Https> requestHolder(new (std::nothrow) https::Https());
    if (!requestHolder) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(kName, LogError, "https::Https instance is not available.\n");
        return;
    }
    https::Https* request = requestHolder.get();
    auto notUse = [&]() { return CheckLoginAppResultNotUse(request, record.jwtKey, setter, record.finalStatus); };
    if (notUse()) return;

    // 3. The device.
    std::string deviceIdSource = data.deviceIdSource;
    std::string deviceName = data.deviceName;
    std::string deviceOsName = data.deviceOsName;
    ScopeExit wipeSource([&deviceIdSource] { SecureClear(deviceIdSource); });
    if (deviceIdSource.empty()) deviceIdSource = GetDeviceIDSource();
    if (deviceIdSource.empty()) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(kName, LogError, "GetDeviceIDSource() failed.\n");
        return;
    }
    if (deviceName.empty()) deviceName = GetDeviceName();
    if (deviceName.empty()) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(kName, LogError, "GetDeviceName() failed.\n");
        return;
    }
    if (deviceOsName.empty()) deviceOsName = GetDeviceOSName([&state] { return state.LoginCancelRequested.load(); });
    if (cancelled()) return;
    if (deviceOsName.empty()) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
        Log(kName, LogError, "GetDeviceOSName() failed.\n");
        return;
    }
    // The source is what the remembered-device credential is derived from:
    // only its length goes to the log.
    Log(kName, LogDebug, "Device : %s / %s (%s)\n", deviceName.c_str(), deviceOsName.c_str(),
        MaskedText(deviceIdSource.size()).c_str());
    const std::string deviceId = Sha512Digest().HashToHex(deviceIdSource);

    // 4. Preparation.
    AuthInfo authInfo;
    MailLoginInfo mailInfo;
    TokenInfo tokens;
    const Step jwtKeyStep = [&record](NorvoCore::ZEvent* cancel, https::Https* r) {
        return CallJWTKeyApi(cancel, r, record.jwtKey);
    };
    const Step authInfoStep = [&](NorvoCore::ZEvent* cancel, https::Https* r) {
        return CallAuthInfoApi(cancel, r, record.jwtKey, authInfo);
    };
    const Step mailInfoStep = [&](NorvoCore::ZEvent* cancel, https::Https* r) {
        return CallMailLoginInfoApi(cancel, r, authInfo, mailInfo);
    };
    struct PrepareCall {
        const char* api;
        const Step* step;
        const char* failure;
    };
    const PrepareCall calls[] = {
        {"CallJWTKeyApi", &jwtKeyStep, "PerformLoginPrepareApiCall() failed. (CallJWTKeyApi)\n"},
        {"CallAuthInfoApi", &authInfoStep, "PerformLoginPrepareApiCall() failed. (CallAuthInfoApi)\n"},
        {"CallMailLoginInfoApi", &mailInfoStep, "PerformLoginPrepareApiCall() failed. (CallMailLoginInfoApi)\n"},
    };
    for (const PrepareCall& call : calls) {
        if (call.step == &mailInfoStep && !mailLogin) break;
        if (!PerformLoginPrepareApiCall(call.api, request, record.jwtKey, setter, *call.step, record)) {
            if (!EndedQuietly(record)) Log(kName, LogError, "%s", call.failure);
            return;
        }
    }

    // 5. The wait for the player.
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        record.mailLoginActive = true;
        data.mailLoginUri.Set(mailInfo.verificationUriComplete);
        data.mailLoginUserCode.Set(mailInfo.userCode);
        SetLoginStatusInLock(record, LoginStatus::AuthWait);
    }
    CallLoginCallbacksOutsideLock();
    tokens.Clear();
    int64_t t0 = static_cast<int64_t>(GetClockExcludingSuspend());
    // Kept across a cleared code record, so that the period never drops to 0.
    uint32_t lastIntervalMs = mailInfo.intervalMs;
    bool byMail = false;
    std::string loginClientId;
    ScopeExit wipeClient([&loginClientId] { SecureClear(loginClientId); });
    bool haveClientId = false;
    for (;;) {
        if (cancelled()) return;
        if (mailInfo.intervalMs != 0) lastIntervalMs = mailInfo.intervalMs;
        uint32_t waitMs;
        uint32_t periodMs = 0;
        if (mailLogin) {
            periodMs = PollPeriodMs(lastIntervalMs);
            waitMs = RemainingMs(t0, periodMs);
        } else {
            waitMs = std::max(state.LoginPollingMinInterval.load(), GetAccountTiming().noMailAuthWaitMs);
        }
        Log(kName, LogDebug, "Login auth interval : %u msec.\n", waitMs);
        data.loginWakeEvent->WaitFor(waitMs);
        const int64_t now = static_cast<int64_t>(GetClockExcludingSuspend());
        if (mailLogin && now >= t0 + static_cast<int64_t>(periodMs) * 10000) {
            ApiResult lastResult = ApiResult::Fail;
            if (!PollMailLogin(request, record.jwtKey, setter, authInfo, mailInfo, record.mailTokenBodies, tokens,
                               lastResult, record.mailTokenResult, record)) {
                if (!EndedQuietly(record)) {
                    Log(kName, LogError, "PollMailLogin() failed. (lastResult = %d, tokenResult = %d)\n",
                        static_cast<int>(lastResult), record.mailTokenResult);
                }
                return;
            }
            t0 = static_cast<int64_t>(GetClockExcludingSuspend());
            if (record.mailTokenResult == static_cast<int32_t>(ApiResult::Success)) {
                Log(kName, LogInfo, "PollMailLogin() succeeded.\n");
                byMail = true;
                loginClientId = authInfo.deviceClientId;
                haveClientId = true;
                break;
            }
            if (lastResult == ApiResult::Cancelled) {
                record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
                Log(kName, LogInfo, "PollMailLogin() cancelled.\n");
                return;
            }
            if (lastResult != ApiResult::Pending) {
                {
                    NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                    ConvertToMailLoginResult(record);
                }
                Log(kName, LogWarning, "PollMailLogin() failed. (lastResult = %d, tokenResult = %d)\n",
                    static_cast<int>(lastResult), record.mailTokenResult);
            }
        }
        if (cancelled() || notUse()) return;
        if (PerformPasswordLogin(request, authInfo.passwordClientId, record.mfaToken, tokens,
                                 record.passwordLoginFinal)) {
            if (record.passwordLoginFinal == static_cast<int32_t>(PasswordLoginStatus::Succeeded)) {
                Log(kName, LogInfo, "PerformPasswordLogin() succeeded.\n");
                loginClientId = authInfo.passwordClientId;
                haveClientId = true;
                break;
            }
            FinishLoginSubSeq(record);
        }
        if (cancelled() || notUse()) return;
        if (PerformAutoLogin(request, tokens, record.autoLoginFinal)) {
            if (record.autoLoginFinal == static_cast<int32_t>(AutoLoginStatus::Succeeded)) {
                Log(kName, LogInfo, "PerformAutoLogin() succeeded.\n");
                break;
            }
            FinishLoginSubSeq(record);
        }
        if (cancelled() || notUse()) return;
        CallLoginCallbacksOutsideLock();
    }

    // 7. Tokens obtained.
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        UpdateLoginCredentialsInLock(tokens.refreshToken.c_str(), haveClientId ? loginClientId.c_str() : nullptr,
                                     false);
        SetLoginStatusInLock(record, LoginStatus::DeviceRegistering);
    }
    CallLoginCallbacksOutsideLock();
    mailInfo.Clear();
    if (cancelled() || notUse()) return;

    // 8. Device registration, 9. verification.
    auto otherResult = [&](const char* api, ApiResult result) {
        const int32_t status = ConvertToLoginStatus(result);
        record.finalStatus = status != 0 ? status : static_cast<int32_t>(LoginStatus::AuthFailed);
        Log(kName, LogError, "%s() returns %d.\n", api, static_cast<int>(result));
    };
    ApiResult registered = CallRegisterDeviceApi(data.loginCancelEvent.get(), request, tokens.accessToken, deviceId,
                                                 deviceName, deviceOsName, byMail);
    if (registered == ApiResult::Pending) {
        SetLoginStatusDeviceVerifyWait(record);
        if (notUse()) return;
        std::string body = MakeVerifyDeviceApiBody(deviceId);
        if (body.empty()) {
            record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(kName, LogError, "MakeVerifyDeviceApiBody() failed.\n");
            return;
        }
        int64_t v0 = static_cast<int64_t>(GetClockExcludingSuspend());
        for (;;) {
            const uint32_t waitMs = RemainingMs(v0, PollPeriodMs(authInfo.intervalMs));
            Log(kName, LogDebug, "Login device verify interval : %u msec.\n", waitMs);
            data.loginWakeEvent->WaitFor(waitMs);
            if (!EnsureAccessTokenFresh(record, request, setter, tokens, GetAccountTiming().verifyRefreshMarginS)) {
                if (!EndedQuietly(record)) {
                    Log(kName, LogError, "PerformAccessTokenRefresh() failed. (on DeviceVerifyWait)\n");
                }
                return;
            }
            if (cancelled() || notUse()) return;
            const ApiResult verified = CallVerifyDeviceApi(data.loginCancelEvent.get(), request, tokens.accessToken, body);
            if (verified == ApiResult::Pending) {
                Log(kName, LogDebug, "%s() is pending.\n", "CallVerifyDeviceApi");
                v0 = static_cast<int64_t>(GetClockExcludingSuspend());
                continue;
            }
            if (verified == ApiResult::Success) {
                Log(kName, LogDebug, "%s() succeeded.\n", "CallVerifyDeviceApi");
                break;
            }
            if (verified == ApiResult::Cancelled) {
                record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
                Log(kName, LogInfo, "%s() cancelled.\n", "CallVerifyDeviceApi");
                return;
            }
            otherResult("CallVerifyDeviceApi", verified);
            return;
        }
    } else if (registered == ApiResult::Success) {
        Log(kName, LogDebug, "%s() succeeded.\n", "CallRegisterDeviceApi");
    } else if (registered == ApiResult::Cancelled) {
        record.finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
        Log(kName, LogInfo, "%s() cancelled.\n", "CallRegisterDeviceApi");
        return;
    } else {
        otherResult("CallRegisterDeviceApi", registered);
        return;
    }

    // 10. The token for the host.
    if (!EnsureAccessTokenFresh(record, request, setter, tokens, GetAccountTiming().appWaitRefreshMarginS)) {
        if (!EndedQuietly(record)) Log(kName, LogError, "PerformAccessTokenRefresh() failed. (before AppWait)\n");
        return;
    }
    if (cancelled() || notUse()) return;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        data.accessToken.Set(tokens.accessToken);
        state.AccessTokenExpiry = tokens.expiry;
        SetLoginStatusInLock(record, LoginStatus::AppWait);
    }
    CallLoginCallbacksOutsideLock();
    tokens.Clear();
    authInfo.Clear();

    // 11. The host's verdict.
    while (!state.AppResultNotified.load()) {
        data.loginWakeEvent->Wait();
        if (cancelled()) return;
    }
    int32_t verdict;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        verdict = state.LoginAppResult;
    }
    switch (verdict) {
        case static_cast<int32_t>(LoginAppResult::Success): {
            Log(kName, LogDebug, "App processing succeeded.\n");
            {
                NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                data.accessToken.Clear();
                state.AccessTokenExpiry = INT64_MIN;
                SetLoginStatusInLock(record, LoginStatus::LinkChecking);
            }
            CallLoginCallbacksOutsideLock();
            record.finalStatus = PerformLoginLinkChecking(request, record.jwtKey, false);
            if (record.finalStatus == static_cast<int32_t>(LoginStatus::SucceededLinked)) {
                Log(kName, LogDebug, "PerformLoginLinkChecking() succeeded.\n");
                Log(kName, LogInfo, "Login sequence is succeeded.\n");
            } else if (record.finalStatus == static_cast<int32_t>(LoginStatus::Cancelled)) {
                Log(kName, LogInfo, "PerformLoginLinkChecking() cancelled.\n");
            } else {
                Log(kName, LogError, "PerformLoginLinkChecking() returns %d.\n", record.finalStatus);
            }
            return;
        }
        case static_cast<int32_t>(LoginAppResult::NotUse):
            if (!notUse()) {
                record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
                Log(kName, LogError, "CheckLoginAppResultNotUse() failed.\n");
            }
            return;
        case static_cast<int32_t>(LoginAppResult::Fail):
            record.finalStatus = static_cast<int32_t>(LoginStatus::AppFailed);
            Log(kName, LogError, "App processing failed.\n");
            return;
        default:
            record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(kName, LogError, "LoginAppResult is unexpected value.\n");
            return;
    }
}

}  // namespace

bool IsOnLoginThread() { return NorvoCore::OnWorker(NorvoCore::kLoginWorker); }

bool RefusedOnAccountThread(const char* operation) {
    if (NorvoCore::OnWorker(NorvoCore::kLoginWorker)) {
        Log(operation, LogError, "Cannot call on DALoginThread.\n");
        return true;
    }
    if (IsOnLogoutThread()) {
        Log(operation, LogError, "Cannot call on DALogoutThread.\n");
        return true;
    }
    return false;
}

void LoginDruxAccountThread(void* prepareEvent) {
    NorvoCore::SetOnWorker(NorvoCore::kLoginWorker, true);
    try {
        LoginStatusHolder record;
        try {
            RunLogin(prepareEvent, record);
        } catch (...) {
            record.finalStatus = static_cast<int32_t>(LoginStatus::Fail);
            Log(kName, LogError, "Exception occurred.\n");
        }
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
    }
    NorvoCore::SetOnWorker(NorvoCore::kLoginWorker, false);
}

}  // namespace NorvoAccount

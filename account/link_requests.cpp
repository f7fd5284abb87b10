// The requests that open every conversation with the account service: the
// JWT key, the link status and the game client's login parameters.
#include <exception>

#include "account/account_requests.h"
#include "account/account_text.h"
#include "core/codec/encoders.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/platform/clock.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

uint64_t NowSeconds() { return GetUnixTimeMicroseconds() / 1000000ULL; }


// The bodyless requests whose third header is the signature: without one
// nothing is sent; a failed exchange is logged for `name`.
ApiResult CallSignedApi(const char* name, NorvoCore::ZEvent* cancel, https::Https* request, AccountApi api,
                        RequestScratch& scratch) {
    if (scratch.headers[2].name.empty()) {
        Log(name, LogError, "MakeXDASignatureHeader() failed.\n");
        return ApiResult::Fail;
    }
    const ApiResult result = CallApiCommon(scratch.answer, true, cancel, request, api, scratch.headers, 4, nullptr);
    if (result != ApiResult::Success) LogCallApiCommonFailure(name, "CallApiCommon", result);
    return result;
}

}  // namespace

void LogCallApiCommonFailure(const char* function, const char* callee, ApiResult result) {
    if (result == ApiResult::Cancelled) {
        Log(function, LogInfo, "%s() cancelled.\n", callee);
    } else {
        Log(function, LogWarning, "%s() returns %d.\n", callee, static_cast<int>(result));
    }
}

void LogHttpStatus(const char* function, int level, const char* tag, https::Https* request) {
    if (!NorvoLog::LogEnabled(level)) return;
    const std::string shown = MaskBodyForLog(request->GetResponse());
    Log(function, level, "HTTP status code is %u%s: %s\n", request->GetStatusCode(), tag, shown.c_str());
}

void AuthInfo::Clear() {
    SecureClear(deviceClientId);
    SecureClear(passwordClientId);
    intervalMs = 0;
}

void InfoIdResult::Clear() {
    SecureClear(value);
    SecureClear(accountType);
}

ApiResult CallJWTKeyApi(NorvoCore::ZEvent* cancel, https::Https* request, std::string& key) {
    constexpr const char* kName = "CallJWTKeyApi";
    try {
        if (!IsDruxAccountClientParamAvailable()) {
            Log(kName, LogError, "SetDruxAccountClientParam() is not succeeded.\n");
            return ApiResult::Fail;
        }
        const std::string& project = NorvoLog::GetGlobalValues()->project;
        if (project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return ApiResult::Fail;
        }
        const DruxAccountData& data = GetAccountData();
        std::string credentials;
        credentials.reserve(data.clientId.size() + 1 + data.clientSecret.size());
        credentials += data.clientId;
        credentials += ':';
        credentials += data.clientSecret;
        std::string basic = EncodeBase64(credentials.data(), credentials.size(), false);
        SecureClear(credentials);
        HttpHeader signature = MakeXDASignatureHeader(0);
        HttpHeader headers[] = {
            HttpHeader("Content-Type", "application/json"),
            MakeAuthorizationHeader("Basic ", basic),
            std::move(signature),
            MakeUserAgentHeader(),
        };
        SecureClear(basic);
        RequestScratch scratch(headers, 4);
        const ApiResult result = CallSignedApi(kName, cancel, request, AccountApi::JWTKey, scratch);
        if (result != ApiResult::Success) return result;
        std::string* answerKey = GetJsonObjectValue<std::string>(scratch.answer, "key", false);
        // An empty key would be taken as "no key" by every signer after it.
        if (!answerKey || answerKey->empty()) {
            Log(kName, LogError, "key is invalid.\n");
            return ApiResult::FailFormat;
        }
        std::string* hash = GetJsonObjectValue<std::string>(scratch.answer, "hash", false);
        if (!hash) {
            Log(kName, LogError, "hash is invalid.\n");
            return ApiResult::FailFormat;
        }
        if (hash->size() != 128) {
            Log(kName, LogError, "hash is invalid format.\n");
            return ApiResult::FailFormat;
        }
        std::string signatureKey = SelectSignatureKey(GetAccountState().AccountDevMode);
        if (signatureKey.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        std::string macKey;
        macKey.reserve(project.size() + 1 + signatureKey.size());
        macKey += project;
        macKey += '.';
        macKey += signatureKey;
        SecureClear(signatureKey);
        std::vector<uint8_t> expected = Signature::MakeHmacSha2(answerKey->data(), answerKey->size(), macKey.data(),
                                                                static_cast<uint32_t>(macKey.size()));
        SecureClear(macKey);
        std::vector<uint8_t> given = ConvertFromHexString(*hash);
        // Two empty results (a failed MAC, a hash that is not hex) must not
        // count as a match.
        const bool match = expected.size() == 64 && given.size() == 64 && expected == given;
        SecureClear(expected);
        SecureClear(given);
        if (!match) {
            Log(kName, LogError, "hash is unmatched.\n");
            return ApiResult::FailFormat;
        }
        SecureClear(key);
        key = *answerKey;
        return ApiResult::Success;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

DruxAccountStatus CallInfoIdApi(bool firstPoll, NorvoCore::ZEvent* cancel, https::Https* request,
                                const std::string& jwtKey, InfoIdResult& result) {
    constexpr const char* kName = "CallInfoIdApi";
    try {
        result.Clear();
        const std::string userId = NorvoLog::GetGlobalValues()->CopyUserId();
        if (userId.empty()) {
            Log(kName, LogError, "SetUserID() is not succeeded.\n");
            return DruxAccountStatus::Fail;
        }
        const uint64_t now = NowSeconds();
        std::string jwt = MakeJWT(0, jwtKey, userId.c_str(), now);
        if (jwt.empty()) {
            Log(kName, LogError, "MakeJWT() failed.\n");
            return DruxAccountStatus::Fail;
        }
        std::vector<HttpHeader> headers;
        headers.reserve(4);
        headers.emplace_back("Content-Type", "application/json");
        headers.push_back(MakeAuthorizationHeader("Bearer ", jwt));
        SecureClear(jwt);
        headers.push_back(MakeUserAgentHeader());
        const bool signedPoll = !jwtKey.empty();
        if (signedPoll) headers.push_back(MakeXDASignatureHeader(now));
        RequestScratch scratch(headers.data(), headers.size());
        if (signedPoll) {
            if (headers.back().name.empty()) {
                Log(kName, LogError, "MakeXDASignatureHeader() failed.\n");
                return DruxAccountStatus::Fail;
            }
        }
        const AccountApi api = static_cast<AccountApi>((firstPoll ? 0 : 1) + (signedPoll ? 3 : 0));
        const ApiResult call = CallApiCommon(scratch.answer, cancel, request, api, headers);
        if (call != ApiResult::Success) {
            LogCallApiCommonFailure(kName, "CallApiCommon", call);
            return ConvertToDruxAccountStatus(call);
        }
        const double* number = GetJsonObjectValue<double>(scratch.answer, "status", false);
        if (!number) {
            Log(kName, LogError, "status is invalid.\n");
            return DruxAccountStatus::FailFormat;
        }
        int32_t status = 0;
        if (!StatusFromNumber(*number, &status)) {
            Log(kName, LogError, "Unknown status value : %g\n", *number);
            return DruxAccountStatus::FailFormat;
        }
        switch (status) {
            case 0: {
                if (!firstPoll) return DruxAccountStatus::NotLinked;
                std::string* url = GetJsonObjectValue<std::string>(scratch.answer, "url", false);
                if (!url) {
                    Log(kName, LogError, "url is invalid.\n");
                    return DruxAccountStatus::FailFormat;
                }
                if (url->empty()) {
                    Log(kName, LogError, "url is empty.\n");
                    return DruxAccountStatus::FailFormat;
                }
                result.value = *url;
                return DruxAccountStatus::NotLinked;
            }
            case 2: {
                std::string* crmId = GetJsonObjectValue<std::string>(scratch.answer, "crmid", false);
                if (!crmId) {
                    Log(kName, LogError, "crmid is invalid.\n");
                    return DruxAccountStatus::FailFormat;
                }
                if (crmId->empty()) {
                    Log(kName, LogError, "crmid is empty.\n");
                    return DruxAccountStatus::FailFormat;
                }
                result.value = *crmId;
                std::string* type = GetJsonObjectValue<std::string>(scratch.answer, "account_type", true);
                if (type && !type->empty()) result.accountType = *type;
                return DruxAccountStatus::Linked;
            }
            case 3:
                return DruxAccountStatus::RecentlyUnlinked;
            case 9:
                return DruxAccountStatus::Banned;
            default:
                Log(kName, LogError, "Unknown status value : %d\n", status);
                return DruxAccountStatus::FailFormat;
        }
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return DruxAccountStatus::Fail;
    }
}

ApiResult CallAuthInfoApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& jwtKey, AuthInfo& info) {
    constexpr const char* kName = "CallAuthInfoApi";
    try {
        info.Clear();
        if (jwtKey.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        const uint64_t now = NowSeconds();
        std::string jwt = MakeJWT(1, jwtKey, nullptr, now);
        if (jwt.empty()) {
            Log(kName, LogError, "MakeJWT() failed.\n");
            return ApiResult::Fail;
        }
        HttpHeader headers[] = {
            HttpHeader("Content-Type", "application/json"),
            MakeAuthorizationHeader("Bearer ", jwt),
            MakeXDASignatureHeader(now),
            MakeUserAgentHeader(),
        };
        SecureClear(jwt);
        RequestScratch scratch(headers, 4);
        const ApiResult result = CallSignedApi(kName, cancel, request, AccountApi::AuthInfo, scratch);
        if (result != ApiResult::Success) return result;
        std::string* deviceClientId = GetJsonObjectValue<std::string>(scratch.answer, "device_client_id", false);
        if (!deviceClientId) {
            Log(kName, LogError, "device_client_id is invalid.\n");
            return ApiResult::FailFormat;
        }
        std::string* passwordClientId = GetJsonObjectValue<std::string>(scratch.answer, "password_client_id", false);
        if (!passwordClientId) {
            Log(kName, LogError, "password_client_id is invalid.\n");
            return ApiResult::FailFormat;
        }
        const double* interval = GetJsonObjectValue<double>(scratch.answer, "interval", true);
        info.deviceClientId = *deviceClientId;
        info.passwordClientId = *passwordClientId;
        info.intervalMs = interval ? IntervalMsFromSeconds(*interval) : 5000;
        return ApiResult::Success;
    } catch (...) {
        info.Clear();
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

}  // namespace NorvoAccount

#include "account/account_api.h"

#include <exception>

#include "account/account_text.h"
#include "account/account_timing.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/platform/clock.h"
#include "core/secure_clear.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

using NorvoConfig::Id;

std::string ConfigByMode(int devMode, Id mode0, Id mode1, Id mode2) {
    switch (devMode) {
        case 0: return NorvoConfig::Get(mode0);
        case 1: return NorvoConfig::Get(mode1);
        case 2: return NorvoConfig::Get(mode2);
        default: return std::string();
    }
}

std::string EndpointPath(AccountApi api) {
    static const Id kPaths[] = {Id::da_path_0, Id::da_path_1, Id::da_path_2, Id::da_path_3,
                                Id::da_path_4, Id::da_path_5, Id::da_path_6, Id::da_path_7,
                                Id::da_path_8, Id::da_path_9, Id::da_path_10};
    const int32_t index = static_cast<int32_t>(api);
    if (index < 0 || index > 10) return std::string();
    return NorvoConfig::Get(kPaths[index]);
}

uint64_t NowSeconds() { return GetUnixTimeMicroseconds() / 1000000ULL; }

}  // namespace

AccountTiming& GetAccountTiming() {
    static AccountTiming timing;
    return timing;
}

void ResetAccountTiming() { GetAccountTiming() = AccountTiming(); }

std::string GetApiSubDomain(AccountApi api) {
    try {
        switch (api) {
            case AccountApi::InfoIdFirst:
            case AccountApi::InfoId:
                return NorvoConfig::Get(Id::da_label_0);
            case AccountApi::JWTKey:
            case AccountApi::InfoIdFirstSigned:
            case AccountApi::InfoIdSigned:
            case AccountApi::AuthInfo:
            case AccountApi::RegisterDevice:
            case AccountApi::VerifyDevice:
            case AccountApi::Logout:
                return NorvoConfig::Get(Id::da_label_1);
            case AccountApi::MailLoginInfo:
            case AccountApi::Token:
                return NorvoConfig::Get(Id::da_label_2);
        }
        Log("GetApiSubDomain", LogError, "Unknown API.\n");
    } catch (...) {
        Log("GetApiSubDomain", LogError, "Exception occurred.\n");
    }
    return std::string();
}

std::string MakeApiBaseUrl(const char* label) {
    try {
        if (!label) {
            Log("MakeApiBaseUrl", LogError, "Argument is null.\n");
            return std::string();
        }
        std::string url = NorvoConfig::Get(Id::da_url_prefix);
        url += ConfigByMode(GetAccountState().AccountDevMode, Id::da_env_0, Id::da_env_1, Id::da_env_2);
        url += label;
        url += NorvoConfig::Get(Id::da_domain);
        return url;
    } catch (...) {
        Log("MakeApiBaseUrl", LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::string MakeApiAudienceUrl() { return MakeApiBaseUrl(NorvoConfig::Get(Id::da_label_0).c_str()); }

std::string MakeApiEndpoint(AccountApi api) {
    try {
        const std::string label = GetApiSubDomain(api);
        if (label.empty()) {
            Log("MakeApiEndpoint", LogError, "GetApiSubDomain() failed.\n");
            return std::string();
        }
        std::string url = MakeApiBaseUrl(label.c_str());
        if (url.empty()) {
            Log("MakeApiEndpoint", LogError, "MakeApiBaseUrl() failed.\n");
            return std::string();
        }
        std::string path = EndpointPath(api);
        if (path.empty()) {
            Log("MakeApiEndpoint", LogError, "Unknown API.\n");
            return std::string();
        }
        const size_t dollar = path.find('$');
        if (dollar != std::string::npos) {
            const std::string& project = NorvoLog::GetGlobalValues()->project;
            if (project.empty()) {
                Log("MakeApiEndpoint", LogError, "SetAppInformations() is not succeeded.\n");
                return std::string();
            }
            path.replace(dollar, 1, project);
        }
        return url + path;
    } catch (...) {
        Log("MakeApiEndpoint", LogError, "Exception occurred.\n");
        return std::string();
    }
}

bool IsUserDependentApi(AccountApi api) {
    switch (api) {
        case AccountApi::InfoIdFirst:
        case AccountApi::InfoId:
        case AccountApi::InfoIdFirstSigned:
        case AccountApi::InfoIdSigned:
        case AccountApi::RegisterDevice:
        case AccountApi::VerifyDevice:
        case AccountApi::Logout:
        case AccountApi::Token:
            return true;
        case AccountApi::JWTKey:
        case AccountApi::AuthInfo:
        case AccountApi::MailLoginInfo:
            return false;
    }
    Log("IsUserDependentApi", LogError, "Unknown API.\n");
    return false;
}

std::string SelectSignatureKey(int devMode) {
    return ConfigByMode(devMode, Id::da_signature_key_0, Id::da_signature_key_1, Id::da_signature_key_2);
}

std::string MakeXDASignatureHeaderValue(const std::string& key, uint64_t unixSeconds) {
    constexpr const char* kName = "MakeXDASignatureHeaderValue";
    try {
        const std::string& project = NorvoLog::GetGlobalValues()->project;
        if (project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return std::string();
        }
        // HMAC under an empty key is valid: a missing key must not sign.
        if (key.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return std::string();
        }
        if (unixSeconds == 0) unixSeconds = NowSeconds();
        const std::string seconds = std::to_string(unixSeconds);
        const std::string text = seconds + "." + project;
        std::vector<uint8_t> mac =
            Signature::MakeHmacSha2(text.data(), text.size(), key.data(), static_cast<uint32_t>(key.size()));
        if (mac.empty()) {
            Log(kName, LogError, "Signature::MakeHmacSha2() failed.\n");
            return std::string();
        }
        std::string hex = ConvertToHexString(mac);
        NorvoCore::SecureClear(mac);
        if (hex.empty()) {
            Log(kName, LogError, "ConvertToHexString() failed.\n");
            return std::string();
        }
        std::string value = "t=" + seconds + ",v1=" + hex;
        NorvoCore::SecureClear(hex);
        return value;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return std::string();
    }
}

HttpHeader MakeXDASignatureHeader(uint64_t unixSeconds) {
    try {
        std::string key = SelectSignatureKey(GetAccountState().AccountDevMode);
        std::string value = MakeXDASignatureHeaderValue(key, unixSeconds);
        NorvoCore::SecureClear(key);
        // Without a value the header would go out empty: give the callers
        // their failure instead.
        if (value.empty()) return HttpHeader(std::string(), std::string());
        return HttpHeader(std::string("x-da-signature"), std::move(value));
    } catch (...) {
        Log("MakeXDASignatureHeader", LogError, "Exception occurred.\n");
        return HttpHeader(std::string(), std::string());
    }
}

DruxAccountStatus ConvertToDruxAccountStatus(ApiResult result) {
    switch (result) {
        case ApiResult::Success:
        case ApiResult::Pending:
            return DruxAccountStatus::Checking;
        case ApiResult::Cancelled: return DruxAccountStatus::Cancelled;
        case ApiResult::FailAuth: return DruxAccountStatus::FailAuth;
        case ApiResult::Banned: return DruxAccountStatus::Banned;
        case ApiResult::Fail: return DruxAccountStatus::Fail;
        case ApiResult::FailCom: return DruxAccountStatus::FailCom;
        case ApiResult::HttpError: return DruxAccountStatus::FailAuth;
        case ApiResult::FailFormat: return DruxAccountStatus::FailFormat;
    }
    Log("ConvertToDruxAccountStatus", LogError, "Argument is invalid. (src = %d)\n", static_cast<int>(result));
    return DruxAccountStatus::None;
}

std::string SelectDefaultJwtKey(int devMode) {
    return ConfigByMode(devMode, Id::da_jwt_default_key_0, Id::da_jwt_default_key_1, Id::da_jwt_default_key_2);
}

std::string MakeJWT(int kind, const std::string& key, const char* id, uint64_t iat) {
    constexpr const char* kName = "MakeJWT";
    std::string signingKey;
    try {
        const bool client = kind == 1;
        if (!client) {
            if (!id) {
                Log(kName, LogError, "Argument is null.\n");
                return std::string();
            }
            if (!*id) {
                Log(kName, LogError, "Argument is empty.\n");
                return std::string();
            }
        }
        const NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        if (values->project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return std::string();
        }
        if (!NorvoUpload::UploadInitialized.load()) {
            Log(kName, LogError, "Initialize() is not succeeded.\n");
            return std::string();
        }
        const std::string audience = MakeApiAudienceUrl();
        if (audience.empty()) {
            Log(kName, LogError, "MakeApiAudienceUrl() failed.\n");
            return std::string();
        }
        if (iat == 0) iat = NowSeconds();
        const int devMode = GetAccountState().AccountDevMode;

        const std::string payload =
            MakeJwtPayloadText(audience, client, iat, NorvoConfig::Get(Id::da_jwt_issuer), client ? std::string() : id,
                               values->project, NorvoUpload::UserAge.load());
        signingKey = key.empty() ? SelectDefaultJwtKey(devMode) : key;
        if (signingKey.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return std::string();
        }
        std::string token = SignJwt(kName, NorvoConfig::Get(Id::da_jwt_header), payload, signingKey);
        NorvoCore::SecureClear(signingKey);
        return token;
    } catch (...) {
        NorvoCore::SecureClear(signingKey);
        Log(kName, LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::string SignJwt(const char* logName, const std::string& headerSegment, const std::string& payload,
                    const std::string& key) {
    std::string body = EncodeBase64Url(payload.data(), payload.size());
    std::string token;
    // Sized once for all three segments: growth would leave copies behind.
    token.reserve(headerSegment.size() + 1 + body.size() + 1 + 88);
    token += headerSegment;
    token += '.';
    token += body;
    NorvoCore::SecureClear(body);
    std::vector<uint8_t> mac =
        Signature::MakeHmacSha2(token.data(), token.size(), key.data(), static_cast<uint32_t>(key.size()));
    if (mac.empty()) {
        NorvoCore::SecureClear(token);
        Log(logName, LogError, "Signature::MakeHmacSha2() failed.\n");
        return std::string();
    }
    std::string signature = EncodeBase64Url(mac.data(), mac.size());
    NorvoCore::SecureClear(mac);
    token += '.';
    token += signature;
    NorvoCore::SecureClear(signature);
    Log(logName, LogDebug, "DRUX Account JWT: %s\n", MaskedText(token.size()).c_str());
    return token;
}

HttpHeader MakeUserAgentHeader() { return HttpHeader(std::string("User-Agent"), NorvoLog::GetGlobalValues()->user_agent); }

HttpHeader MakeAuthorizationHeader(const char* scheme, const std::string& credential) {
    std::string value;
    // Sized once, so that no copy of the credential is left behind by growth.
    value.reserve(std::char_traits<char>::length(scheme) + credential.size());
    value += scheme;
    value += credential;
    return HttpHeader(std::string("Authorization"), std::move(value));
}

void WipeHeaders(HttpHeader* headers, size_t count) {
    for (size_t i = 0; i < count; ++i) NorvoCore::SecureClear(headers[i].value);
}

RequestScratch::~RequestScratch() {
    WipeHeaders(headers, count);
    WipeJsonStrings(answer);
}

}  // namespace NorvoAccount

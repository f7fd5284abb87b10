// The OAuth conversation with the account service's authorization server:
// the device authorization and the four token grants.
#include <exception>

#include "account/account_requests.h"
#include "account/account_text.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform/clock.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

using NorvoConfig::Id;

// Form bodies carry passwords and tokens: sized once up front, so that
// growth leaves no copy in freed memory, and every encoded piece is wiped.
class FormBody {
public:
    explicit FormBody(size_t reserve) { text.reserve(reserve); }
    ~FormBody() { SecureClear(text); }
    FormBody& Fixed(const std::string& piece) {
        text += piece;
        return *this;
    }
    FormBody& Fixed(const char* piece) {
        text += piece;
        return *this;
    }
    FormBody& Encoded(const std::string& value) {
        std::string encoded = urlEncode(value.c_str());
        text += encoded;
        SecureClear(encoded);
        return *this;
    }
    std::string text;
};

// Room for the fixed text and the worst case of every value encoded (3 bytes a byte).
size_t FormRoom(size_t minimum, std::initializer_list<size_t> values) {
    size_t room = 256;
    for (size_t v : values) room += 3 * v;
    return room < minimum ? minimum : room;
}

bool EqualsConfig(const std::string& text, Id id) { return text == NorvoConfig::Get(id); }

}  // namespace

void MailLoginInfo::Clear() {
    SecureClear(deviceCode);
    SecureClear(userCode);
    SecureClear(verificationUriComplete);
    expiry = 0;
    intervalMs = 0;
}

void TokenInfo::Clear() {
    SecureClear(refreshToken);
    SecureClear(accessToken);
    expiry = 0;
}

void TokenErrorInfo::Clear() {
    SecureClear(error);
    SecureClear(errorDescription);
    SecureClear(mfaToken);
}

ApiResult CallMailLoginInfoApi(NorvoCore::ZEvent* cancel, https::Https* request, const AuthInfo& authInfo,
                               MailLoginInfo& info) {
    constexpr const char* kName = "CallMailLoginInfoApi";
    picojson::value answer;
    try {
        info.Clear();
        if (authInfo.deviceClientId.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        HttpHeader headers[] = {HttpHeader("Content-Type", "application/x-www-form-urlencoded"), MakeUserAgentHeader()};
        const std::string audience = MakeApiAudienceUrl();
        FormBody body(FormRoom(1024, {authInfo.deviceClientId.size(), audience.size()}));
        body.Fixed("client_id=").Encoded(authInfo.deviceClientId);
        body.Fixed("&scope=openid+offline_access&audience=").Encoded(audience);

        const int64_t start = static_cast<int64_t>(GetClockIncludingSuspend());
        const ApiResult result =
            CallApiCommon(answer, true, cancel, request, AccountApi::MailLoginInfo, headers, 2, body.text.c_str());
        if (result != ApiResult::Success) {
            LogCallApiCommonFailure(kName, "CallApiCommon", result);
            return result;
        }
        // Empty codes would only fail later, far from their cause.
        std::string* deviceCode = GetJsonObjectValue<std::string>(answer, "device_code", false);
        if (!deviceCode || deviceCode->empty()) {
            Log(kName, LogError, "device_code is invalid.\n");
            WipeJsonStrings(answer);
            return ApiResult::FailFormat;
        }
        std::string* userCode = GetJsonObjectValue<std::string>(answer, "user_code", false);
        if (!userCode || userCode->empty()) {
            Log(kName, LogError, "user_code is invalid.\n");
            WipeJsonStrings(answer);
            return ApiResult::FailFormat;
        }
        std::string* uri = GetJsonObjectValue<std::string>(answer, "verification_uri_complete", false);
        if (!uri) {
            Log(kName, LogError, "verification_uri_complete is invalid.\n");
            WipeJsonStrings(answer);
            return ApiResult::FailFormat;
        }
        const double* expiresIn = GetJsonObjectValue<double>(answer, "expires_in", false);
        if (!expiresIn) {
            Log(kName, LogError, "expires_in is invalid.\n");
            WipeJsonStrings(answer);
            return ApiResult::FailFormat;
        }
        const double* interval = GetJsonObjectValue<double>(answer, "interval", true);
        info.deviceCode = *deviceCode;
        info.userCode = *userCode;
        info.verificationUriComplete = *uri;
        info.expiry = ExpiryFromSeconds(start, *expiresIn);
        info.intervalMs = interval ? IntervalMsFromSeconds(*interval) : 5000;
        WipeJsonStrings(answer);
        return ApiResult::Success;
    } catch (...) {
        WipeJsonStrings(answer);
        info.Clear();
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallTokenApiCommon(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& body, bool fullReset,
                             TokenInfo& tokens, TokenErrorInfo& error) {
    constexpr const char* kName = "CallTokenApiCommon";
    picojson::value answer;
    try {
        if (fullReset) {
            tokens.Clear();
        } else {
            SecureClear(tokens.accessToken);
            tokens.expiry = 0;
        }
        error.Clear();
        if (body.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        HttpHeader headers[] = {HttpHeader("Content-Type", "application/x-www-form-urlencoded"), MakeUserAgentHeader()};
        const int64_t start = static_cast<int64_t>(GetClockIncludingSuspend());
        const ApiResult result =
            CallApiCommon(answer, false, cancel, request, AccountApi::Token, headers, 2, body.c_str());
        if (result != ApiResult::Success) {
            LogCallApiCommonFailure(kName, "CallApiCommon", result);
            return result;
        }
        WipeJsonOnExit wipe{answer};

        const uint32_t status = request->GetStatusCode();
        if (request->IsStatusSuccess()) {
            std::string* accessToken = GetJsonObjectValue<std::string>(answer, "access_token", false);
            if (!accessToken || accessToken->empty()) {
                Log(kName, LogError, "access_token is invalid.\n");
                return ApiResult::FailFormat;
            }
            std::string* refreshToken = GetJsonObjectValue<std::string>(answer, "refresh_token", !fullReset);
            // On a refresh the new refresh token is optional: an empty one is none.
            if (refreshToken && refreshToken->empty() && !fullReset) refreshToken = nullptr;
            if (fullReset && !refreshToken) {
                Log(kName, LogError, "refresh_token is invalid.\n");
                return ApiResult::FailFormat;
            }
            if (!GetJsonObjectValue<std::string>(answer, "id_token", false)) {
                Log(kName, LogError, "id_token is invalid.\n");
                return ApiResult::FailFormat;
            }
            const double* expiresIn = GetJsonObjectValue<double>(answer, "expires_in", false);
            if (!expiresIn) {
                Log(kName, LogError, "expires_in is invalid.\n");
                return ApiResult::FailFormat;
            }
            SecureClear(tokens.accessToken);
            tokens.accessToken = *accessToken;
            if (refreshToken) {
                SecureClear(tokens.refreshToken);
                tokens.refreshToken = *refreshToken;
            }
            tokens.expiry = ExpiryFromSeconds(start, *expiresIn);
            return ApiResult::Success;
        }

        std::string* errorCode = GetJsonObjectValue<std::string>(answer, "error", false);
        if (!errorCode) {
            LogHttpStatus(kName, LogWarning, " (FailFormat)", request);
            return ApiResult::FailFormat;
        }
        error.error = *errorCode;
        if (std::string* description = GetJsonObjectValue<std::string>(answer, "error_description", true)) {
            error.errorDescription = *description;
        }
        if (std::string* mfaToken = GetJsonObjectValue<std::string>(answer, "mfa_token", true)) {
            error.mfaToken = *mfaToken;
        }
        if ((status == 403 || status == 500) && EqualsConfig(error.error, Id::da_error_token_banned) &&
            EqualsConfig(error.errorDescription, Id::da_error_token_banned_description)) {
            LogHttpStatus(kName, LogWarning, " (Banned)", request);
            return ApiResult::Banned;
        }
        if (status == 403 && EqualsConfig(error.error, Id::da_error_token_refused)) {
            LogHttpStatus(kName, LogWarning, " (FailAuth)", request);
            return ApiResult::FailAuth;
        }
        return ApiResult::HttpError;
    } catch (...) {
        WipeJsonStrings(answer);
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

bool MakeMailLoginTokenApiBody(const std::string& clientId, const std::string& deviceCode, std::string& body) {
    constexpr const char* kName = "MakeMailLoginTokenApiBody";
    try {
        SecureClear(body);
        if (clientId.empty() || deviceCode.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return false;
        }
        FormBody form(FormRoom(512, {clientId.size(), deviceCode.size()}));
        form.Fixed("client_id=").Encoded(clientId);
        form.Fixed("&device_code=").Encoded(deviceCode);
        form.Fixed("&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
        body.swap(form.text);
        return true;
    } catch (...) {
        SecureClear(body);
        Log(kName, LogError, "Exception occurred.\n");
        return false;
    }
}

ApiResult CallMailLoginTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& body,
                                TokenInfo& tokens, bool* expired) {
    constexpr const char* kName = "CallMailLoginTokenApi";
    try {
        tokens.Clear();
        if (expired) *expired = false;
        if (body.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        TokenErrorInfo error;
        const ApiResult result = CallTokenApiCommon(cancel, request, body, true, tokens, error);
        if (result == ApiResult::Success) return result;
        if (result == ApiResult::Cancelled) {
            LogCallApiCommonFailure(kName, "CallTokenApiCommon", result);
            return result;
        }
        if (result != ApiResult::HttpError) {
            Log(kName, LogWarning, "CallTokenApiCommon() returns %d.\n", static_cast<int>(result));
            return result;
        }
        if (request->GetStatusCode() == 403) {
            if (EqualsConfig(error.error, Id::da_error_device_code_pending)) {
                LogHttpStatus(kName, LogDebug, " (Pending)", request);
                return ApiResult::Pending;
            }
            if (EqualsConfig(error.error, Id::da_error_device_code_expired)) {
                if (expired) *expired = true;
                LogHttpStatus(kName, LogDebug, " (Expired)", request);
                return ApiResult::HttpError;
            }
        }
        LogHttpStatus(kName, LogWarning, "", request);
        return ApiResult::HttpError;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallPasswordLoginTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                    const std::string& userName, const std::string& password, TokenInfo& tokens,
                                    std::string& mfaToken) {
    constexpr const char* kName = "CallPasswordLoginTokenApi";
    try {
        tokens.Clear();
        SecureClear(mfaToken);
        if (clientId.empty() || userName.empty() || password.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        const std::string audience = MakeApiAudienceUrl();
        if (audience.empty()) {
            Log(kName, LogError, "MakeApiAudienceUrl() failed.\n");
            return ApiResult::Fail;
        }
        TokenErrorInfo error;
        ApiResult result;
        {
            FormBody form(FormRoom(1024, {clientId.size(), userName.size(), password.size(), audience.size()}));
            form.Fixed(NorvoConfig::Get(Id::da_form_password_client_key)).Encoded(clientId);
            form.Fixed("&grant_type=").Fixed(NorvoConfig::Get(Id::da_grant_password_realm));
            form.Fixed("&realm=crm-user-db&username=").Encoded(userName);
            form.Fixed(NorvoConfig::Get(Id::da_form_password_key)).Encoded(password);
            form.Fixed("&scope=openid+offline_access&audience=").Encoded(audience);
            result = CallTokenApiCommon(cancel, request, form.text, true, tokens, error);
        }
        if (result == ApiResult::Success) return result;
        if (result != ApiResult::HttpError) {
            LogCallApiCommonFailure(kName, "CallTokenApiCommon", result);
            return result;
        }
        if (request->GetStatusCode() == 403 && EqualsConfig(error.error, Id::da_error_mfa_required)) {
            if (!error.mfaToken.empty()) {
                mfaToken = error.mfaToken;
                LogHttpStatus(kName, LogDebug, " (Additional)", request);
                return ApiResult::Pending;
            }
            LogHttpStatus(kName, LogWarning, " (FailFormat)", request);
            Log(kName, LogWarning, "mfa_token is invalid or not found.\n");
            return ApiResult::FailFormat;
        }
        LogHttpStatus(kName, LogWarning, "", request);
        return ApiResult::HttpError;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallPasswordLoginOTPTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                       const std::string& mfaToken, const std::string& oneTimePassword,
                                       TokenInfo& tokens) {
    constexpr const char* kName = "CallPasswordLoginOTPTokenApi";
    try {
        tokens.Clear();
        if (clientId.empty() || mfaToken.empty() || oneTimePassword.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        TokenErrorInfo error;
        ApiResult result;
        {
            FormBody form(FormRoom(1024, {clientId.size(), mfaToken.size(), oneTimePassword.size()}));
            form.Fixed(NorvoConfig::Get(Id::da_form_otp_client_key)).Encoded(clientId);
            form.Fixed("&grant_type=").Fixed(NorvoConfig::Get(Id::da_grant_mfa_otp));
            form.Fixed("&mfa_token=").Encoded(mfaToken);
            form.Fixed(NorvoConfig::Get(Id::da_form_otp_key)).Encoded(oneTimePassword);
            result = CallTokenApiCommon(cancel, request, form.text, true, tokens, error);
        }
        if (result == ApiResult::Success) return result;
        if (result == ApiResult::HttpError) {
            LogHttpStatus(kName, LogWarning, "", request);
        } else {
            LogCallApiCommonFailure(kName, "CallTokenApiCommon", result);
        }
        return result;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallAccessTokenRefreshApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                    TokenInfo& tokens) {
    constexpr const char* kName = "CallAccessTokenRefreshApi";
    try {
        SecureClear(tokens.accessToken);
        tokens.expiry = 0;
        if (clientId.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        TokenErrorInfo error;
        ApiResult result;
        {
            FormBody form(FormRoom(1024, {clientId.size(), tokens.refreshToken.size()}));
            form.Fixed("client_id=").Encoded(clientId);
            form.Fixed("&grant_type=refresh_token&refresh_token=").Encoded(tokens.refreshToken);
            result = CallTokenApiCommon(cancel, request, form.text, false, tokens, error);
        }
        switch (result) {
            case ApiResult::Success:
                break;
            case ApiResult::FailAuth:
                Log(kName, LogWarning, "CallTokenApiCommon() returns FailAuth.\n");
                break;
            case ApiResult::HttpError:
                LogHttpStatus(kName, LogWarning, "", request);
                break;
            default:
                LogCallApiCommonFailure(kName, "CallTokenApiCommon", result);
                break;
        }
        return result;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

}  // namespace NorvoAccount

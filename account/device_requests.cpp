// The requests that run under the player's access token: device
// registration, the device verification poll and logout.
#include <exception>

#include "account/account_requests.h"
#include "account/account_text.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

using NorvoConfig::Id;

// The three headers of every request here; the bearer value is wiped when
// the request is over.
struct BearerHeaders {
    explicit BearerHeaders(const std::string& accessToken)
        : headers{HttpHeader("Content-Type", "application/json"), MakeAuthorizationHeader("Bearer ", accessToken),
                  MakeUserAgentHeader()} {}
    ~BearerHeaders() { WipeHeaders(headers, 3); }
    HttpHeader headers[3];
};

std::string CompactJson(const picojson::object& members) { return picojson::value(members).serialize(); }

// Registration and verification: any status comes back with its JSON
// answer; a 403 without an "error" is FailFormat, with the configured code
// Pending (logged with `tag`), and every other non-2xx answer HttpError.
ApiResult CallDeviceApi(const char* name, NorvoCore::ZEvent* cancel, https::Https* request, AccountApi api,
                        const std::string& accessToken, const std::string& body, Id pendingError, const char* tag) {
    BearerHeaders headers(accessToken);
    picojson::value answer;
    WipeJsonOnExit wipe{answer};
    const ApiResult result = CallApiCommon(answer, false, cancel, request, api, headers.headers, 3, body.c_str());
    if (result != ApiResult::Success) {
        LogCallApiCommonFailure(name, "CallApiCommon", result);
        return result;
    }
    if (request->IsStatusSuccess()) return ApiResult::Success;
    if (request->GetStatusCode() == 403) {
        std::string* error = GetJsonObjectValue<std::string>(answer, "error", false);
        if (!error) {
            LogHttpStatus(name, LogWarning, " (FailFormat)", request);
            return ApiResult::FailFormat;
        }
        if (*error == NorvoConfig::Get(pendingError)) {
            LogHttpStatus(name, LogDebug, tag, request);
            return ApiResult::Pending;
        }
    }
    LogHttpStatus(name, LogWarning, "", request);
    return ApiResult::HttpError;
}

}  // namespace

ApiResult CallRegisterDeviceApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken,
                                const std::string& deviceId, const std::string& deviceName,
                                const std::string& deviceOs, bool byMail) {
    constexpr const char* kName = "CallRegisterDeviceApi";
    try {
        if (accessToken.empty() || deviceId.empty() || deviceName.empty() || deviceOs.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        const std::string& project = NorvoLog::GetGlobalValues()->project;
        if (project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return ApiResult::Fail;
        }
        picojson::object members;
        members["auth_method"] = picojson::value(byMail ? "email" : "password");
        members["device_id"] = picojson::value(deviceId);
        members["device_name"] = picojson::value(deviceName);
        members["device_os"] = picojson::value(deviceOs);
        members["title"] = picojson::value(project);
        return CallDeviceApi(kName, cancel, request, AccountApi::RegisterDevice, accessToken, CompactJson(members),
                             Id::da_error_device_verification_required, " (Additional)");
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

std::string MakeVerifyDeviceApiBody(const std::string& deviceId) {
    constexpr const char* kName = "MakeVerifyDeviceApiBody";
    try {
        const std::string& project = NorvoLog::GetGlobalValues()->project;
        if (project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return std::string();
        }
        picojson::object members;
        members["device_id"] = picojson::value(deviceId);
        members["title"] = picojson::value(project);
        return CompactJson(members);
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return std::string();
    }
}

ApiResult CallVerifyDeviceApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken,
                              const std::string& body) {
    constexpr const char* kName = "CallVerifyDeviceApi";
    try {
        if (accessToken.empty() || body.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        return CallDeviceApi(kName, cancel, request, AccountApi::VerifyDevice, accessToken, body,
                             Id::da_error_device_verification_pending, " (Pending)");
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallLogoutApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken) {
    constexpr const char* kName = "CallLogoutApi";
    picojson::value answer;
    try {
        if (accessToken.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return ApiResult::Fail;
        }
        const std::string& project = NorvoLog::GetGlobalValues()->project;
        if (project.empty()) {
            Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
            return ApiResult::Fail;
        }
        BearerHeaders headers(accessToken);
        picojson::object members;
        members["title"] = picojson::value(project);
        const std::string body = CompactJson(members);
        const ApiResult result =
            CallApiCommon(answer, true, cancel, request, AccountApi::Logout, headers.headers, 3, body.c_str());
        WipeJsonStrings(answer);
        if (result != ApiResult::Success) LogCallApiCommonFailure(kName, "CallApiCommon", result);
        return result;
    } catch (...) {
        WipeJsonStrings(answer);
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

}  // namespace NorvoAccount

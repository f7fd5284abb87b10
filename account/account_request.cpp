#include <cstring>

#include "account/account_api.h"
#include "account/account_text.h"
#include "account/account_timing.h"
#include "core/log.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

constexpr const char* kName = "CallApiCommon";
constexpr uint32_t kPollSliceMs = 16;

void LogMasked(int level, const char* format, const char* text) {
    if (!NorvoLog::LogEnabled(level)) return;
    std::string shown = MaskBodyForLog(text);
    Log(kName, level, format, shown.c_str());
}

ApiResult CallApiCommonImpl(picojson::value& out, bool failOnHttpError, NorvoCore::ZEvent* cancel,
                            https::Https* request, AccountApi api, const HttpHeader* headers, size_t headerCount,
                            const char* body) {
    const std::string url = MakeApiEndpoint(api);
    if (url.empty()) {
        Log(kName, LogError, "MakeApiEndpoint() failed.\n");
        return ApiResult::Fail;
    }
    Log(kName, LogDebug, "Call API: %s\n", url.c_str());
    if (body) LogMasked(LogDebug, "API body: %s\n", body);

    switch (GetAccountState().DummyDruxAccountStatus.load()) {
        case 1:
            if (IsUserDependentApi(api)) {
                Log(kName, LogInfo, "[DUMMY] DRUX Account is banned.\n");
                return ApiResult::Banned;
            }
            break;
        case 2:
            Log(kName, LogInfo, "[DUMMY] HTTPS request is failed.\n");
            return ApiResult::FailCom;
        case 3:
            Log(kName, LogInfo, "[DUMMY] HTTPS response is invalid.\n");
            return ApiResult::HttpError;
        default:
            break;
    }

    // Without a working cancel event the request could neither be stopped
    // nor waited for without spinning.
    if (!cancel || !cancel->IsValid() || !request) {
        Log(kName, LogError, "Argument is null.\n");
        return ApiResult::Fail;
    }

    const AccountTiming& timing = GetAccountTiming();
    const size_t bodyLength = body ? std::strlen(body) : 0;
    int transportFailures = 0;
    int retries429 = 0;
    while (true) {
        if (!request->Start(https::Https::Post, url.c_str(), headers, headerCount, body, bodyLength)) {
            Log(kName, LogWarning, "https::Https::Start() failed.\n");
            return ApiResult::Fail;
        }
        while (!request->IsCompleted()) {
            if (NorvoCore::WaitSignalled(*cancel, kPollSliceMs)) {
                Log(kName, LogDebug, "HTTPS request is cancelled.\n");
                request->Close();
                return ApiResult::Cancelled;
            }
        }
        if (!request->IsSucceeded()) {
            ++transportFailures;
            if (transportFailures > 2) {
                Log(kName, LogWarning, "HTTPS request is failed.\n");
                return ApiResult::FailCom;
            }
            Log(kName, LogDebug, "HTTPS request is failed. Retrying... (%d)\n", transportFailures);
            if (NorvoCore::WaitSignalled(*cancel, timing.transportRetryMs)) {
                Log(kName, LogDebug, "Retrying HTTPS request is cancelled. (COM error)\n");
                return ApiResult::Cancelled;
            }
            continue;
        }
        const uint32_t status = request->GetStatusCode();
        if (status == 429 && retries429 == 0) {
            retries429 = 1;
            Log(kName, LogDebug, "HTTP status code is 429. Retrying... (%d)\n", retries429);
            if (NorvoCore::WaitSignalled(*cancel, timing.retry429Ms)) {
                Log(kName, LogDebug, "Retrying HTTPS request is cancelled. (HTTP 429)\n");
                return ApiResult::Cancelled;
            }
            continue;
        }
        break;
    }

    const uint32_t status = request->GetStatusCode();
    const bool status2xx = status >= 200 && status <= 299;
    const char* text = request->GetResponse();
    if (!text) text = "";
    if (!status2xx && failOnHttpError) {
        if (NorvoLog::LogEnabled(LogWarning)) {
            std::string shown = MaskBodyForLog(text);
            Log(kName, LogWarning, "HTTP status code is %u: %s\n", status, shown.c_str());
        }
        return ApiResult::HttpError;
    }
    LogMasked(LogDebug, "Response: %s\n", text);

    picojson::value root;
    const std::string error = ParseAnswer(text, root);
    if (!error.empty()) {
        Log(kName, LogError, "parse error : %s\n", error.c_str());
        return ApiResult::FailFormat;
    }
    if (!root.is<picojson::object>()) {
        WipeJsonStrings(root);
        Log(kName, LogError, "JSON root is not an object.\n");
        return ApiResult::FailFormat;
    }
    picojson::object& object = root.get<picojson::object>();
    auto data = object.find("data");
    if (status2xx && data != object.end() && data->second.is<picojson::object>()) {
        picojson::value inner;
        inner.swap(data->second);
        WipeJsonStrings(root);
        WipeJsonStrings(out);
        out.swap(inner);
    } else {
        WipeJsonStrings(out);
        out.swap(root);
    }
    return ApiResult::Success;
}

}  // namespace

ApiResult CallApiCommon(picojson::value& out, bool failOnHttpError, NorvoCore::ZEvent* cancel, https::Https* request,
                        AccountApi api, const HttpHeader* headers, size_t headerCount, const char* body) {
    try {
        return CallApiCommonImpl(out, failOnHttpError, cancel, request, api, headers, headerCount, body);
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ApiResult::Fail;
    }
}

ApiResult CallApiCommon(picojson::value& out, NorvoCore::ZEvent* cancel, https::Https* request, AccountApi api,
                        const std::vector<HttpHeader>& headers) {
    return CallApiCommon(out, true, cancel, request, api, headers.data(), headers.size(), nullptr);
}


template <>
std::string* GetJsonObjectValue<std::string>(picojson::value& root, const std::string& key, bool optional) {
    return ReadJsonMember<std::string>(root, key, !optional, nullptr);
}

template <>
double* GetJsonObjectValue<double>(picojson::value& root, const std::string& key, bool optional) {
    return ReadJsonMember<double>(root, key, !optional, nullptr);
}

}  // namespace NorvoAccount

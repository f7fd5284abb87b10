#include "services/vessa.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "account/account_api.h"
#include "account/account_data.h"
#include "account/account_text.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/platform/clock.h"
#include "core/secure_clear.h"
#include "core/static_heaps.h"
#include "upload/upload_state.h"

namespace Vessa {
namespace {

using NorvoConfig::Id;
using NorvoCore::SecureClear;

constexpr uint32_t kPollSliceMs = 16;
constexpr uint32_t kRetryWaitMs = 100;
constexpr int kMaxAttempts = 3;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeVessaDataHolder() { return NorvoLog::MakeHolder<VessaData>(); }

std::unique_ptr<NorvoCore::ZEvent> MakeRealEvent() { return std::unique_ptr<NorvoCore::ZEvent>(new NorvoCore::ZEvent()); }
std::atomic<EventMaker> gEventMaker{&MakeRealEvent};

// An answer body as the log may show it: the JWT-key answer by its length
// only, any other with the members that look secret masked.
std::string ShownBody(const char* body, bool maskResponse) {
    if (maskResponse) return NorvoAccount::MaskedText(std::strlen(body));
    return NorvoAccount::MaskBodyForLog(body);
}


ServiceApiResult CallApiCommonImpl(picojson::value* out, NorvoCore::ZEvent* cancel, https::Https* request, int method,
                                   const std::string& url, const HttpHeader* headers, size_t headerCount,
                                   const char* body, bool maskResponse) {
    constexpr const char* kName = "CallApiCommon";
    switch (NorvoAccount::GetAccountState().DummyDruxAccountStatus.load()) {
        case 2:
            Log(kName, LogInfo, "[DUMMY] HTTPS request is failed.\n");
            return ServiceApiResult::RequestFailed;
        case 3:
            Log(kName, LogInfo, "[DUMMY] HTTPS response is invalid.\n");
            return ServiceApiResult::ResponseInvalid;
        default:
            break;
    }
    // Without a working cancel event the request could neither be stopped
    // nor polled without spinning.
    if (!cancel || !cancel->IsValid() || !request) {
        Log(kName, LogError, "Argument is null.\n");
        return ServiceApiResult::Error;
    }
    const size_t bodyLength = body ? std::strlen(body) : 0;
    int failures = 0;
    while (true) {
        if (!request->Start(method, url.c_str(), headers, headerCount, body, bodyLength)) {
            Log(kName, LogWarning, "https::Https::Start() failed.\n");
            return ServiceApiResult::Error;
        }
        while (!request->IsCompleted()) {
            if (NorvoCore::WaitSignalled(*cancel, kPollSliceMs)) {
                Log(kName, LogDebug, "HTTPS request is cancelled.\n");
                request->Close();
                return ServiceApiResult::Cancelled;
            }
        }
        if (request->IsSucceeded()) break;
        ++failures;
        if (failures >= kMaxAttempts) {
            Log(kName, LogWarning, "HTTPS request is failed.\n");
            return ServiceApiResult::RequestFailed;
        }
        Log(kName, LogDebug, "HTTPS request is failed. Retrying... (%d)\n", failures);
        if (NorvoCore::WaitSignalled(*cancel, kRetryWaitMs)) {
            Log(kName, LogDebug, "Retrying HTTPS request is cancelled. (COM error)\n");
            return ServiceApiResult::Cancelled;
        }
    }

    const uint32_t status = request->GetStatusCode();
    const char* text = request->GetResponse();
    if (!text) text = "";
    if (status == 401 || status < 200 || (status > 299 && status != 503)) {
        if (NorvoLog::LogEnabled(LogWarning)) {
            const std::string shown = ShownBody(text, maskResponse);
            Log(kName, LogWarning, "HTTP status code is %u: %s\n", status, shown.c_str());
        }
        return status == 401 ? ServiceApiResult::Unauthorized : ServiceApiResult::ResponseInvalid;
    }
    auto logResponse = [&] {
        if (!NorvoLog::LogEnabled(LogDebug)) return;
        const std::string shown = ShownBody(text, maskResponse);
        Log(kName, LogDebug, "Response: %s\n", shown.c_str());
    };
    if (status == 503) {
        Log(kName, LogInfo, "Server maintenance is in progress.\n");
        logResponse();
        return ServiceApiResult::Maintenance;
    }
    logResponse();
    if (!out) return ServiceApiResult::Success;
    picojson::value parsed;
    // The parser's text is cut before it quotes the input, which may be a key;
    // a number beyond a double is a malformed answer like any other.
    const std::string error = NorvoAccount::ParseAnswer(text, parsed);
    if (!error.empty()) {
        Log(kName, LogError, "parse error : %s\n", error.c_str());
        return ServiceApiResult::DataInvalid;
    }
    NorvoAccount::WipeJsonStrings(*out);
    out->swap(parsed);
    return ServiceApiResult::Success;
}

}  // namespace

VessaData::~VessaData() {
    SecureClear(clientSecret);
    SecureClear(jwtKey);
}

VessaData& GetVessaData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<VessaData>(slot, MakeVessaDataHolder);
}

uint64_t NowSeconds() { return GetUnixTimeMicroseconds() / 1000000ULL; }

std::unique_ptr<NorvoCore::ZEvent> MakeCancelEvent() { return gEventMaker.load()(); }

void SetCancelEventMakerForTest(EventMaker maker) { gEventMaker.store(maker ? maker : &MakeRealEvent); }

bool SetServiceClientParam(const char* clientId, const char* clientSecret) {
    constexpr const char* kName = "SetServiceClientParam";
    try {
        if (!clientId || !clientSecret) {
            Log(kName, LogError, "Argument is null.\n");
            return false;
        }
        if (!*clientId || !*clientSecret) {
            Log(kName, LogError, "Argument is empty.\n");
            return false;
        }
        VessaData& data = GetVessaData();
        NorvoCore::ZMutex::ScopedLock guard(data.lock);
        SecureClear(data.jwtKey);
        SecureClear(data.clientSecret);
        data.clientId.assign(clientId);
        data.clientSecret.assign(clientSecret);
        ++data.generation;
        return true;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsServiceClientParamAvailable() {
    VessaData& data = GetVessaData();
    NorvoCore::ZMutex::ScopedLock guard(data.lock);
    return !data.clientId.empty() && !data.clientSecret.empty();
}

bool CanStartServiceWorker(const char* logName) {
    if (!NorvoUpload::UploadInitialized.load()) {
        Log(logName, LogError, "Initialize() is not succeeded.\n");
        return false;
    }
    if (!IsServiceClientParamAvailable()) {
        Log(logName, LogError, "SetServiceClientParam() is not succeeded.\n");
        return false;
    }
    return true;
}

std::string CrmIdForServiceWorker(const char* logName) {
    std::string crmId = NorvoAccount::CopyDruxAccountID();
    if (crmId.empty()) Log(logName, LogError, "CRM ID is not available.\n");
    return crmId;
}

void ShutdownServiceClient() {
    try {
        VessaData& data = GetVessaData();
        NorvoCore::ZMutex::ScopedLock guard(data.lock);
        SecureClear(data.jwtKey);
        ++data.generation;
    } catch (...) {
        Log("ShutdownServiceClient", LogError, "Exception occurred.\n");
    }
}

std::string SelectSignatureKey(int devMode) {
    switch (devMode) {
        case 0: return NorvoConfig::Get(Id::svc_signature_key_0);
        case 1: return NorvoConfig::Get(Id::svc_signature_key_1);
        case 2: return NorvoConfig::Get(Id::svc_signature_key_2);
        default: return std::string();
    }
}

HttpHeader MakeXDASignatureHeader(uint64_t unixSeconds) {
    std::string key;
    try {
        key = SelectSignatureKey(NorvoAccount::GetAccountState().AccountDevMode);
        std::string value = NorvoAccount::MakeXDASignatureHeaderValue(key, unixSeconds);
        SecureClear(key);
        // An empty value would go out as an unsigned request: the callers
        // get their failure instead.
        if (value.empty()) return HttpHeader(std::string(), std::string());
        return HttpHeader(std::string("x-da-signature"), std::move(value));
    } catch (...) {
        SecureClear(key);
        Log("MakeXDASignatureHeader", LogError, "Exception occurred.\n");
        return HttpHeader(std::string(), std::string());
    }
}

std::string MakeApiBaseUrl() {
    try {
        const std::string label = NorvoConfig::Get(Id::svc_label);
        return NorvoAccount::MakeApiBaseUrl(label.c_str());
    } catch (...) {
        Log("MakeApiBaseUrl", LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::string MakeJWT(const std::string& key, const char* crmId, uint64_t unixSeconds) {
    constexpr const char* kName = "MakeJWT";
    try {
        if (key.empty()) {
            Log(kName, LogError, "Argument is empty.\n");
            return std::string();
        }
        std::string subject = (crmId && *crmId) ? std::string(crmId) : NorvoAccount::CopyDruxAccountID();
        if (subject.empty()) {
            Log(kName, LogError, "CRM ID is not available.\n");
            return std::string();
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
        const std::string audience = MakeApiBaseUrl();
        if (audience.empty()) {
            Log(kName, LogError, "Vessa::MakeApiBaseUrl() failed.\n");
            return std::string();
        }
        if (unixSeconds == 0) unixSeconds = NowSeconds();
        const std::string payload =
            MakeServiceJwtPayloadText(audience, unixSeconds, NorvoConfig::Get(Id::svc_jwt_issuer),
                                      PlatformLabel(values->platform), subject, values->project);
        return NorvoAccount::SignJwt(kName, NorvoConfig::Get(Id::svc_jwt_header), payload, key);
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::vector<HttpHeader> MakeServiceApiCommonHeaders(const std::string& jwtKey, const char* crmId) {
    constexpr const char* kName = "MakeServiceApiCommonHeaders";
    std::string jwt;
    try {
        // One second for both, so that the JWT's iat and the signature's t agree.
        const uint64_t now = NowSeconds();
        jwt = MakeJWT(jwtKey, crmId, now);
        if (jwt.empty()) {
            Log(kName, LogError, "MakeJWT() failed.\n");
            return {};
        }
        HttpHeader signature = MakeXDASignatureHeader(now);
        if (signature.name.empty()) {
            SecureClear(jwt);
            Log(kName, LogError, "MakeXDASignatureHeader() failed.\n");
            return {};
        }
        std::vector<HttpHeader> headers;
        headers.reserve(4);
        headers.emplace_back("Content-Type", "application/json");
        headers.push_back(NorvoAccount::MakeAuthorizationHeader("Bearer ", jwt));
        SecureClear(jwt);
        headers.push_back(std::move(signature));
        headers.push_back(NorvoAccount::MakeUserAgentHeader());
        return headers;
    } catch (...) {
        SecureClear(jwt);
        Log(kName, LogError, "Exception occurred.\n");
        return {};
    }
}

ServiceApiResult CallApiCommon(picojson::value* out, NorvoCore::ZEvent* cancel, https::Https* request, int method,
                               const std::string& url, const HttpHeader* headers, size_t headerCount,
                               const char* body, bool maskResponse) {
    try {
        return CallApiCommonImpl(out, cancel, request, method, url, headers, headerCount, body, maskResponse);
    } catch (...) {
        Log("CallApiCommon", LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult CallJWTKeyApi(std::string& key, NorvoCore::ZEvent* cancel, https::Https* request) {
    constexpr const char* kName = "CallJWTKeyApi";
    std::string clientId;
    std::string clientSecret;
    std::string credentials;
    std::string basic;
    std::string signatureKey;
    std::string macKey;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> given;
    auto wipe = [&] {
        SecureClear(clientSecret);
        SecureClear(credentials);
        SecureClear(basic);
        SecureClear(signatureKey);
        SecureClear(macKey);
        SecureClear(expected);
        SecureClear(given);
    };
    try {
        VessaData& data = GetVessaData();
        uint64_t generation = 0;
        // The lock is held only to read and store: a key request of another
        // worker is waited for on this worker's own cancel event, so that the
        // host's calls and a cancel never wait for a network exchange.
        for (;;) {
            {
                NorvoCore::ZMutex::ScopedLock guard(data.lock);
                if (!data.jwtKey.empty()) {
                    SecureClear(key);
                    key = data.jwtKey;
                    return ServiceApiResult::Success;
                }
                if (NorvoLog::GetGlobalValues()->project.empty()) {
                    Log(kName, LogError, "SetAppInformations() is not succeeded.\n");
                    return ServiceApiResult::Error;
                }
                if (data.clientId.empty() || data.clientSecret.empty()) {
                    Log(kName, LogError, "SetServiceClientParam() is not succeeded.\n");
                    return ServiceApiResult::Error;
                }
                if (!data.keyRequestInFlight) {
                    data.keyRequestInFlight = true;
                    clientId = data.clientId;
                    clientSecret = data.clientSecret;
                    generation = data.generation;
                    break;
                }
            }
            if (!cancel || !cancel->IsValid()) {
                Log(kName, LogError, "Argument is null.\n");
                return ServiceApiResult::Error;
            }
            if (NorvoCore::WaitSignalled(*cancel, kPollSliceMs)) {
                Log(kName, LogInfo, "Waiting for the JWT key is cancelled.\n");
                return ServiceApiResult::Cancelled;
            }
        }
        struct InFlight {
            VessaData& data;
            ~InFlight() {
                NorvoCore::ZMutex::ScopedLock guard(data.lock);
                data.keyRequestInFlight = false;
            }
        } inFlight{data};

        const std::string& project = NorvoLog::GetGlobalValues()->project;
        const std::string base = MakeApiBaseUrl();
        if (base.empty()) {
            wipe();
            Log(kName, LogError, "Vessa::MakeApiBaseUrl() failed.\n");
            return ServiceApiResult::Error;
        }
        const std::string url = base + NorvoConfig::Get(Id::svc_jwt_key_path) + project;

        credentials.reserve(clientId.size() + 1 + clientSecret.size());
        credentials += clientId;
        credentials += ':';
        credentials += clientSecret;
        basic = EncodeBase64(credentials.data(), credentials.size(), false);
        HttpHeader headers[] = {
            HttpHeader("Content-Type", "application/json"),
            NorvoAccount::MakeAuthorizationHeader("Basic ", basic),
            MakeXDASignatureHeader(0),
            NorvoAccount::MakeUserAgentHeader(),
        };
        NorvoAccount::RequestScratch scratch(headers, 4);
        if (headers[2].name.empty()) {
            wipe();
            Log(kName, LogError, "MakeXDASignatureHeader() failed.\n");
            return ServiceApiResult::Error;
        }

        const ServiceApiResult result =
            CallApiCommon(&scratch.answer, cancel, request, https::Https::Get, url, headers, 4, nullptr, true);
        if (result != ServiceApiResult::Success) {
            wipe();
            if (result == ServiceApiResult::Cancelled) {
                Log(kName, LogInfo, "Vessa::CallApiCommon() cancelled.\n");
            } else {
                Log(kName, LogWarning, "Vessa::CallApiCommon() returns %d.\n", static_cast<int>(result));
            }
            return result;
        }
        std::string* answerKey = NorvoAccount::GetJsonObjectValue<std::string>(scratch.answer, "key");
        // An empty key would be taken as "no key" and fail every JWT after it.
        if (!answerKey || answerKey->empty()) {
            wipe();
            Log(kName, LogError, "key is invalid.\n");
            return ServiceApiResult::DataInvalid;
        }
        std::string* hash = NorvoAccount::GetJsonObjectValue<std::string>(scratch.answer, "hash");
        if (!hash) {
            wipe();
            Log(kName, LogError, "hash is invalid.\n");
            return ServiceApiResult::DataInvalid;
        }
        if (hash->size() != 128) {
            wipe();
            Log(kName, LogError, "hash is invalid format.\n");
            return ServiceApiResult::DataInvalid;
        }
        signatureKey = SelectSignatureKey(NorvoAccount::GetAccountState().AccountDevMode);
        macKey.reserve(project.size() + 1 + signatureKey.size());
        macKey += project;
        macKey += '.';
        macKey += signatureKey;
        expected = Signature::MakeHmacSha2(answerKey->data(), answerKey->size(), macKey.data(),
                                           static_cast<uint32_t>(macKey.size()));
        given = ConvertFromHexString(*hash);
        // Two empty results (a failed MAC, a hash that is not hex) must not
        // count as a match.
        const bool match = !signatureKey.empty() && expected.size() == 64 && given.size() == 64 && expected == given;
        wipe();
        if (!match) {
            Log(kName, LogError, "hash is unmatched.\n");
            return ServiceApiResult::DataInvalid;
        }
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock);
            // Parameters set while the request ran make this key another
            // client's: it serves this run but is not kept.
            if (data.generation == generation) {
                SecureClear(data.jwtKey);
                data.jwtKey = *answerKey;
            }
        }
        SecureClear(key);
        key = *answerKey;
        return ServiceApiResult::Success;
    } catch (...) {
        wipe();
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

}  // namespace Vessa

#pragma once
// The service client core that the reward client and the external-link check
// share: the client parameters and the cached JWT key, the service's address,
// signature and JWT, its common headers, its request routine and the JWT-key
// request.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/https/https.h"
#include "core/zsync.h"
#include "services/service_text.h"

namespace Vessa {

struct VessaData {
    VessaData() = default;
    ~VessaData();  // wipes the secret and the key
    VessaData(const VessaData&) = delete;
    VessaData& operator=(const VessaData&) = delete;

    std::string clientId;
    std::string clientSecret;
    std::string jwtKey;  // empty: none
    NorvoCore::ZMutex lock;  // guards everything above and below; never held across a request

    // One JWT-key request at a time: the worker that makes it sets the flag;
    // the others wait on their own cancel events until it is down.
    bool keyRequestInFlight = false;
    // Raised whenever the cached key is dropped: a key whose request began
    // under an older generation belongs to parameters that are gone.
    uint64_t generation = 0;
};

VessaData& GetVessaData();

// Both texts must be non-empty. Drops the cached key. Never waits for a request.
bool SetServiceClientParam(const char* clientId, const char* clientSecret);
// Both parameters set (read under the lock).
bool IsServiceClientParamAvailable();
// The first checks of every worker start, each refusal logged under
// `logName`: the library initialized, the client parameters set.
bool CanStartServiceWorker(const char* logName);
// The player's CRM ID for a worker start; empty (logged) when there is none.
std::string CrmIdForServiceWorker(const char* logName);
// Drops the cached key: it belongs to the project of the logging session
// that ends (called by the logging shutdown after the workers are finished).
void ShutdownServiceClient();

// The service's signature key of a server environment (0 to 2); empty for
// any other. A key: the caller wipes it.
std::string SelectSignatureKey(int devMode);
// "x-da-signature" for the current environment; name and value both empty
// when the value cannot be made, so that no unsigned request goes out.
HttpHeader MakeXDASignatureHeader(uint64_t unixSeconds);

std::string MakeApiBaseUrl();
// The service JWT for the CRM ID (null or empty: the account's), signed with
// `key`; seconds 0 = now. Empty on failure.
std::string MakeJWT(const std::string& key, const char* crmId, uint64_t unixSeconds);
// Content-Type, Authorization (Bearer JWT), x-da-signature, User-Agent; empty
// on failure. The Authorization value holds the JWT: wipe it after the request.
std::vector<HttpHeader> MakeServiceApiCommonHeaders(const std::string& jwtKey, const char* crmId);

// One service request, polled in 16 ms slices while watching `cancel`; up to
// three attempts 100 ms apart while no answer comes. `out` null: the body is
// not read. maskResponse: the answer carries a secret and is logged by its
// length only.
ServiceApiResult CallApiCommon(picojson::value* out, NorvoCore::ZEvent* cancel, https::Https* request, int method,
                               const std::string& url, const HttpHeader* headers, size_t headerCount,
                               const char* body, bool maskResponse = false);

// The cached JWT key, or a new one from the service after its hash check.
ServiceApiResult CallJWTKeyApi(std::string& key, NorvoCore::ZEvent* cancel, https::Https* request);

// The cancel event of a worker start. Tests replace the maker to see a start
// whose event could not be made.
using EventMaker = std::unique_ptr<NorvoCore::ZEvent> (*)();
std::unique_ptr<NorvoCore::ZEvent> MakeCancelEvent();
void SetCancelEventMakerForTest(EventMaker maker);

// Unix time in whole seconds.
uint64_t NowSeconds();

}  // namespace Vessa

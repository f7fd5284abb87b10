#pragma once
// The account service as the account client sees it: the addresses of its
// endpoints, the request signature, the account JWT and the one request
// routine that every account request goes through.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "account/account_data.h"
#include "core/https/https.h"
#include "core/zsync.h"

namespace NorvoAccount {

enum class AccountApi : int32_t {
    InfoIdFirst = 0,
    InfoId = 1,
    JWTKey = 2,
    InfoIdFirstSigned = 3,
    InfoIdSigned = 4,
    AuthInfo = 5,
    RegisterDevice = 6,
    VerifyDevice = 7,
    Logout = 8,
    MailLoginInfo = 9,
    Token = 10,
};

enum class ApiResult : int32_t {
    Success = 0,
    Pending = 1,
    Cancelled = 2,
    FailAuth = 3,
    Banned = 4,
    Fail = 5,
    FailCom = 6,
    HttpError = 7,
    FailFormat = 8,
};

// Addressing. Each gives an empty text on failure, after logging why.
std::string GetApiSubDomain(AccountApi api);
std::string MakeApiBaseUrl(const char* label);
std::string MakeApiAudienceUrl();
std::string MakeApiEndpoint(AccountApi api);
bool IsUserDependentApi(AccountApi api);

// The signature key of a server environment (0 to 2); empty for any other.
// A key: the caller wipes it.
std::string SelectSignatureKey(int devMode);
// "t=<seconds>,v1=<HMAC-SHA512 hex of "<seconds>.<project>">"; seconds 0 = now.
std::string MakeXDASignatureHeaderValue(const std::string& key, uint64_t unixSeconds);
// "x-da-signature" with the value for the current environment. Name and value
// are both empty when the value cannot be made, so that no unsigned request
// goes out.
HttpHeader MakeXDASignatureHeader(uint64_t unixSeconds);

DruxAccountStatus ConvertToDruxAccountStatus(ApiResult result);

// The account JWT: kind 1 is a client token, any other kind a user token for
// the player `id`. An empty key signs with the environment's default key;
// iat 0 = now. Empty on failure.
std::string MakeJWT(int kind, const std::string& key, const char* id, uint64_t iat);
std::string SelectDefaultJwtKey(int devMode);
// The JWS compact form of a payload under a key: the header segment as it
// stands, the payload and the HMAC-SHA512 signature in base64url. Empty
// (after "Signature::MakeHmacSha2() failed." under `logName`) on failure;
// the debug line carries the token masked.
std::string SignJwt(const char* logName, const std::string& headerSegment, const std::string& payload,
                    const std::string& key);

// One POST to an account endpoint, polled in slices while watching `cancel`,
// with the retries of transport failures and of one 429 answer. A status
// outside 200..299 is HttpError when failOnHttpError is set; otherwise a JSON
// object answer to any status is Success and the caller reads the status.
// `out` is written on Success only: the answer's "data" object on a 2xx
// answer that has one, else the whole answer.
ApiResult CallApiCommon(picojson::value& out, bool failOnHttpError, NorvoCore::ZEvent* cancel, https::Https* request,
                        AccountApi api, const HttpHeader* headers, size_t headerCount, const char* body);
ApiResult CallApiCommon(picojson::value& out, NorvoCore::ZEvent* cancel, https::Https* request, AccountApi api,
                        const std::vector<HttpHeader>& headers);

// One member of a JSON object, or null (logged unless an optional member is
// absent). The pointer is into `root` and lives as long as it does.
template <class T>
T* GetJsonObjectValue(picojson::value& root, const std::string& key, bool optional);
template <>
std::string* GetJsonObjectValue<std::string>(picojson::value& root, const std::string& key, bool optional);
template <>
double* GetJsonObjectValue<double>(picojson::value& root, const std::string& key, bool optional);

// The "User-Agent" header every account request carries.
HttpHeader MakeUserAgentHeader();
// An "Authorization" header of the given scheme ("Bearer ", "Basic "); the
// value holds a secret: wipe it after the request.
HttpHeader MakeAuthorizationHeader(const char* scheme, const std::string& credential);
// Wipes the values of request headers that carried credentials.
void WipeHeaders(HttpHeader* headers, size_t count);

// A request's headers and its parsed answer, wiped on every way out.
struct RequestScratch {
    RequestScratch(HttpHeader* h, size_t n) : headers(h), count(n) {}
    ~RequestScratch();
    RequestScratch(const RequestScratch&) = delete;
    RequestScratch& operator=(const RequestScratch&) = delete;
    HttpHeader* headers;
    size_t count;
    picojson::value answer;
};

}  // namespace NorvoAccount

#pragma once
// Every request of the account client: the JWT key, the link status and the
// game client's login parameters; the OAuth device authorization and the
// token grants; device registration, verification and logout. Each runs on
// the calling worker thread with that thread's cancel event and request
// object, and returns when the exchange has ended.
#include <cstdint>
#include <string>

#include "account/account_api.h"

namespace NorvoAccount {

// The game client's login parameters.
struct AuthInfo {
    std::string deviceClientId;
    std::string passwordClientId;
    uint32_t intervalMs = 0;

    AuthInfo() = default;
    AuthInfo(const AuthInfo&) = default;
    AuthInfo& operator=(const AuthInfo&) = default;
    ~AuthInfo() { Clear(); }
    void Clear();
};

// A link-status answer: the link address (first poll, not linked) or the CRM
// ID (linked), and the account type when linked.
struct InfoIdResult {
    std::string value;
    std::string accountType;

    InfoIdResult() = default;
    InfoIdResult(const InfoIdResult&) = default;
    InfoIdResult& operator=(const InfoIdResult&) = default;
    ~InfoIdResult() { Clear(); }
    void Clear();
};

// The device-authorization answer. Times are ticks of GetClockIncludingSuspend.
struct MailLoginInfo {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUriComplete;
    int64_t expiry = 0;
    uint32_t intervalMs = 0;

    MailLoginInfo() = default;
    MailLoginInfo(const MailLoginInfo&) = default;
    MailLoginInfo& operator=(const MailLoginInfo&) = default;
    ~MailLoginInfo() { Clear(); }
    void Clear();
};

// The tokens of a successful grant.
struct TokenInfo {
    std::string refreshToken;
    std::string accessToken;
    int64_t expiry = 0;

    TokenInfo() = default;
    TokenInfo(const TokenInfo&) = default;
    TokenInfo& operator=(const TokenInfo&) = default;
    ~TokenInfo() { Clear(); }
    void Clear();
};

// The error answer of the token endpoint.
struct TokenErrorInfo {
    std::string error;
    std::string errorDescription;
    std::string mfaToken;

    TokenErrorInfo() = default;
    TokenErrorInfo(const TokenErrorInfo&) = default;
    TokenErrorInfo& operator=(const TokenErrorInfo&) = default;
    ~TokenErrorInfo() { Clear(); }
    void Clear();
};

// JWT key, link status, login parameters.
ApiResult CallJWTKeyApi(NorvoCore::ZEvent* cancel, https::Https* request, std::string& key);
DruxAccountStatus CallInfoIdApi(bool firstPoll, NorvoCore::ZEvent* cancel, https::Https* request,
                                const std::string& jwtKey, InfoIdResult& result);
ApiResult CallAuthInfoApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& jwtKey, AuthInfo& info);

// OAuth: device authorization and the token grants.
ApiResult CallMailLoginInfoApi(NorvoCore::ZEvent* cancel, https::Https* request, const AuthInfo& authInfo,
                               MailLoginInfo& info);
ApiResult CallTokenApiCommon(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& body, bool fullReset,
                             TokenInfo& tokens, TokenErrorInfo& error);
bool MakeMailLoginTokenApiBody(const std::string& clientId, const std::string& deviceCode, std::string& body);
ApiResult CallMailLoginTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& body,
                                TokenInfo& tokens, bool* expired);
ApiResult CallPasswordLoginTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                    const std::string& userName, const std::string& password, TokenInfo& tokens,
                                    std::string& mfaToken);
ApiResult CallPasswordLoginOTPTokenApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                       const std::string& mfaToken, const std::string& oneTimePassword,
                                       TokenInfo& tokens);
ApiResult CallAccessTokenRefreshApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& clientId,
                                    TokenInfo& tokens);

// Device registration and verification, logout.
ApiResult CallRegisterDeviceApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken,
                                const std::string& deviceId, const std::string& deviceName,
                                const std::string& deviceOs, bool byMail);
std::string MakeVerifyDeviceApiBody(const std::string& deviceId);
ApiResult CallVerifyDeviceApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken,
                              const std::string& body);
ApiResult CallLogoutApi(NorvoCore::ZEvent* cancel, https::Https* request, const std::string& accessToken);

// The log line of a request function whose exchange did not end in Success.
void LogCallApiCommonFailure(const char* function, const char* callee, ApiResult result);
// "HTTP status code is %u<tag>: %s" with the answer masked.
void LogHttpStatus(const char* function, int level, const char* tag, https::Https* request);

}  // namespace NorvoAccount

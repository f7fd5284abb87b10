#pragma once
// The login work: the run record of one login, the login thread
// "DALoginThread" with its mail-login polling, the password and automatic
// sub-sequences, the token refresh and the login's link check, and the host's
// operations on the login (starts, inputs, verdict, credentials).
#include <cstdint>
#include <functional>
#include <string>

#include "account/account_api.h"
#include "account/account_requests.h"

namespace NorvoAccount {

// --- The run record ---

// Sets LoginStatus under the account lock through the run's record.
using LoginStatusSetter = std::function<void(LoginStatus)>;

struct LoginStatusHolder {
    LoginStatusHolder() = default;
    // Publishes the end of the run, on every path.
    ~LoginStatusHolder();
    LoginStatusHolder(const LoginStatusHolder&) = delete;
    LoginStatusHolder& operator=(const LoginStatusHolder&) = delete;

    int32_t finalStatus = static_cast<int32_t>(LoginStatus::Cancelled);
    bool mailLoginActive = false;
    int32_t mailTokenResult = static_cast<int32_t>(ApiResult::Pending);
    int32_t passwordLoginFinal = static_cast<int32_t>(PasswordLoginStatus::Cancelled);
    int32_t autoLoginFinal = static_cast<int32_t>(AutoLoginStatus::Cancelled);
    std::string jwtKey;
    std::string mailTokenBodies[2];
    std::string mfaToken;
};

void SetLoginStatusInLock(LoginStatusHolder& record, LoginStatus status);
void SetLoginStatusDeviceVerifyWait(LoginStatusHolder& record);
void FinishMailLoginInLock(LoginStatusHolder& record);
void ConvertToMailLoginResult(LoginStatusHolder& record);
void FinishLoginSubSeqInLock(LoginStatusHolder& record);
void FinishLoginSubSeq(LoginStatusHolder& record);
// 0 for the results whose login status the caller chooses.
int32_t ConvertToLoginStatus(ApiResult result);

// --- Token refresh, link check, the host's NotUse ---

bool PerformAccessTokenRefreshApiCommon(https::Https* request, NorvoCore::ZEvent* cancel, ApiResult& result,
                                        TokenInfo& tokens, const std::function<bool()>& stateCheckerInLock,
                                        const std::function<void()>& unavailableInLock);
bool PerformAccessTokenRefresh(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                               TokenInfo& tokens, int32_t& finalStatus);
bool EnsureAccessTokenFresh(LoginStatusHolder& record, https::Https* request, const LoginStatusSetter& setter,
                            TokenInfo& tokens, uint32_t marginSeconds);
int32_t PerformLoginLinkChecking(https::Https* request, const std::string& jwtKey, bool quiet);
bool CheckLoginAppResultNotUse(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                               int32_t& finalStatus);

// --- Mail-login polling ---

// False: the login must end (the final status is set). True with
// mailTokenResult 0: the tokens are in `tokens`.
bool PollMailLogin(https::Https* request, const std::string& jwtKey, const LoginStatusSetter& setter,
                   const AuthInfo& authInfo, MailLoginInfo& info, std::string (&bodies)[2], TokenInfo& tokens,
                   ApiResult& lastResult, int32_t& mailTokenResult, LoginStatusHolder& record);

// --- Sub-sequences ---

bool CanStartLoginSubSeqInLock(LoginSubSeqKind kind, bool verbose);
bool StartLoginSubSeq(LoginSubSeqKind kind, const std::function<bool()>& preCheckInLock,
                      const std::function<void()>& startActionInLock);
void CancelLoginSubSeq(LoginSubSeqKind kind);
bool PerformPasswordLogin(https::Https* request, const std::string& passwordClientId, std::string& mfaToken,
                          TokenInfo& tokens, int32_t& passwordLoginFinal);
bool PerformAutoLogin(https::Https* request, TokenInfo& tokens, int32_t& autoLoginFinal);

// --- The thread ---

void LoginDruxAccountThread(void* prepareEvent);
// False once the body of the login thread has returned (and before one is
// started): nothing publishes the end of a sub-sequence any more.
bool LoginThreadMayPublish();
// True on the login thread itself: there a host callback must not wait for
// that thread, and the operations that would free what it uses refuse.
bool IsOnLoginThread();
// Logs the refusal of an operation that frees what the login or logout
// thread or the host's own frame may be using, when called on one of them.
bool RefusedOnAccountThread(const char* operation);

// --- The host's operations ---

bool StorePasswordLoginInputs(const char* mail, const char* password);
bool SetPasswordLoginOTP(const char* oneTimePassword);
bool SetLoginRefreshToken(const char* token);
bool NotifyLoginAppResult(int32_t result);
bool LoadLoginCredentials();
bool SaveLoginCredentials();
bool DeleteSavedLoginCredentials();

// Makes the events of the next login starts fail from the given one on
// (1 = the first of a start; 0 = none fails). Tests only.
void SetLoginEventFaultForTest(int failFrom);

}  // namespace NorvoAccount

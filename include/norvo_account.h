#pragma once
// Account family: the auth-initialization sequence that the game drives once
// a frame, and the account link and login client.
#include "norvo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Told the link address once, while the link waits for the player.
typedef void (*AuthSeqUriCallback)(const char* uri);
// Told the account identifier on the frame the account is linked.
typedef void (*AuthSeqCrmIdCallback)(const char* crmId);

#ifdef __cplusplus
}
#endif

// phase: 0 no account step, 1 link the account, 2 log in.
NORVO_API bool Norvo_PreInitializeAuthSeq(int32_t phase);
// -1 nothing to do, 0 call again next frame, 1 done, any other value the
// failure code of the sequence (which has then already ended).
NORVO_API int32_t Norvo_LoopInitializeAuthSeq(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback);
NORVO_API void Norvo_PostInitializeAuthSeq(void);

// Settings, refused once the library is initialized (UseDruxAccountOnWindows
// only while the auth-initialization sequence is prepared or running).
NORVO_API bool Norvo_SetDruxAccountClientParam(const char* clientId, const char* clientSecret);
// 0 or 1; accepted and changes nothing.
NORVO_API bool Norvo_SetDruxAccountLinkTarget(int32_t target);
// Server environment of the account client, 0 to 2.
NORVO_API void Norvo_SetDruxAccountDevMode(int32_t mode);
// Both environments, 0 to 2 each: the telemetry's access endpoint and the account client.
NORVO_API void Norvo_SetDevMode(int32_t accessEndpointMode, int32_t accountMode);
NORVO_API void Norvo_SetLoginDevice(const char* deviceIdSource, const char* deviceName, const char* deviceOsName);
// Phase 1 of the auth-initialization sequence runs only after this with true.
NORVO_API void Norvo_UseDruxAccountOnWindows(NorvoBool use);
// A test switch of the account requests: 0 off, 1 banned, 2 request failed, 3 response invalid.
NORVO_API void Norvo_SetDummyDruxAccountStatus(int32_t status);
// "WIN".
NORVO_API const char* Norvo_GetPlatformString(void);

// Account link.
// The account ID, else the CRM ID while linked, else null. Valid until the
// next call after the value changed.
NORVO_API const char* Norvo_GetDruxAccountID(void);
NORVO_API bool Norvo_ResetDruxAccountID(void);
// 1 or 2 while linked, else 0.
NORVO_API int32_t Norvo_GetDruxAccountType(void);
// The link waits for the player (not linked, address known).
NORVO_API bool Norvo_IsDruxAccountLinkPending(void);
// Asks the waiting link for one more check.
NORVO_API bool Norvo_CheckDruxAccountLinkStatus(void);
// A check was asked for and the link still waits.
NORVO_API bool Norvo_IsDruxAccountLinkStatusChecking(void);
// The next loop call of the auth-initialization sequence ends it with 1.
NORVO_API void Norvo_ChangeInitializeAuthSeqPhaseTo0(void);

// --- Login: the login sequence, its password and automatic logins, tokens and
// saved credentials. Status callbacks may run on a worker thread of the library.

// Told when the device code's user code and address were renewed. Set before a
// login starts; its presence then turns the device-code ("mail") login on.
typedef void (*MailLoginRefreshCallback)(void);
typedef void (*LoginStatusCallback)(int32_t status);
typedef void (*PasswordLoginStatusCallback)(int32_t status);
typedef void (*AutoLoginStatusCallback)(int32_t status);

NORVO_API void Norvo_SetMailLoginRefreshCallback(MailLoginRefreshCallback callback);
// Lower bound of the login's polling periods in milliseconds; negative is 0.
NORVO_API void Norvo_SetLoginPollingMinInterval(int32_t milliseconds);
NORVO_API void Norvo_SetLoginStatusCallback(LoginStatusCallback callback);
NORVO_API void Norvo_SetPasswordLoginStatusCallback(PasswordLoginStatusCallback callback);
NORVO_API void Norvo_SetAutoLoginStatusCallback(AutoLoginStatusCallback callback);

NORVO_API bool Norvo_CanStartLoginSequence(NorvoBool forAuthSeq);
NORVO_API bool Norvo_StartLoginSequence(void);
NORVO_API void Norvo_FinishLoginSequence(void);
NORVO_API int32_t Norvo_GetLoginStatus(void);
NORVO_API bool Norvo_IsLoginSequencePending(void);
NORVO_API bool Norvo_IsLoginAuthWaitComFailing(void);
NORVO_API const char* Norvo_GetMailLoginURI(void);
NORVO_API const char* Norvo_GetMailLoginUserCode(void);
NORVO_API int32_t Norvo_GetLastMailLoginResult(void);
// 0 success, 1 not used, 2 fail.
NORVO_API bool Norvo_NotifyLoginAppResult(int32_t result);

NORVO_API bool Norvo_CanStartPasswordLogin(void);
NORVO_API bool Norvo_StartPasswordLogin(const char* mail, const char* password);
NORVO_API bool Norvo_SetPasswordLoginOTP(const char* oneTimePassword);
NORVO_API void Norvo_CancelPasswordLogin(void);
NORVO_API int32_t Norvo_GetPasswordLoginStatus(void);
NORVO_API bool Norvo_CanStartAutoLogin(void);
NORVO_API bool Norvo_StartAutoLogin(void);
NORVO_API void Norvo_CancelAutoLogin(void);
NORVO_API int32_t Norvo_GetAutoLoginStatus(void);

// Only while the login waits for the host's verdict; -1 when there is none.
NORVO_API const char* Norvo_GetLoginAccessToken(void);
NORVO_API int32_t Norvo_GetLoginAccessTokenExpireSeconds(void);
NORVO_API const char* Norvo_GetLoginRefreshToken(void);
NORVO_API bool Norvo_SetLoginRefreshToken(const char* refreshToken);
NORVO_API const char* Norvo_GetLoginTokenClientID(void);
NORVO_API bool Norvo_SaveLoginCredentials(void);
NORVO_API bool Norvo_DeleteSavedLoginCredentials(void);
NORVO_API bool Norvo_LoadLoginCredentials(void);

// --- Logout ---
// Ends the player's login at the account service with the cached credentials
// and forgets them once the service confirmed it. The status callback is told
// 1 (running), then one final value: 2 succeeded, 3 already logged out,
// 4 cancelled, 5 banned, 6 fail, 7 communication failure, 8 HTTP error,
// 9 invalid answer. It may run on the library's worker thread.

typedef void (*LogoutStatusCallback)(int32_t status);

NORVO_API void Norvo_SetLogoutStatusCallback(LogoutStatusCallback callback);
NORVO_API bool Norvo_CanStartLogoutSequence(void);
NORVO_API bool Norvo_StartLogoutSequence(void);
NORVO_API void Norvo_FinishLogoutSequence(void);
NORVO_API int32_t Norvo_GetLogoutStatus(void);

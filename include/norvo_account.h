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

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

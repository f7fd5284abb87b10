#pragma once
// Service family: the reward and external-link services. Each start runs one
// background request that the game polls with its Wait export once a frame.
#include "norvo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Filled by Norvo_GetGeneralRewards_At: 16 bytes with natural alignment, of
// which only the first 16 (all fields) are written. The ID points into the
// published list: valid until the next fetch start or the next successful
// fetch's publication.
typedef struct GeneralRewardInfo {
    const char* incentiveId;
    uint32_t incentiveType;  // 0 to 3 for the known types 1 to 4, 4 unknown
    uint32_t rewardStatus;   // 0 to 3
} GeneralRewardInfo;

// Filled by Norvo_GetTwitchRewards_Drops_At: only the first 12 bytes are
// written; the last 4 (padding) stay as the game passed them.
typedef struct TwitchDropInfo {
    const char* benefitId;
    uint32_t rewardStatus;  // 0 to 3
} TwitchDropInfo;

#ifdef __cplusplus
}
#endif

// Accepted at any time; drops the cached JWT key.
NORVO_API bool Norvo_SetServiceClientParam(const char* clientId, const char* clientSecret);

NORVO_API bool Norvo_StartExternalLinkCheckApi(void);
NORVO_API bool Norvo_WaitExternalLinkApi(void);
NORVO_API bool Norvo_CancelExternalLinkApi(void);
NORVO_API int32_t Norvo_GetExternalLinkCheckApiResult(void);
// 2 linked, 1 not linked, 0 unknown service or no successful check.
NORVO_API int32_t Norvo_GetExternalLinkStatus(const char* serviceId);

NORVO_API bool Norvo_StartRewardFetchApi(void);
NORVO_API bool Norvo_StartRewardSubmitApi(void);
NORVO_API bool Norvo_WaitRewardApi(void);
NORVO_API bool Norvo_CancelRewardApi(void);
NORVO_API int32_t Norvo_GetRewardFetchApiResult(void);
NORVO_API int32_t Norvo_GetRewardSubmitApiResult(void);
NORVO_API uint32_t Norvo_GetTwitchRewardAuthResult(void);
NORVO_API uint32_t Norvo_GetRewardsUpdateCount(void);

NORVO_API int64_t Norvo_GetGeneralRewards_Size(void);
NORVO_API void Norvo_GetGeneralRewards_At(int32_t index, GeneralRewardInfo* info);
NORVO_API int64_t Norvo_GetTwitchRewards_Size(void);
NORVO_API const char* Norvo_GetTwitchRewards_IncentiveID(int32_t index);
NORVO_API int64_t Norvo_GetTwitchRewards_Drops_Size(int32_t incentiveIndex);
NORVO_API void Norvo_GetTwitchRewards_Drops_At(int32_t incentiveIndex, int32_t dropIndex, TwitchDropInfo* info);

NORVO_API bool Norvo_AddGrantedGeneralReward(const char* incentiveId);
NORVO_API bool Norvo_AddGrantedTwitchReward(const char* benefitId);

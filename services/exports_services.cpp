// The service family's exports. Each is thin: it forwards, and no exception
// leaves it. The list readers take no lock and log nothing: the game calls
// them from its one frame thread, and a worker never writes the published list.
#include "include/norvo_services.h"

#include "core/export_guard.h"
#include "services/external_link.h"
#include "services/reward_client.h"
#include "services/vessa.h"

namespace {

using RewardClient::GetRewardData;
using RewardClient::GetRewardState;
using RewardClient::RewardApi;

// The published list.
const RewardClient::RewardList& Published() { return GetRewardData().rewards; }

bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

template <class T, class F>
T Forward(const char* name, T neutral, F&& body) {
    T result = neutral;
    Guarded(name, [&] { result = body(); });
    return result;
}

}  // namespace

bool Norvo_SetServiceClientParam(const char* clientId, const char* clientSecret) {
    return Forward("SetServiceClientParam", false, [&] { return Vessa::SetServiceClientParam(clientId, clientSecret); });
}

bool Norvo_StartExternalLinkCheckApi(void) {
    return Forward("StartExternalLinkCheckApi", false, [] { return ExternalLink::StartExternalLinkCheckApi(); });
}

bool Norvo_WaitExternalLinkApi(void) {
    return Forward("WaitExternalLinkApi", false, [] { return ExternalLink::WaitExternalLinkApi(); });
}

bool Norvo_CancelExternalLinkApi(void) {
    return Forward("CancelExternalLinkApi", false, [] { return ExternalLink::CancelExternalLinkApi(); });
}

int32_t Norvo_GetExternalLinkCheckApiResult(void) {
    return Forward("GetExternalLinkCheckApiResult", int32_t{0}, [] { return ExternalLink::GetExternalLinkCheckApiResult(); });
}

int32_t Norvo_GetExternalLinkStatus(const char* serviceId) {
    return Forward("GetExternalLinkStatus", int32_t{0}, [&] { return ExternalLink::GetExternalLinkStatus(serviceId); });
}

bool Norvo_StartRewardFetchApi(void) {
    return Forward("StartRewardFetchApi", false, [] { return RewardClient::StartRewardFetchApi(); });
}

bool Norvo_StartRewardSubmitApi(void) {
    return Forward("StartRewardSubmitApi", false, [] { return RewardClient::StartRewardSubmitApi(); });
}

bool Norvo_WaitRewardApi(void) {
    return Forward("WaitRewardApi", false, [] { return RewardClient::WaitRewardApi(); });
}

bool Norvo_CancelRewardApi(void) {
    return Forward("CancelRewardApi", false, [] { return RewardClient::CancelRewardApi(); });
}

int32_t Norvo_GetRewardFetchApiResult(void) {
    return Forward("GetRewardFetchApiResult", int32_t{0}, [] {
        RewardClient::RewardState& s = GetRewardState();
        return s.currentRewardApi.load() == static_cast<int32_t>(RewardApi::Fetch) ? 0 : s.rewardFetchResult.load();
    });
}

int32_t Norvo_GetRewardSubmitApiResult(void) {
    return Forward("GetRewardSubmitApiResult", int32_t{0}, [] {
        RewardClient::RewardState& s = GetRewardState();
        return s.currentRewardApi.load() == static_cast<int32_t>(RewardApi::Submit) ? 0 : s.rewardSubmitResult.load();
    });
}

uint32_t Norvo_GetTwitchRewardAuthResult(void) {
    return Forward("GetTwitchRewardAuthResult", uint32_t{0}, [] { return Published().twitchAuthStatus; });
}

uint32_t Norvo_GetRewardsUpdateCount(void) {
    return Forward("GetRewardsUpdateCount", uint32_t{0}, [] { return GetRewardState().rewardsUpdateCount.load(); });
}

int64_t Norvo_GetGeneralRewards_Size(void) {
    return Forward("GetGeneralRewards_Size", int64_t{0},
                   [] { return static_cast<int64_t>(Published().generalRewards.size()); });
}

void Norvo_GetGeneralRewards_At(int32_t index, GeneralRewardInfo* info) {
    Guarded("GetGeneralRewards_At", [&] {
        const auto& list = Published().generalRewards;
        if (!info || !InRange(index, list.size())) return;
        const RewardClient::GeneralReward& r = list[static_cast<size_t>(index)];
        info->incentiveId = r.incentiveId.c_str();
        info->incentiveType = r.incentiveType;
        info->rewardStatus = r.rewardStatus;
    });
}

int64_t Norvo_GetTwitchRewards_Size(void) {
    return Forward("GetTwitchRewards_Size", int64_t{0},
                   [] { return static_cast<int64_t>(Published().twitchIncentives.size()); });
}

const char* Norvo_GetTwitchRewards_IncentiveID(int32_t index) {
    return Forward("GetTwitchRewards_IncentiveID", static_cast<const char*>(nullptr), [&]() -> const char* {
        const auto& list = Published().twitchIncentives;
        if (!InRange(index, list.size())) return nullptr;
        return list[static_cast<size_t>(index)].incentiveId.c_str();
    });
}

int64_t Norvo_GetTwitchRewards_Drops_Size(int32_t incentiveIndex) {
    return Forward("GetTwitchRewards_Drops_Size", int64_t{0}, [&]() -> int64_t {
        const auto& list = Published().twitchIncentives;
        if (!InRange(incentiveIndex, list.size())) return 0;
        return static_cast<int64_t>(list[static_cast<size_t>(incentiveIndex)].drops.size());
    });
}

void Norvo_GetTwitchRewards_Drops_At(int32_t incentiveIndex, int32_t dropIndex, TwitchDropInfo* info) {
    Guarded("GetTwitchRewards_Drops_At", [&] {
        const auto& list = Published().twitchIncentives;
        if (!info || !InRange(incentiveIndex, list.size())) return;
        const auto& drops = list[static_cast<size_t>(incentiveIndex)].drops;
        if (!InRange(dropIndex, drops.size())) return;
        // Field by field: the record's padding belongs to the game.
        info->benefitId = drops[static_cast<size_t>(dropIndex)].benefitId.c_str();
        info->rewardStatus = drops[static_cast<size_t>(dropIndex)].rewardStatus;
    });
}

bool Norvo_AddGrantedGeneralReward(const char* incentiveId) {
    return Forward("AddGrantedGeneralReward", false, [&] { return RewardClient::AddGrantedGeneralReward(incentiveId); });
}

bool Norvo_AddGrantedTwitchReward(const char* benefitId) {
    return Forward("AddGrantedTwitchReward", false, [&] { return RewardClient::AddGrantedTwitchReward(benefitId); });
}

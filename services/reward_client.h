#pragma once
// The reward client: its state, the fetch and submit workers ("RewardFetchTh",
// "RewardSubmitTh", one at a time), the joining and publishing of their
// results, cancellation, the granted rewards, and the two requests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/https/https.h"
#include "core/zsync.h"
#include "core/zthread.h"
#include "services/service_text.h"

namespace RewardClient {

using NorvoAccount::ServiceApiResult;

enum class RewardApi : int32_t { None = -1, Fetch = 0, Submit = 1 };

struct RewardData {
    RewardData() = default;
    ~RewardData();
    RewardData(const RewardData&) = delete;
    RewardData& operator=(const RewardData&) = delete;

    std::string crmId;
    std::unique_ptr<NorvoCore::ZThread> thread;
    std::unique_ptr<NorvoCore::ZEvent> cancelEvent;
    std::unique_ptr<https::Https> https;
    RewardList rewards;  // published to the game
    RewardList fetched;  // written by a fetch worker, on success only
    std::unordered_set<std::string> grantedGeneralIds;
    std::unordered_set<std::string> grantedTwitchBenefitIds;
};

RewardData& GetRewardData();

// The process-wide values beside the record. The worker writes the result of
// its kind before it clears rewardThreadRunning (release); the host reads
// them after the join.
struct RewardState {
    std::atomic<int32_t> currentRewardApi{-1};
    std::atomic<bool> rewardThreadRunning{false};
    std::atomic<int32_t> rewardFetchResult{0};
    std::atomic<int32_t> rewardSubmitResult{0};
    std::atomic<uint32_t> rewardsUpdateCount{0};
    int rewardShutdownFuncId = -1;
};

RewardState& GetRewardState();

bool StartRewardFetchApi();
bool StartRewardSubmitApi();
// True while the worker runs; the first call that finds it ended joins it and
// publishes its outcome. Never blocks.
bool WaitRewardApi();
// Signals, joins and releases the worker; false when there is none, or when
// it could not be joined (it then stays, to be joined by a later call).
bool FinishThread();
// FinishThread, then the result of the worker's kind is Cancelled.
bool CancelRewardApi();
// Signals a live worker to stop without joining it, so that the shutdown's
// later cancel finds it already closing; asking again is harmless.
void RequestStopRewardWorker();
bool CanAddGrantedReward(const char* caller);
bool AddGrantedGeneralReward(const char* incentiveId);
bool AddGrantedTwitchReward(const char* benefitId);

// The worker's side.
std::string MakeApiPath(RewardApi api);
std::string MakeApiEndpoint(RewardApi api);
ServiceApiResult CallJWTKeyApi(std::string& key);
ServiceApiResult CallApiCommon(picojson::value* out, RewardApi api, const HttpHeader* headers, size_t headerCount,
                               const char* body);
ServiceApiResult CallRewardApiCommon(picojson::value* out, RewardApi api, const std::string& jwtKey,
                                     const char* body);
ServiceApiResult CallRewardFetchApi(const std::string& jwtKey);
ServiceApiResult CallRewardSubmitApi(const std::string& jwtKey);
ServiceApiResult PerformThread(const char* name, ServiceApiResult (*step)(const std::string& jwtKey));
void RewardFetchThread(void* arg);
void RewardSubmitThread(void* arg);

}  // namespace RewardClient

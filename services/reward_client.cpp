#include "services/reward_client.h"

#include "account/account_api.h"
#include "account/account_data.h"
#include "account/account_text.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform/thread_words.h"
#include "core/secure_clear.h"
#include "core/shutdown_funcs.h"
#include "core/static_heaps.h"
#include "services/service_guard.h"
#include "services/vessa.h"
#include "upload/upload_state.h"

namespace RewardClient {
namespace {

using NorvoConfig::Id;

RewardState gState;

// The host-side operations that change the worker's state run one at a time:
// a host callback reached from inside one of them (a log line) that calls
// another is refused instead of racing it.
std::atomic<bool> gBusy{false};

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeRewardDataHolder() {
    return NorvoLog::MakeHolder<RewardData>();
}

int32_t ToInt(ServiceApiResult r) { return static_cast<int32_t>(r); }
int32_t ToInt(RewardApi a) { return static_cast<int32_t>(a); }

void LogStepResult(const char* function, const char* callee, ServiceApiResult r, int failLevel) {
    if (r == ServiceApiResult::Cancelled) {
        Log(function, LogInfo, "%s() cancelled.\n", callee);
    } else if (r != ServiceApiResult::Success) {
        Log(function, failLevel, "%s() returns %d.\n", callee, ToInt(r));
    }
}

bool FinishThreadImpl() {
    constexpr const char* kName = "FinishThread";
    try {
        RewardData& data = GetRewardData();
        if (!data.thread) return false;
        if (data.cancelEvent) data.cancelEvent->Signal();
        if (NorvoCore::OnWorker(NorvoCore::kRewardWorker)) {
            // Called from the worker's own thread: it is told to stop and is
            // joined by the host's next wait or cancel.
            return false;
        }
        // A host join that fails leaves the worker running: it keeps
        // everything it uses, and a later call joins it.
        if (data.thread->Join() == -1) return false;
        data.thread.reset();
        if (data.cancelEvent) data.cancelEvent->Close();
        data.cancelEvent.reset();
        gState.currentRewardApi.store(ToInt(RewardApi::None));
        RemoveShutdownFunc(gState.rewardShutdownFuncId);
        gState.rewardShutdownFuncId = -1;
        return true;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return false;
    }
}

bool CancelRewardApiImpl() {
    const int32_t kind = gState.currentRewardApi.load();
    RewardData& data = GetRewardData();
    if (!data.thread) return false;
    if (kind != ToInt(RewardApi::Fetch) && kind != ToInt(RewardApi::Submit)) {
        Log("CancelRewardApi", LogError, "Unknown API.\n");
        return false;
    }
    if (!FinishThreadImpl()) return false;
    if (kind == ToInt(RewardApi::Fetch)) {
        gState.rewardFetchResult.store(ToInt(ServiceApiResult::Cancelled));
    } else {
        gState.rewardSubmitResult.store(ToInt(ServiceApiResult::Cancelled));
    }
    return true;
}

// The common tail of both starts: a fresh cancel event, the named thread and
// the shutdown hook. `label` is "Fetch" or "Submit".
bool CreateWorker(const char* logName, const char* label, const char* threadName, UnityThreadEntry entry,
                  RewardApi kind) {
    RewardData& data = GetRewardData();
    try {
        if (data.cancelEvent) data.cancelEvent->Close();
        data.cancelEvent = Vessa::MakeCancelEvent();
        // Without an event the worker could be neither polled without
        // spinning nor cancelled.
        if (!data.cancelEvent || !data.cancelEvent->IsValid()) {
            data.cancelEvent.reset();
            Log(logName, LogError, "Cannot create %s thread.\n", label);
            return false;
        }
        Log(logName, LogDebug, "Create %s thread.\n", label);
        gState.rewardThreadRunning.store(true);
        data.thread.reset(new NorvoCore::ZThread(threadName));
        if (data.thread->Create(entry, nullptr)) {
            gState.currentRewardApi.store(ToInt(kind));
            gState.rewardShutdownFuncId = AddShutdownFunc([] { CancelRewardApi(); });
            return true;
        }
        data.thread.reset();
        gState.rewardThreadRunning.store(false);
        Log(logName, LogError, "Cannot create %s thread.\n", label);
        return false;
    } catch (...) {
        data.thread.reset();
        gState.rewardThreadRunning.store(false);
        Log(logName, LogError, "Exception occurred.\n");
        return false;
    }
}

// The refusal of a start while a worker exists.
bool RefuseWhileRunning(const char* logName, RewardApi own, const char* sameKindText) {
    if (!GetRewardData().thread) return false;
    if (gState.currentRewardApi.load() == ToInt(own)) {
        Log(logName, LogWarning, "%s\n", sameKindText);
    } else {
        Log(logName, LogError, "Cannot call while any thread is running.\n");
    }
    return true;
}

template <class F>
auto Exclusive(const char* logName, F&& body) -> decltype(body()) {
    Services::BusyGuard guard(gBusy);
    if (!guard.Held()) {
        Log(logName, LogError, "Cannot call while any thread is running.\n");
        return decltype(body())();
    }
    return body();
}

void RunWorker(std::atomic<int32_t>& result, const char* logName, const char* stepName,
               ServiceApiResult (*step)(const std::string&)) {
    NorvoCore::SetOnWorker(NorvoCore::kRewardWorker, true);
    try {
        const ServiceApiResult r = PerformThread(stepName, step);
        result.store(ToInt(r));
        if (r == ServiceApiResult::Cancelled) {
            Log(logName, LogInfo, "PerformThread() cancelled.\n");
        } else if (r != ServiceApiResult::Success) {
            Log(logName, LogError, "PerformThread() returns %d.\n", ToInt(r));
        }
    } catch (...) {
        result.store(ToInt(ServiceApiResult::Error));
        Log(logName, LogError, "Exception occurred.\n");
    }
    NorvoCore::SetOnWorker(NorvoCore::kRewardWorker, false);
    gState.rewardThreadRunning.store(false, std::memory_order_release);
}

}  // namespace

RewardData::~RewardData() {
    // At unload the loader lock is held: a worker that still exists is told to
    // stop and what it may still touch is left to the process, never joined.
    if (thread) {
        if (cancelEvent) cancelEvent->Signal();
        (void)thread.release();
        (void)cancelEvent.release();
        (void)https.release();
    }
    grantedGeneralIds.clear();
    grantedTwitchBenefitIds.clear();
}

RewardData& GetRewardData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<RewardData>(slot, MakeRewardDataHolder);
}

RewardState& GetRewardState() { return gState; }

bool StartRewardFetchApi() {
    constexpr const char* kName = "StartRewardFetchApi";
    return Exclusive(kName, [&]() -> bool {
        try {
            RewardData& data = GetRewardData();
            if (RefuseWhileRunning(kName, RewardApi::Fetch, "Fetch thread is already started.")) return false;
            if (!Vessa::CanStartServiceWorker(kName)) return false;
            const std::string crmId = Vessa::CrmIdForServiceWorker(kName);
            if (crmId.empty()) return false;
            data.crmId = crmId;
            gState.rewardFetchResult.store(0);
            data.rewards.Clear();
            data.fetched.Clear();
            gState.rewardsUpdateCount.fetch_add(1);
            data.grantedGeneralIds.clear();
            data.grantedTwitchBenefitIds.clear();
            gState.rewardSubmitResult.store(0);
            return CreateWorker(kName, "Fetch", "RewardFetchTh", &RewardFetchThread, RewardApi::Fetch);
        } catch (...) {
            Log(kName, LogError, "Exception occurred.\n");
            return false;
        }
    });
}

bool StartRewardSubmitApi() {
    constexpr const char* kName = "StartRewardSubmitApi";
    return Exclusive(kName, [&]() -> bool {
        try {
            RewardData& data = GetRewardData();
            if (RefuseWhileRunning(kName, RewardApi::Submit, "Submit thread is already started.")) return false;
            if (!Vessa::CanStartServiceWorker(kName)) return false;
            if (data.grantedGeneralIds.empty() && data.grantedTwitchBenefitIds.empty()) {
                Log(kName, LogWarning, "No granted rewards have been added.\n");
                return false;
            }
            const std::string crmId = Vessa::CrmIdForServiceWorker(kName);
            if (crmId.empty()) return false;
            if (crmId != data.crmId) {
                Log(kName, LogError, "CRM ID is different from when StartRewardFetchApi() was called.\n");
                return false;
            }
            gState.rewardSubmitResult.store(0);
            return CreateWorker(kName, "Submit", "RewardSubmitTh", &RewardSubmitThread, RewardApi::Submit);
        } catch (...) {
            Log(kName, LogError, "Exception occurred.\n");
            return false;
        }
    });
}

bool WaitRewardApi() {
    constexpr const char* kName = "WaitRewardApi";
    return Exclusive(kName, [&]() -> bool {
        try {
            RewardData& data = GetRewardData();
            if (!data.thread) return false;
            if (gState.rewardThreadRunning.load(std::memory_order_acquire)) return true;
            const int32_t kind = gState.currentRewardApi.load();
            if (!FinishThreadImpl()) return false;
            if (kind == ToInt(RewardApi::Fetch)) {
                if (gState.rewardFetchResult.load() == ToInt(ServiceApiResult::Success)) {
                    data.rewards.twitchAuthStatus = data.fetched.twitchAuthStatus;
                    data.rewards.generalRewards = data.fetched.generalRewards;
                    data.rewards.twitchIncentives = data.fetched.twitchIncentives;
                    gState.rewardsUpdateCount.fetch_add(1);
                }
            } else if (kind == ToInt(RewardApi::Submit)) {
                if (gState.rewardSubmitResult.load() == ToInt(ServiceApiResult::Success)) {
                    data.grantedGeneralIds.clear();
                    data.grantedTwitchBenefitIds.clear();
                }
            } else {
                gState.rewardFetchResult.store(ToInt(ServiceApiResult::Error));
                Log(kName, LogError, "Unknown API.\n");
            }
            return false;
        } catch (...) {
            gState.rewardFetchResult.store(ToInt(ServiceApiResult::Error));
            Log(kName, LogError, "Exception occurred.\n");
            return false;
        }
    });
}

bool FinishThread() { return Exclusive("FinishThread", [] { return FinishThreadImpl(); }); }

void RequestStopRewardWorker() {
    // Inside another host-side call (a host callback of its log line) the
    // event may be being replaced: nothing is signalled, as the shutdown's
    // cancel is then refused the same way.
    Services::BusyGuard guard(gBusy);
    if (!guard.Held()) return;
    RewardData& data = GetRewardData();
    if (data.thread && data.cancelEvent) data.cancelEvent->Signal();
}

bool CancelRewardApi() {
    return Exclusive("CancelRewardApi", [] {
        try {
            return CancelRewardApiImpl();
        } catch (...) {
            Log("CancelRewardApi", LogError, "Exception occurred.\n");
            return false;
        }
    });
}

bool CanAddGrantedReward(const char* caller) {
    try {
        if (GetRewardData().thread) {
            const int32_t kind = gState.currentRewardApi.load();
            if (kind == ToInt(RewardApi::Fetch)) {
                Log(caller, LogError, "Fetch thread is still running.\n");
            } else if (kind == ToInt(RewardApi::Submit)) {
                Log(caller, LogError, "Cannot call while Submit thread is running.\n");
            } else {
                Log(caller, LogError, "Cannot call while any thread is running.\n");
            }
            return false;
        }
        if (gState.rewardFetchResult.load() != ToInt(ServiceApiResult::Success)) {
            Log(caller, LogError, "Fetch thread is not succeeded.\n");
            return false;
        }
        return true;
    } catch (...) {
        Log("CanAddGrantedReward", LogError, "Exception occurred.\n");
        return false;
    }
}

namespace {

template <class Found>
bool AddGranted(const char* kName, const char* id, const char* notFoundText, const char* duplicateText,
                std::unordered_set<std::string>& set, Found found) {
    try {
        if (!CanAddGrantedReward(kName)) return false;
        if (!id) {
            Log(kName, LogError, "Argument is null.\n");
            return false;
        }
        if (!*id) {
            Log(kName, LogError, "Argument is empty.\n");
            return false;
        }
        const std::string wanted(id);
        if (!found(wanted)) {
            Log(kName, LogError, "%s\n", notFoundText);
            return false;
        }
        if (!set.insert(wanted).second) {
            Log(kName, LogWarning, "%s\n", duplicateText);
            return false;
        }
        return true;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return false;
    }
}

}  // namespace

bool AddGrantedGeneralReward(const char* incentiveId) {
    constexpr const char* kName = "AddGrantedGeneralReward";
    return Exclusive(kName, [&] {
        RewardData& data = GetRewardData();
        return AddGranted(kName, incentiveId, "Incentive ID is not found.", "Incentive ID is already added.",
                          data.grantedGeneralIds, [&](const std::string& id) {
                              for (const GeneralReward& r : data.rewards.generalRewards)
                                  if (r.incentiveId == id) return true;
                              return false;
                          });
    });
}

bool AddGrantedTwitchReward(const char* benefitId) {
    constexpr const char* kName = "AddGrantedTwitchReward";
    return Exclusive(kName, [&] {
        RewardData& data = GetRewardData();
        return AddGranted(kName, benefitId, "Twitch Benefit ID is not found.", "Twitch Benefit ID is already added.",
                          data.grantedTwitchBenefitIds, [&](const std::string& id) {
                              for (const TwitchIncentive& t : data.rewards.twitchIncentives)
                                  for (const TwitchDrop& d : t.drops)
                                      if (d.benefitId == id) return true;
                              return false;
                          });
    });
}

// --- the worker's side ---

std::string MakeApiPath(RewardApi api) {
    switch (api) {
        case RewardApi::Fetch: return NorvoConfig::Get(Id::svc_reward_fetch_path);
        case RewardApi::Submit: return NorvoConfig::Get(Id::svc_reward_submit_path);
        default: return std::string();
    }
}

std::string MakeApiEndpoint(RewardApi api) {
    constexpr const char* kName = "MakeApiEndpoint";
    try {
        const std::string base = Vessa::MakeApiBaseUrl();
        if (base.empty()) {
            Log(kName, LogError, "Vessa::MakeApiBaseUrl() failed.\n");
            return std::string();
        }
        const std::string path = MakeApiPath(api);
        if (path.empty()) {
            Log(kName, LogError, "Unknown API.\n");
            return std::string();
        }
        return base + NorvoConfig::Get(Id::svc_reward_path_prefix) + path;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return std::string();
    }
}

ServiceApiResult CallJWTKeyApi(std::string& key) {
    constexpr const char* kName = "CallJWTKeyApi";
    try {
        RewardData& data = GetRewardData();
        if (!data.cancelEvent || !data.https) {
            Log(kName, LogError, "Reward thread is not started.\n");
            return ServiceApiResult::Error;
        }
        const ServiceApiResult r = Vessa::CallJWTKeyApi(key, data.cancelEvent.get(), data.https.get());
        LogStepResult(kName, "Vessa::CallJWTKeyApi", r, LogWarning);
        return r;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult CallApiCommon(picojson::value* out, RewardApi api, const HttpHeader* headers, size_t headerCount,
                               const char* body) {
    constexpr const char* kName = "CallApiCommon";
    try {
        RewardData& data = GetRewardData();
        if (!data.cancelEvent || !data.https) {
            Log(kName, LogError, "Reward thread is not started.\n");
            return ServiceApiResult::Error;
        }
        const std::string url = MakeApiEndpoint(api);
        if (url.empty()) {
            Log(kName, LogError, "MakeApiEndpoint() failed.\n");
            return ServiceApiResult::Error;
        }
        Log(kName, LogDebug, "Call API: %s\n", url.c_str());
        const int method = api == RewardApi::Submit ? https::Https::Post : https::Https::Get;
        const ServiceApiResult r = Vessa::CallApiCommon(out, data.cancelEvent.get(), data.https.get(), method, url,
                                                        headers, headerCount, body);
        LogStepResult(kName, "Vessa::CallApiCommon", r, LogWarning);
        return r;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult CallRewardApiCommon(picojson::value* out, RewardApi api, const std::string& jwtKey,
                                     const char* body) {
    constexpr const char* kName = "CallRewardApiCommon";
    std::vector<HttpHeader> headers;
    try {
        headers = Vessa::MakeServiceApiCommonHeaders(jwtKey, GetRewardData().crmId.c_str());
        if (headers.empty()) {
            Log(kName, LogError, "Vessa::MakeServiceApiCommonHeaders() failed.\n");
            return ServiceApiResult::Error;
        }
        const ServiceApiResult r = CallApiCommon(out, api, headers.data(), headers.size(), body);
        NorvoAccount::WipeHeaders(headers.data(), headers.size());
        LogStepResult(kName, "CallApiCommon", r, LogWarning);
        return r;
    } catch (...) {
        NorvoAccount::WipeHeaders(headers.data(), headers.size());
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult CallRewardFetchApi(const std::string& jwtKey) {
    constexpr const char* kName = "CallRewardFetchApi";
    try {
        picojson::value answer;
        const ServiceApiResult r = CallRewardApiCommon(&answer, RewardApi::Fetch, jwtKey, nullptr);
        if (r != ServiceApiResult::Success) {
            LogStepResult(kName, "CallRewardApiCommon", r, LogWarning);
            return r;
        }
        if (!ReadRewardList(answer, GetRewardData().fetched)) return ServiceApiResult::DataInvalid;
        return ServiceApiResult::Success;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult CallRewardSubmitApi(const std::string& jwtKey) {
    constexpr const char* kName = "CallRewardSubmitApi";
    try {
        RewardData& data = GetRewardData();
        const std::string body = MakeRewardSubmitBody(data.grantedGeneralIds, data.grantedTwitchBenefitIds);
        const ServiceApiResult r = CallRewardApiCommon(nullptr, RewardApi::Submit, jwtKey, body.c_str());
        LogStepResult(kName, "CallRewardApiCommon", r, LogWarning);
        return r;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

ServiceApiResult PerformThread(const char* name, ServiceApiResult (*step)(const std::string& jwtKey)) {
    constexpr const char* kName = "PerformThread";
    std::string key;
    try {
        RewardData& data = GetRewardData();
        if (!data.https) data.https.reset(new https::Https());
        ServiceApiResult r = CallJWTKeyApi(key);
        if (r != ServiceApiResult::Success) {
            NorvoCore::SecureClear(key);
            LogStepResult(kName, "CallJWTKeyApi", r, LogError);
            return r;
        }
        r = step(key);
        NorvoCore::SecureClear(key);
        LogStepResult(kName, name, r, LogError);
        return r;
    } catch (...) {
        NorvoCore::SecureClear(key);
        Log(kName, LogError, "Exception occurred.\n");
        return ServiceApiResult::Error;
    }
}

void RewardFetchThread(void*) {
    RunWorker(gState.rewardFetchResult, "RewardFetchThread", "CallRewardFetchApi", &CallRewardFetchApi);
}

void RewardSubmitThread(void*) {
    RunWorker(gState.rewardSubmitResult, "RewardSubmitThread", "CallRewardSubmitApi", &CallRewardSubmitApi);
}

}  // namespace RewardClient

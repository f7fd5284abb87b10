#pragma once
// The external-link check: one GET request on "ExtLinkCheckTh" that lists the
// external platform accounts linked to the player's account. Independent of
// the reward client; both share only the service client core.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/https/https.h"
#include "core/zsync.h"
#include "core/zthread.h"
#include "services/service_text.h"

namespace ExternalLink {

struct ExternalLinkData {
    ExternalLinkData() = default;
    ~ExternalLinkData();
    ExternalLinkData(const ExternalLinkData&) = delete;
    ExternalLinkData& operator=(const ExternalLinkData&) = delete;

    std::string crmId;
    std::unique_ptr<NorvoCore::ZThread> thread;
    std::unique_ptr<NorvoCore::ZEvent> cancelEvent;
    // Cleared by the worker (release) after it stored `result`.
    std::atomic<bool> running{false};
    std::unique_ptr<https::Https> https;
    std::atomic<int32_t> result{0};
    std::unordered_map<std::string, bool> linkStatus;
    int shutdownFuncId = -1;
};

ExternalLinkData& GetExternalLinkData();

bool StartExternalLinkCheckApi();
// True while the worker runs; the call that finds it ended joins it.
bool WaitExternalLinkApi();
// False when there is no worker, or when it could not be joined (it then
// stays, to be joined by a later call).
bool FinishExternalLinkCheckThread();
bool CancelExternalLinkApi();
// Signals a live worker to stop without joining it, so that the shutdown's
// later cancel finds it already closing; asking again is harmless.
void RequestStopExternalLinkWorker();
// 0 while a worker exists, else the last check's result.
int32_t GetExternalLinkCheckApiResult();
// 2 linked, 1 not linked, 0 otherwise.
int32_t GetExternalLinkStatus(const char* serviceId);
void ExternalLinkCheckThread(void* arg);

}  // namespace ExternalLink

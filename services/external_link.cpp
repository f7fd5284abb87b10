#include "services/external_link.h"

#include <vector>

#include "account/account_api.h"
#include "account/account_data.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform/thread_words.h"
#include "core/secure_clear.h"
#include "core/shutdown_funcs.h"
#include "core/static_heaps.h"
#include "services/service_guard.h"
#include "services/vessa.h"
#include "upload/upload_state.h"

namespace ExternalLink {
namespace {

using Vessa::ServiceApiResult;

std::atomic<bool> gBusy{false};

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeExternalLinkDataHolder() {
    return NorvoLog::MakeHolder<ExternalLinkData>();
}

int32_t ToInt(ServiceApiResult r) { return static_cast<int32_t>(r); }

template <class F>
auto Exclusive(const char* logName, F&& body) -> decltype(body()) {
    Services::BusyGuard guard(gBusy);
    if (!guard.Held()) {
        Log(logName, LogError, "Cannot call while any thread is running.\n");
        return decltype(body())();
    }
    return body();
}

bool FinishImpl() {
    constexpr const char* kName = "FinishExternalLinkCheckThread";
    try {
        ExternalLinkData& data = GetExternalLinkData();
        if (!data.thread) return false;
        if (data.cancelEvent) data.cancelEvent->Signal();
        if (NorvoCore::OnWorker(NorvoCore::kExternalLinkWorker)) return false;
        // A host join that fails leaves the worker running with what it uses;
        // a later call joins it.
        if (data.thread->Join() == -1) return false;
        data.thread.reset();
        if (data.cancelEvent) data.cancelEvent->Close();
        data.cancelEvent.reset();
        RemoveShutdownFunc(data.shutdownFuncId);
        data.shutdownFuncId = -1;
        return true;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return false;
    }
}

ServiceApiResult RunCheck(ExternalLinkData& data) {
    constexpr const char* kName = "ExternalLinkCheckThread";
    data.linkStatus.clear();
    if (!data.https) data.https.reset(new https::Https());
    std::string key;
    std::vector<HttpHeader> headers;
    struct Wipe {
        std::string& key;
        std::vector<HttpHeader>& headers;
        ~Wipe() {
            NorvoCore::SecureClear(key);
            NorvoAccount::WipeHeaders(headers.data(), headers.size());
        }
    } wipe{key, headers};

    ServiceApiResult r = Vessa::CallJWTKeyApi(key, data.cancelEvent.get(), data.https.get());
    if (r != ServiceApiResult::Success) {
        if (r == ServiceApiResult::Cancelled) {
            Log(kName, LogInfo, "Vessa::CallJWTKeyApi() cancelled.\n");
        } else {
            Log(kName, LogError, "Vessa::CallJWTKeyApi() returns %d.\n", ToInt(r));
        }
        return r;
    }
    const std::string base = Vessa::MakeApiBaseUrl();
    if (base.empty()) {
        Log(kName, LogError, "Vessa::MakeApiBaseUrl() failed.\n");
        return ServiceApiResult::Error;
    }
    const std::string url = base + NorvoConfig::Get(NorvoConfig::Id::svc_external_link_path);
    headers = Vessa::MakeServiceApiCommonHeaders(key, data.crmId.c_str());
    if (headers.empty()) {
        Log(kName, LogError, "Vessa::MakeServiceApiCommonHeaders() failed.\n");
        return ServiceApiResult::Error;
    }
    picojson::value answer;
    r = Vessa::CallApiCommon(&answer, data.cancelEvent.get(), data.https.get(), https::Https::Get, url,
                             headers.data(), headers.size(), nullptr);
    if (r != ServiceApiResult::Success) {
        if (r == ServiceApiResult::Cancelled) {
            Log(kName, LogInfo, "CallApiCommon() cancelled.\n");
        } else {
            Log(kName, LogWarning, "CallApiCommon() returns %d.\n", ToInt(r));
        }
        return r;
    }
    return ReadLinkList(answer, data.linkStatus);
}

}  // namespace

ExternalLinkData::~ExternalLinkData() {
    // At unload the loader lock is held: a worker that still exists is told to
    // stop and what it may still touch is left to the process, never joined.
    if (thread) {
        if (cancelEvent) cancelEvent->Signal();
        (void)thread.release();
        (void)cancelEvent.release();
        (void)https.release();
    }
}

ExternalLinkData& GetExternalLinkData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<ExternalLinkData>(slot, MakeExternalLinkDataHolder);
}

bool StartExternalLinkCheckApi() {
    constexpr const char* kName = "StartExternalLinkCheckApi";
    return Exclusive(kName, [&]() -> bool {
        ExternalLinkData& data = GetExternalLinkData();
        try {
            if (data.thread) {
                Log(kName, LogWarning, "ExternalLinkCheck thread is already started.\n");
                return false;
            }
            if (!Vessa::CanStartServiceWorker(kName)) return false;
            const std::string crmId = Vessa::CrmIdForServiceWorker(kName);
            if (crmId.empty()) return false;
            data.crmId = crmId;
            data.result.store(0);
            data.linkStatus.clear();
            if (data.cancelEvent) data.cancelEvent->Close();
            data.cancelEvent = Vessa::MakeCancelEvent();
            // Without an event the worker could be neither polled without
            // spinning nor cancelled.
            if (!data.cancelEvent || !data.cancelEvent->IsValid()) {
                data.cancelEvent.reset();
                Log(kName, LogError, "Cannot create ExternalLinkCheck thread.\n");
                return false;
            }
            Log(kName, LogDebug, "Create ExternalLinkCheck thread.\n");
            data.running.store(true);
            data.thread.reset(new NorvoCore::ZThread("ExtLinkCheckTh"));
            if (data.thread->Create(&ExternalLinkCheckThread, nullptr)) {
                data.shutdownFuncId = AddShutdownFunc([] { CancelExternalLinkApi(); });
                return true;
            }
            data.thread.reset();
            data.running.store(false);
            Log(kName, LogError, "Cannot create ExternalLinkCheck thread.\n");
            return false;
        } catch (...) {
            data.thread.reset();
            data.running.store(false);
            Log(kName, LogError, "Exception occurred.\n");
            return false;
        }
    });
}

bool WaitExternalLinkApi() {
    return Exclusive("WaitExternalLinkApi", [] {
        ExternalLinkData& data = GetExternalLinkData();
        if (!data.thread) return false;
        if (data.running.load(std::memory_order_acquire)) return true;
        FinishImpl();
        return false;
    });
}

bool FinishExternalLinkCheckThread() { return Exclusive("FinishExternalLinkCheckThread", [] { return FinishImpl(); }); }

bool CancelExternalLinkApi() {
    return Exclusive("CancelExternalLinkApi", [] {
        if (!FinishImpl()) return false;
        GetExternalLinkData().result.store(ToInt(ServiceApiResult::Cancelled));
        return true;
    });
}

void RequestStopExternalLinkWorker() {
    // Inside another host-side call (a host callback of its log line) the
    // event may be being replaced: nothing is signalled, as the shutdown's
    // cancel is then refused the same way.
    Services::BusyGuard guard(gBusy);
    if (!guard.Held()) return;
    ExternalLinkData& data = GetExternalLinkData();
    if (data.thread && data.cancelEvent) data.cancelEvent->Signal();
}

int32_t GetExternalLinkCheckApiResult() {
    try {
        ExternalLinkData& data = GetExternalLinkData();
        return data.thread ? 0 : data.result.load();
    } catch (...) {
        Log("GetExternalLinkCheckApiResult", LogError, "Exception occurred.\n");
        return 0;
    }
}

int32_t GetExternalLinkStatus(const char* serviceId) {
    constexpr const char* kName = "GetExternalLinkStatus";
    try {
        if (!serviceId) {
            Log(kName, LogError, "Argument is null.\n");
            return 0;
        }
        ExternalLinkData& data = GetExternalLinkData();
        if (data.thread || data.result.load() != ToInt(ServiceApiResult::Success)) {
            Log(kName, LogWarning, "ExternalLinkCheck thread is not succeeded.\n");
            return 0;
        }
        auto it = data.linkStatus.find(serviceId);
        if (it == data.linkStatus.end()) {
            Log(kName, LogWarning, "\"%s\" is unsupported service.\n", serviceId);
            return 0;
        }
        return it->second ? 2 : 1;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return 0;
    }
}

void ExternalLinkCheckThread(void*) {
    NorvoCore::SetOnWorker(NorvoCore::kExternalLinkWorker, true);
    ExternalLinkData& data = GetExternalLinkData();
    try {
        data.result.store(ToInt(RunCheck(data)));
    } catch (...) {
        data.linkStatus.clear();
        data.result.store(ToInt(ServiceApiResult::Error));
        Log("ExternalLinkCheckThread", LogError, "Exception occurred.\n");
    }
    NorvoCore::SetOnWorker(NorvoCore::kExternalLinkWorker, false);
    data.running.store(false, std::memory_order_release);
}

}  // namespace ExternalLink

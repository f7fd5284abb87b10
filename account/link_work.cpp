// The account client's settings and the start and queries of the link work.
#include <memory>
#include <string>

#include "account/account_api.h"
#include "account/account_data.h"
#include "account/account_settings.h"
#include "account/account_work.h"
#include "account/credentials.h"
#include "account/link_thread.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

constexpr const char* kStart = "StartAuthDruxAccountAsync";

bool RefusedAfterInitialize(const char* name) {
    if (!NorvoUpload::UploadInitialized.load()) return false;
    Log(name, LogError, "Cannot call after Initialize().\n");
    return true;
}

void ReleaseLinkEvents(DruxAccountData& data) {
    for (auto* event : {&data.linkCheckEvent, &data.linkCancelEvent}) {
        if (*event) {
            (*event)->Close();
            event->reset();
        }
    }
}

}  // namespace

bool SetDruxAccountClientParam(const char* clientId, const char* clientSecret) {
    const char* name = "SetDruxAccountClientParam";
    try {
        if (RefusedAfterInitialize(name)) return false;
        if (!clientId || !clientSecret) {
            Log(name, LogError, "Argument is null.\n");
            return false;
        }
        if (!*clientId || !*clientSecret) {
            Log(name, LogError, "Argument is empty.\n");
            return false;
        }
        DruxAccountData& data = GetAccountData();
        SecureClear(data.clientId);
        SecureClear(data.clientSecret);
        data.clientId.assign(clientId);
        data.clientSecret.assign(clientSecret);
        return true;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

void SetDruxAccountDevMode(int32_t mode) {
    const char* name = "SetDruxAccountDevMode";
    if (RefusedAfterInitialize(name)) return;
    // Negative modes too: they name no environment, no key and no target.
    if (mode < 0 || mode > 2) {
        Log(name, LogError, "Argument is out of range.\n");
        return;
    }
    AccountState& state = GetAccountState();
    if (mode == state.AccountDevMode) return;
    state.AccountDevMode = mode;
    // Credentials of one environment never serve another; the saved entry of
    // the old one stays where it is.
    DruxAccountData& data = GetAccountData();
    if (data.lock) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        UpdateLoginCredentialsInLock(nullptr, nullptr, true);
    } else {
        UpdateLoginCredentialsInLock(nullptr, nullptr, true);
    }
}

void SetLoginDevice(const char* deviceIdSource, const char* deviceName, const char* deviceOsName) {
    const char* name = "SetLoginDevice";
    try {
        if (RefusedAfterInitialize(name)) return;
        DruxAccountData& data = GetAccountData();
        data.deviceIdSource.assign(deviceIdSource ? deviceIdSource : "");
        data.deviceName.assign(deviceName ? deviceName : "");
        data.deviceOsName.assign(deviceOsName ? deviceOsName : "");
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
    }
}

bool PrepareAuthDruxAccount(bool prepare) {
    AccountState& state = GetAccountState();
    if (!prepare) {
        state.AuthPrepared = false;
        return false;
    }
    if (IsAuthDruxAccountRunning()) {
        Log("PrepareAuthDruxAccount", LogWarning, "StartAuthDruxAccountAsync() is already called.\n");
        return false;
    }
    state.AuthPrepared = true;
    return true;
}

bool StartAuthDruxAccountAsync() {
    AccountState& state = GetAccountState();
    DruxAccountData& data = GetAccountData();
    bool created = false;
    try {
        PrepareAuthDruxAccount(false);
        if (IsAuthDruxAccountRunning()) {
            Log(kStart, LogWarning, "AuthDruxAccountThread thread is already started.\n");
            return false;
        }
        NorvoCore::ZMutex* lock = data.lock.get();
        if (!lock) {
            Log(kStart, LogError, "Initialize() is not succeeded.\n");
            return false;
        }
        const std::string userId = NorvoLog::GetGlobalValues()->CopyUserId();
        if (userId.empty()) {
            Log(kStart, LogError, "SetUserID() is not succeeded.\n");
            return false;
        }
        // A trial token: a configuration that cannot sign fails here, not on
        // the worker.
        std::string trial = MakeJWT(0, std::string(), userId.c_str(), 0);
        const bool signable = !trial.empty();
        SecureClear(trial);
        if (!signable) {
            Log(kStart, LogError, "MakeJWT() failed.\n");
            return false;
        }

        state.DruxAccountStatus.exchange(static_cast<int32_t>(DruxAccountStatus::Checking));
        state.DruxAccountType.store(0);
        {
            NorvoCore::ZMutex::ScopedLock guard(lock);
            data.linkUri.Empty();
            data.crmId.Empty();
        }
        state.LinkCheckRequested.store(false);
        state.LinkCheckServing.store(false);
        state.LinkCancelRequested.store(false);

        ReleaseLinkEvents(data);
        data.linkCancelEvent.reset(new NorvoCore::ZEvent());
        data.linkCheckEvent.reset(new NorvoCore::ZEvent());
        // Without its events the thread could neither wait nor be stopped.
        if (data.linkCancelEvent->IsValid() && data.linkCheckEvent->IsValid()) {
            Log(kStart, LogDebug, "Create AuthDruxAccountThread thread.\n");
            data.linkThread.reset(new NorvoCore::ZThread("DALinkThread"));
            if (data.linkThread->Create(&AuthDruxAccountThread, lock)) {
                created = true;
                state.linkShutdownFuncId = AddShutdownFunc(&FinishAuthDruxAccount);
                return true;
            }
            data.linkThread.reset();
        }
        ReleaseLinkEvents(data);
        state.DruxAccountStatus.exchange(static_cast<int32_t>(DruxAccountStatus::None));
        Log(kStart, LogError, "Cannot create AuthDruxAccountThread thread.\n");
        return false;
    } catch (...) {
        try {
            if (created) FinishAuthDruxAccount();
            // A thread that could not be joined keeps what it uses.
            if (!data.linkThread || !created) {
                data.linkThread.reset();
                ReleaseLinkEvents(data);
            }
        } catch (...) {
        }
        state.DruxAccountStatus.exchange(static_cast<int32_t>(DruxAccountStatus::None));
        Log(kStart, LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsDruxAccountLinkPending() {
    try {
        const AccountState& state = GetAccountState();
        return IsAuthDruxAccountRunning() && !state.LinkCancelRequested.load() &&
               state.DruxAccountStatus.load() == static_cast<int32_t>(DruxAccountStatus::NotLinked);
    } catch (...) {
        Log("IsDruxAccountLinkPending", LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsDruxAccountLinkStatusChecking() {
    const AccountState& state = GetAccountState();
    return (state.LinkCheckRequested.load() || state.LinkCheckServing.load()) && IsDruxAccountLinkPending();
}

bool CheckDruxAccountLinkStatus() {
    const char* name = "CheckDruxAccountLinkStatus";
    try {
        if (!IsDruxAccountLinkPending()) {
            Log(name, LogWarning, "DRUX Account linking is not in a waiting state.\n");
            return false;
        }
        AccountState& state = GetAccountState();
        if (state.LinkCheckRequested.exchange(true)) return true;
        // The flag before the signal: the woken thread tests it.
        if (NorvoCore::ZEvent* check = GetAccountData().linkCheckEvent.get()) check->Signal();
        return true;
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

}  // namespace NorvoAccount

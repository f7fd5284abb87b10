// The account family's exports for the client's settings and the account
// link. Each is thin and no exception leaves it.
#include "account/account_data.h"
#include "account/account_settings.h"
#include "account/account_work.h"
#include "account/auth_seq.h"
#include "core/export_guard.h"
#include "core/log.h"
#include "include/norvo_account.h"
#include "upload/upload_state.h"

using NorvoAccount::GetAccountState;

bool Norvo_SetDruxAccountClientParam(const char* clientId, const char* clientSecret) {
    bool result = false;
    Guarded("SetDruxAccountClientParam",
            [&] { result = NorvoAccount::SetDruxAccountClientParam(clientId, clientSecret); });
    return result;
}

bool Norvo_SetDruxAccountLinkTarget(int32_t target) {
    const char* name = "SetDruxAccountLinkTarget";
    if (NorvoUpload::UploadInitialized.load()) {
        Log(name, LogError, "Cannot call after Initialize().\n");
        return false;
    }
    if (target == 0 || target == 1) return true;
    Log(name, LogError, "Target is out of range. (%d)\n", static_cast<int>(target));
    return false;
}

void Norvo_SetDruxAccountDevMode(int32_t mode) {
    Guarded("SetDruxAccountDevMode", [&] { NorvoAccount::SetDruxAccountDevMode(mode); });
}

void Norvo_SetDevMode(int32_t accessEndpointMode, int32_t accountMode) {
    Guarded("SetDevMode", [&] { NorvoAccount::SetDevMode(accessEndpointMode, accountMode); });
}

void Norvo_SetLoginDevice(const char* deviceIdSource, const char* deviceName, const char* deviceOsName) {
    Guarded("SetLoginDevice", [&] { NorvoAccount::SetLoginDevice(deviceIdSource, deviceName, deviceOsName); });
}

void Norvo_UseDruxAccountOnWindows(NorvoBool use) {
    if (GetAccountState().AuthSeqState != 0) {
        Log("UseDruxAccountOnWindows", LogError, "Cannot call after PreInitializeAuthSeq().\n");
        return;
    }
    NorvoAccount::DruxAccountOnWindows.store(use != 0);
}

void Norvo_SetDummyDruxAccountStatus(int32_t status) {
    if (status < 0 || status > 3) {
        Log("SetDummyDruxAccountStatus", LogError, "Argument is invalid value.\n");
        return;
    }
    GetAccountState().DummyDruxAccountStatus.exchange(status);
}

const char* Norvo_GetPlatformString(void) { return "WIN"; }

const char* Norvo_GetDruxAccountID(void) {
    const char* id = nullptr;
    Guarded("GetDruxAccountID", [&] { id = NorvoAccount::GetDruxAccountID(); });
    return id;
}

bool Norvo_ResetDruxAccountID(void) {
    bool result = false;
    Guarded("ResetDruxAccountID", [&] { result = NorvoAccount::ResetDruxAccountID(); });
    return result;
}

int32_t Norvo_GetDruxAccountType(void) {
    const NorvoAccount::AccountState& state = GetAccountState();
    if (state.DruxAccountStatus.load() != static_cast<int32_t>(NorvoAccount::DruxAccountStatus::Linked)) return 0;
    return static_cast<int32_t>(state.DruxAccountType.load());
}

bool Norvo_IsDruxAccountLinkPending(void) {
    bool result = false;
    Guarded("IsDruxAccountLinkPending", [&] { result = NorvoAccount::IsDruxAccountLinkPending(); });
    return result;
}

bool Norvo_CheckDruxAccountLinkStatus(void) {
    bool result = false;
    Guarded("CheckDruxAccountLinkStatus", [&] { result = NorvoAccount::CheckDruxAccountLinkStatus(); });
    return result;
}

bool Norvo_IsDruxAccountLinkStatusChecking(void) {
    bool result = false;
    Guarded("IsDruxAccountLinkStatusChecking", [&] {
        result = NorvoAccount::IsDruxAccountLinkStatusChecking();
    });
    return result;
}

void Norvo_ChangeInitializeAuthSeqPhaseTo0(void) { NorvoAccount::AuthSeqPhase = 0; }

// The account family's logout exports. Each is thin, and no exception leaves it.
#include "account/account_data.h"
#include "account/account_work.h"
#include "account/logout.h"
#include "core/export_guard.h"
#include "include/norvo_account.h"

using namespace NorvoAccount;

void Norvo_SetLogoutStatusCallback(LogoutStatusCallback callback) {
    GetAccountState().LogoutStatusCallback.exchange(callback);
}

bool Norvo_CanStartLogoutSequence(void) {
    bool result = false;
    Guarded("CanStartLogoutSequence", [&] {
        int level = 0;
        result = LogoutStartRefusal(level) == nullptr;
    });
    return result;
}

bool Norvo_StartLogoutSequence(void) {
    bool result = false;
    Guarded("StartLogoutSequence", [&] { result = StartLogoutSequence(); });
    return result;
}

void Norvo_FinishLogoutSequence(void) {
    Guarded("FinishLogoutSequence", [] { FinishLogoutSequence(); });
}

int32_t Norvo_GetLogoutStatus(void) {
    int32_t result = 0;
    Guarded("GetLogoutStatus", [&] {
        // Read under the lock while the thread that writes it may run.
        DruxAccountData& data = GetAccountData();
        if (data.logoutThread && data.lock) {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            result = GetAccountState().LogoutStatus.load();
        } else {
            result = GetAccountState().LogoutStatus.load();
        }
    });
    return result;
}

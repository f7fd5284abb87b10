#include "account/account_client.h"

#include <climits>

#include "account/account_data.h"
#include "account/account_work.h"
#include "account/credentials.h"
#include "core/log.h"

namespace NorvoAccount {

void ShutdownDruxAccount() {
    try {
        // The threads go first, with no lock held: each takes the account
        // lock to publish its last status before it returns.
        FinishLoginSequence();
        // Normally finished already by its shutdown function; this joins a
        // logout thread that an earlier finish could not (a host join that
        // failed, or a finish called on that thread itself).
        FinishLogoutSequence();
        FinishAuthDruxAccount();
        ResetDruxAccountStatus();

        DruxAccountData& data = GetAccountData();
        if (!data.lock) return;
        // A login thread that could not be joined may still run: the lock and
        // the state it works on stay until a later finish joins it.
        if (data.loginThread) {
            Log("ShutdownDruxAccount", LogError, "DALoginThread is still running.\n");
            return;
        }
        if (data.logoutThread) {
            Log("ShutdownDruxAccount", LogError, "DALogoutThread is still running.\n");
            return;
        }
        AccountState& state = GetAccountState();
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            ResetStatusInLock(PublishedStatus::Login, 0);
            ResetStatusInLock(PublishedStatus::PasswordLogin, 0);
            ResetStatusInLock(PublishedStatus::AutoLogin, 0);
            state.MailLoginResult.store(0);
            state.LoginSubSeqKind = 0;
            state.LoginSubSeqRequest = 0;
            state.OtpFailureCount = 0;
            state.AccessTokenExpiry = INT64_MIN;
            state.AppResultNotified.store(false);
            // The in-memory credentials only; the saved entry in the
            // Credential Manager stays for the next login.
            UpdateLoginCredentialsInLock(nullptr, nullptr, true);
            data.mailLoginUri.Clear();
            data.mailLoginUserCode.Clear();
            data.accessToken.Clear();
            data.accountId.Clear();
            // Pending closures are dropped, never run: their run is over.
            data.callbacks.clear();
            SecureClear(data.passwordLoginMail);
            SecureClear(data.passwordLoginPassword);
            SecureClear(data.linkCheckAccountId);
            data.linkUri.Clear();
            data.crmId.Clear();
        }
        // A link thread that could not be joined (a host join that failed,
        // or a shutdown called on that thread itself) may still take the
        // lock it was started with.
        if (data.linkThread)
            data.retiredLocks.push_back(std::move(data.lock));
        else
            data.lock.reset();
    } catch (...) {
        Log("ShutdownDruxAccount", LogError, "Exception occurred.\n");
    }
}

bool InitializeDruxAccount() {
    try {
        ShutdownDruxAccount();
        if (GetAccountData().loginThread || GetAccountData().logoutThread) return false;
        std::unique_ptr<NorvoCore::ZMutex> lock(new NorvoCore::ZMutex());
        GetAccountData().lock = std::move(lock);
        return true;
    } catch (...) {
        Log("InitializeDruxAccount", LogError, "Exception occurred.\n");
        return false;
    }
}

}  // namespace NorvoAccount

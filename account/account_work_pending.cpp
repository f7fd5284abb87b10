// The login thread is not part of this build yet: its prepare and start
// refuse, with a line that says why, so that an auth-initialization sequence
// of phase 2 fails cleanly at its preparation. Withdrawing a prepare mark is
// still honoured, since every finish does that.
#include "account/account_data.h"
#include "account/account_work.h"
#include "core/log.h"

namespace NorvoAccount {

bool PrepareLoginSequence(bool prepare) {
    if (prepare) {
        Log("PrepareLoginSequence", LogError, "DRUX Account login is not available in this build.\n");
        return false;
    }
    DruxAccountData& data = GetAccountData();
    if (data.lock) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        ResetStatusInLock(PublishedStatus::Login, 0);
        GetAccountState().MailLoginResult.store(0);
        ResetStatusInLock(PublishedStatus::PasswordLogin, 0);
        ResetStatusInLock(PublishedStatus::AutoLogin, 0);
        data.accountId.Empty();
    }
    GetAccountState().LoginPrepared = false;
    return true;
}

bool StartLoginSequenceImpl(bool) {
    GetAccountState().LoginPrepared = false;
    Log("StartLoginSequenceImpl", LogError, "DRUX Account login is not available in this build.\n");
    return false;
}

}  // namespace NorvoAccount

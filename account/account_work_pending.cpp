// The link thread is not part of this build yet: its prepare and start
// refuse, with a line that says why, so that an auth-initialization sequence
// of phase 1 fails cleanly at its preparation. Withdrawing a prepare mark is
// still honoured, since every finish does that.
#include "account/account_data.h"
#include "account/account_work.h"
#include "core/log.h"

namespace NorvoAccount {

bool PrepareAuthDruxAccount(bool prepare) {
    if (prepare) {
        Log("PrepareAuthDruxAccount", LogError, "DRUX Account linking is not available in this build.\n");
        return false;
    }
    GetAccountState().AuthPrepared = false;
    return false;
}

bool StartAuthDruxAccountAsync() {
    GetAccountState().AuthPrepared = false;
    Log("StartAuthDruxAccountAsync", LogError, "DRUX Account linking is not available in this build.\n");
    return false;
}

}  // namespace NorvoAccount

// The account family's exports of the auth-initialization sequence. Each is
// thin and no exception leaves it.
#include "account/auth_seq.h"
#include "account/login.h"
#include "core/log.h"
#include "include/norvo_account.h"

bool Norvo_PreInitializeAuthSeq(int32_t phase) {
    try {
        if (NorvoAccount::RefusedOnAccountThread("PreInitializeAuthSeq")) return false;
        return NorvoAccount::PreInitializeAuthSeq(phase);
    } catch (...) {
        Log("PreInitializeAuthSeq", LogError, "Exception occurred.\n");
        return false;
    }
}

int32_t Norvo_LoopInitializeAuthSeq(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) {
    try {
        if (NorvoAccount::RefusedOnAccountThread("LoopInitializeAuthSeq")) return NorvoAccount::AuthSeqFailed;
        return NorvoAccount::LoopInitializeAuthSeq(uriCallback, crmIdCallback);
    } catch (...) {
        Log("LoopInitializeAuthSeq", LogError, "Exception occurred.\n");
        return NorvoAccount::AuthSeqFailed;
    }
}

void Norvo_PostInitializeAuthSeq(void) {
    try {
        if (NorvoAccount::RefusedOnAccountThread("PostInitializeAuthSeq")) return;
        NorvoAccount::PostInitializeAuthSeq();
    } catch (...) {
        Log("PostInitializeAuthSeq", LogError, "Exception occurred.\n");
    }
}

#include "account/auth_seq.h"

#include "account/account_data.h"
#include "account/account_work.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "core/static_heaps.h"
#include "upload/lifecycle.h"

namespace NorvoAccount {

int AuthSeqPhase = 0;
int AuthSeqRequestedPhase = 0;
std::atomic<bool> DruxAccountOnWindows{false};

namespace {
int authSeqShutdownFuncId = -1;

using SeqPtr = std::unique_ptr<DruxAccountSequenceBase>;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeAuthSeqHolder() { return NorvoLog::MakeHolder<SeqPtr>(); }

int32_t& AuthSeqState() { return GetAccountState().AuthSeqState; }

// The result of a link that ended without linking: the work is finished and
// the status reported.
int LinkEnded(int32_t status, int result) {
    FinishAuthDruxAccount();
    Log("Update", LogError, "NorvoAccount::WaitAuthDruxAccount() returns %d.\n", status);
    return result;
}
}  // namespace

SeqPtr& GetAuthSeqHolder() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<SeqPtr>(slot, MakeAuthSeqHolder);
}

// --- Phase 1: link ---

bool AuthDruxAccountSequence::Prepare() {
    if (PrepareAuthDruxAccount(true)) return true;
    Log("Prepare", LogError, "NorvoAccount::PrepareAuthDruxAccount(true) failed.\n");
    return false;
}

void AuthDruxAccountSequence::Start() {
    Finish();
    if (StartAuthDruxAccountAsync()) {
        uriReported = false;
        result = AuthSeqRunning;
    } else {
        result = AuthSeqFailed;
        Log("Start", LogError, "NorvoAccount::StartAuthDruxAccountAsync() failed.\n");
    }
}

void AuthDruxAccountSequence::Update(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) {
    if (result != AuthSeqRunning) return;
    const int32_t status = GetAccountState().DruxAccountStatus.load();
    switch (static_cast<DruxAccountStatus>(status)) {
        case DruxAccountStatus::Checking:
            return;
        case DruxAccountStatus::NotLinked:
            if (!uriReported && uriCallback) {
                const char* uri = GetDruxAccountURI();
                Log("Update", LogInfo, "DRUX Account URI : %s\n", uri ? uri : "");
                uriCallback(uri);
                uriReported = true;
            }
            return;
        case DruxAccountStatus::Linked: {
            const char* crmId = GetDruxAccountID();
            Log("Update", LogInfo, "CRM ID : %s\n", crmId ? crmId : "");
            if (crmIdCallback) crmIdCallback(crmId);
            FinishAuthDruxAccount();
            result = AuthSeqSucceeded;
            return;
        }
        case DruxAccountStatus::Cancelled:
            FinishAuthDruxAccount();
            result = AuthSeqCancelled;
            return;
        case DruxAccountStatus::RecentlyUnlinked:
            result = LinkEnded(status, AuthSeqNotLinked);
            return;
        case DruxAccountStatus::Banned:
            result = LinkEnded(status, AuthSeqBanned);
            return;
        case DruxAccountStatus::FailCom:
            result = LinkEnded(status, AuthSeqFailCom);
            return;
        case DruxAccountStatus::FailAuth:
        case DruxAccountStatus::FailFormat:
            result = LinkEnded(status, AuthSeqError);
            return;
        default:
            result = LinkEnded(status, AuthSeqFailed);
            return;
    }
}

void AuthDruxAccountSequence::Finish() {
    if (result == AuthSeqRunning) {
        FinishAuthDruxAccount();
        result = AuthSeqCancelled;
    }
    PrepareAuthDruxAccount(false);
}

// --- Phase 2: login ---

bool LoginSequence::Prepare() {
    if (PrepareLoginSequence(true)) return true;
    Log("Prepare", LogError, "NorvoAccount::PrepareLoginSequence(true) failed.\n");
    return false;
}

void LoginSequence::Start() {
    // Not Finish: a NotUse given while the login was only prepared is for
    // this start.
    EndWork();
    if (StartLoginSequenceImpl(true)) {
        result = AuthSeqRunning;
    } else {
        result = AuthSeqFailed;
        Log("Start", LogError, "NorvoAccount::StartLoginSequenceImpl(true) failed.\n");
    }
}

void LoginSequence::Update(AuthSeqUriCallback, AuthSeqCrmIdCallback) {
    if (result != AuthSeqRunning || IsLoginSequencePending()) return;
    FinishLoginSequence();
    const int32_t status = GetAccountState().LoginStatus.load();
    switch (static_cast<LoginStatus>(status)) {
        case LoginStatus::SucceededLinked:
        case LoginStatus::NotUse:
            result = AuthSeqSucceeded;
            return;
        case LoginStatus::Cancelled:
            result = AuthSeqCancelled;
            return;
        case LoginStatus::PrepareFailed:
        case LoginStatus::AuthFailed:
        case LoginStatus::AppFailed:
        case LoginStatus::LinkCheckFailed:
            result = AuthSeqError;
            break;
        case LoginStatus::SucceededNotLinked:
            result = AuthSeqNotLinked;
            break;
        case LoginStatus::Banned:
            result = AuthSeqBanned;
            break;
        case LoginStatus::FailCom:
            result = AuthSeqFailCom;
            break;
        default:
            result = AuthSeqFailed;
            break;
    }
    Log("Update", LogError, "NorvoAccount::GetLoginStatus() returns %d.\n", status);
}

void LoginSequence::EndWork() {
    if (result == AuthSeqRunning) {
        FinishLoginSequence();
        result = AuthSeqCancelled;
    }
    GetAccountState().LoginPrepared = false;
}

void LoginSequence::Finish() {
    EndWork();
    // A verdict given for a login that never started must not be inherited
    // by the next one.
    if (!GetAccountData().loginThread) GetAccountState().AppResultNotified.store(false);
}

// --- The host's three calls ---

void PostInitializeAuthSeq() {
    try {
        AuthSeqState() = 0;
        SeqPtr& holder = GetAuthSeqHolder();
        if (holder) {
            holder->Finish();
            holder.reset();
        }
    } catch (...) {
        Log("PostInitializeAuthSeq", LogError, "Exception occurred.\n");
    }
    // Run as a shutdown function, the entry is already gone; removing it
    // again is harmless.
    RemoveShutdownFunc(authSeqShutdownFuncId);
    authSeqShutdownFuncId = -1;
}

bool PreInitializeAuthSeq(int phase) {
    const char* name = "PreInitializeAuthSeq";
    PostInitializeAuthSeq();
    // Negative phases are refused too: they would match no sequence.
    if (phase < 0 || phase > 2) {
        Log(name, LogError, "Phase is invalid.\n");
        return false;
    }
    try {
        AuthSeqPhase = phase;
        if (phase == 1 && !DruxAccountOnWindows.load()) {
            Log("PreInitializeAuthSeqPlatform", LogInfo,
                "UseDruxAccountOnWindows(true) is not called. Running as Phase0.\n");
            phase = 0;
            AuthSeqPhase = 0;
        }
        AuthSeqRequestedPhase = phase;
        if (phase != 2 && NorvoLog::GetGlobalValues()->CopyUserId().empty()) {
            PostInitializeAuthSeq();
            Log(name, LogError, "SetUserID() is not succeeded.\n");
            return false;
        }
        SeqPtr& holder = GetAuthSeqHolder();
        switch (phase) {
            case 0:
                holder.reset();
                break;
            case 1:
                FinishAuthDruxAccount();
                holder.reset(new AuthDruxAccountSequence());
                break;
            default:
                FinishLoginSequence();
                FinishLogoutSequence();
                if (!CanStartLoginSequenceImpl(true)) {
                    PostInitializeAuthSeq();
                    Log(name, LogError, "Cannot start login sequence.\n");
                    return false;
                }
                holder.reset(new LoginSequence());
                break;
        }
        if (!NorvoUpload::Initialize()) {
            PostInitializeAuthSeq();
            Log(name, LogError, "Initialize() failed.\n");
            return false;
        }
        if (AuthSeqPhase == 1 && !ResetDruxAccountStatus()) {
            PostInitializeAuthSeq();
            Log(name, LogError, "NorvoAccount::ResetDruxAccountStatus() failed.\n");
            return false;
        }
        if (holder && !holder->Prepare()) {
            PostInitializeAuthSeq();
            Log(name, LogError, "DruxAccountSequenceBase::Prepare() failed.\n");
            return false;
        }
        AuthSeqState() = 1;
        authSeqShutdownFuncId = AddShutdownFunc(&PostInitializeAuthSeq);
        return true;
    } catch (...) {
        PostInitializeAuthSeq();
        Log(name, LogError, "Exception occurred.\n");
        return false;
    }
}

int LoopInitializeAuthSeq(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) {
    const char* name = "LoopInitializeAuthSeq";
    try {
        const int32_t state = AuthSeqState();
        if (state == 0) return -1;
        SeqPtr& holder = GetAuthSeqHolder();
        if (state == 1) {
            if (holder && AuthSeqPhase != 0) {
                holder->Start();
                AuthSeqState() = 2;
                return 0;
            }
            PostInitializeAuthSeq();
            return 1;
        }
        if (AuthSeqPhase == 0) {
            PostInitializeAuthSeq();
            if (AuthSeqRequestedPhase == 1) ResetDruxAccountStatus();
            Log(name, LogInfo, "Change CRM phase to 0.\n");
            return 1;
        }
        if (!holder) {
            // State 2 always holds the sequence it started; keep the host from
            // calling forever should that ever not be so.
            PostInitializeAuthSeq();
            Log(name, LogError, "DruxAccountSequenceBase returns %d.\n", AuthSeqFailed);
            return AuthSeqFailed;
        }
        holder->Update(uriCallback, crmIdCallback);
        const int result = holder->result;
        if (result == AuthSeqRunning) return 0;
        PostInitializeAuthSeq();
        if (result == AuthSeqSucceeded) return 1;
        Log(name, LogError, "DruxAccountSequenceBase returns %d.\n", result);
        return result;
    } catch (...) {
        PostInitializeAuthSeq();
        Log(name, LogError, "Exception occurred.\n");
        return AuthSeqFailed;
    }
}

}  // namespace NorvoAccount

#include "account/auth_seq.h"

#include <mutex>

#include "account/account_data.h"
#include "account/account_settings.h"
#include "account/account_work.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/shutdown_funcs.h"
#include "core/static_heaps.h"
#include "upload/lifecycle.h"
#include "upload/upload_state.h"

namespace NorvoAccount {

int AuthSeqPhase = 0;
int AuthSeqRequestedPhase = 0;
std::atomic<bool> DruxAccountOnWindows{false};

namespace {
int authSeqShutdownFuncId = -1;

using SeqPtr = std::unique_ptr<DruxAccountSequenceBase>;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeAuthSeqHolder() { return NorvoLog::MakeHolder<SeqPtr>(); }

int32_t& AuthSeqState() { return GetAccountState().AuthSeqState; }

// Host callbacks run inside a sequence's Update and may call any export, on
// the host's thread, or (log lines) on a worker. The sequence is therefore
// kept alive until Update returns: a Post from inside defers the deletion.
// Held by whoever is inside the sequence's operations; recursive, since the
// host's callbacks come back on the same thread.
std::recursive_mutex& SeqLock() {
    static std::recursive_mutex lock;
    return lock;
}
bool gUpdating = false;  // under SeqLock
SeqPtr gDeferred;        // under SeqLock: the sequence that a Post ended inside its Update
// A Post from a thread that found another one inside the sequence: that one
// ends the sequence when it leaves, since waiting here could wait for the
// very thread that is being joined.
std::atomic<bool> gPostRequested{false};

void PostInitializeAuthSeqInLock() {
    gPostRequested.store(false);
    try {
        AuthSeqState() = 0;
        // Taken out of the holder first: a host callback inside Finish that
        // ends the sequence again finds nothing left to end.
        SeqPtr seq = std::move(GetAuthSeqHolder());
        if (seq) {
            seq->Finish();
            if (gUpdating)
                gDeferred = std::move(seq);
        }
        if (!gUpdating) gDeferred.reset();
    } catch (...) {
        Log("PostInitializeAuthSeq", LogError, "Exception occurred.\n");
    }
    // Run as a shutdown function, the entry is already gone; removing it
    // again is harmless.
    RemoveShutdownFunc(authSeqShutdownFuncId);
    authSeqShutdownFuncId = -1;
}

// Runs a Post that another thread asked for while this one was inside.
void RunRequestedPost() {
    if (gPostRequested.load()) PostInitializeAuthSeqInLock();
}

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
                if (!uri) {
                    // The host would wait for an address it is never shown.
                    FinishAuthDruxAccount();
                    Log("Update", LogError, "NorvoAccount::GetDruxAccountURI() returns null.\n");
                    result = AuthSeqFailed;
                    return;
                }
                Log("Update", LogInfo, "DRUX Account URI : %s\n", uri);
                // Marked first: the callback may loop again.
                uriReported = true;
                uriCallback(uri);
            }
            return;
        case DruxAccountStatus::Linked: {
            const char* crmId = GetDruxAccountID();
            if (!crmId) {
                FinishAuthDruxAccount();
                Log("Update", LogError, "NorvoAccount::GetDruxAccountID() returns null.\n");
                result = AuthSeqFailed;
                return;
            }
            Log("Update", LogInfo, "CRM ID : %s\n", crmId);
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
    NorvoLog::LockHeldMark held;  // outlives the guard: lines logged under it reach the host after it
    std::unique_lock<std::recursive_mutex> guard(SeqLock(), std::try_to_lock);
    if (!guard.owns_lock()) {
        gPostRequested.store(true);
        return;
    }
    PostInitializeAuthSeqInLock();
}

bool PreInitializeAuthSeq(int phase) {
    const char* name = "PreInitializeAuthSeq";
    NorvoLog::LockHeldMark held;  // outlives the guard: lines logged under it reach the host after it
    std::unique_lock<std::recursive_mutex> guard(SeqLock(), std::try_to_lock);
    if (!guard.owns_lock() || gUpdating) {
        Log(name, LogError, "Cannot call during LoopInitializeAuthSeq().\n");
        return false;
    }
    ScopeExit requested(&RunRequestedPost);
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
    NorvoLog::LockHeldMark held;  // outlives the guard: lines logged under it reach the host after it
    std::unique_lock<std::recursive_mutex> guard(SeqLock(), std::try_to_lock);
    if (!guard.owns_lock() || gUpdating) {
        // Another thread, or a callback of this very loop call: the sequence
        // is busy; the next frame asks again.
        return AuthSeqState() == 0 ? -1 : 0;
    }
    ScopeExit requested(&RunRequestedPost);
    RunRequestedPost();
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
        DruxAccountSequenceBase* seq = holder.get();
        {
            gUpdating = true;
            ScopeExit updated([] { gUpdating = false; });
            seq->Update(uriCallback, crmIdCallback);
        }
        int result = seq->result;
        if (gDeferred) {
            // A callback ended the sequence: it is over whatever it reported.
            gDeferred.reset();
            if (result == AuthSeqRunning) result = AuthSeqCancelled;
        } else {
            if (result == AuthSeqRunning) return 0;
            PostInitializeAuthSeq();
        }
        if (result == AuthSeqSucceeded) return 1;
        Log(name, LogError, "DruxAccountSequenceBase returns %d.\n", result);
        return result;
    } catch (...) {
        PostInitializeAuthSeq();
        Log(name, LogError, "Exception occurred.\n");
        return AuthSeqFailed;
    }
}

void SetDevMode(int32_t accessEndpointMode, int32_t accountMode) {
    const char* name = "SetDevMode";
    if (NorvoUpload::UploadInitialized.load()) {
        Log(name, LogError, "Cannot call after Initialize().\n");
        return;
    }
    // Both checked before either changes; a negative one would wrap in the
    // upload's unsigned mode.
    if (accessEndpointMode < 0 || accessEndpointMode > 2 || accountMode < 0 || accountMode > 2) {
        Log(name, LogError, "Some arguments are out of range.\n");
        return;
    }
    NorvoUpload::SetAccessEndpointDevMode(static_cast<uint32_t>(accessEndpointMode));
    SetDruxAccountDevMode(accountMode);
}

}  // namespace NorvoAccount

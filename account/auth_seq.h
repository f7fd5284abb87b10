#pragma once
// The auth-initialization sequences: the host's road into the library. One
// pre-initialization with a phase (0 no account step, 1 link the account,
// 2 log in), then one loop call a frame until it reports an end.
#include <atomic>
#include <cstdint>
#include <memory>

#include "include/norvo_account.h"

namespace NorvoAccount {

// The end of a sequence as the loop reports it.
enum AuthSeqResult : int {
    AuthSeqCreated = -1,
    AuthSeqRunning = 0,
    AuthSeqSucceeded = 1,
    AuthSeqFailed = 2,
    AuthSeqCancelled = 3,
    AuthSeqError = 6,
    AuthSeqFailCom = 7,
    AuthSeqNotLinked = 9,
    AuthSeqBanned = 10,
};

class DruxAccountSequenceBase {
public:
    virtual ~DruxAccountSequenceBase() = default;
    virtual bool Prepare() = 0;
    // Finishes any earlier run, then starts the work.
    virtual void Start() = 0;
    // Once a frame while the sequence runs.
    virtual void Update(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) = 0;
    // Ends the work if it still runs.
    virtual void Finish() = 0;

    int result = AuthSeqCreated;
};

// Phase 1: the link thread, reporting the link address once and the account
// identifier when linked.
class AuthDruxAccountSequence final : public DruxAccountSequenceBase {
public:
    bool Prepare() override;
    void Start() override;
    void Update(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) override;
    void Finish() override;

    bool uriReported = false;
};

// Phase 2: the login thread; the host follows it through the login status.
class LoginSequence final : public DruxAccountSequenceBase {
public:
    bool Prepare() override;
    void Start() override;
    void Update(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback) override;
    void Finish() override;

private:
    void EndWork();
};

// Host-thread values; AuthSeqState lives with the account client's values.
extern int AuthSeqPhase;
extern int AuthSeqRequestedPhase;
extern std::atomic<bool> DruxAccountOnWindows;

std::unique_ptr<DruxAccountSequenceBase>& GetAuthSeqHolder();

bool PreInitializeAuthSeq(int phase);
int LoopInitializeAuthSeq(AuthSeqUriCallback uriCallback, AuthSeqCrmIdCallback crmIdCallback);
void PostInitializeAuthSeq();
// Both server environments (0 to 2) in one call, before initialization.
void SetDevMode(int32_t accessEndpointMode, int32_t accountMode);

}  // namespace NorvoAccount

#pragma once
// The account client's fixed waits. The defaults are the shipped values; only
// tests change them (no export reaches this record).
#include <cstdint>

namespace NorvoAccount {

struct AccountTiming {
    uint32_t transportRetryMs = 100;  // before a request that failed in transport is sent again
    uint32_t retry429Ms = 3000;       // before a request answered 429 is sent again
    uint32_t linkPollSpacingMs = 10000;  // the link thread's wait after a poll, and between held-back polls

    // The login thread.
    uint32_t loginStartHandshakeMs = 3000;    // the starter's wait for the thread's start signal
    uint32_t loginPollFloorMs = 1000;         // no polling period is shorter
    uint32_t serverIntervalCapMs = 0xFFFFFFFFu;  // no server's polling interval is taken longer
    uint32_t noMailAuthWaitMs = 600000;       // a wait for the player without mail login
    uint32_t mailCodeRenewMarginMs = 120000;  // a device code with less life left is renewed
    uint32_t verifyRefreshMarginS = 120;      // token life needed while the device verification is polled
    uint32_t appWaitRefreshMarginS = 660;     // token life needed when the token is handed to the host
    // The game's wait in a sub-sequence cancel. A request the cancel aborts
    // may take the whole closing wait of its handle (3000 ms) before it
    // returns; the rest is the margin for publishing its end. A mail poll
    // running at the time does not watch that cancel: past this wait the
    // end comes later, with its usual status and callback.
    uint32_t subSeqCancelWaitMs = 5000;
};

AccountTiming& GetAccountTiming();
// Back to the shipped values.
void ResetAccountTiming();

}  // namespace NorvoAccount

#pragma once
// The account client's fixed waits. The defaults are the shipped values; only
// tests change them (no export reaches this record).
#include <cstdint>

namespace NorvoAccount {

struct AccountTiming {
    uint32_t transportRetryMs = 100;  // before a request that failed in transport is sent again
    uint32_t retry429Ms = 3000;       // before a request answered 429 is sent again
    uint32_t linkPollSpacingMs = 10000;  // the link thread's wait after a poll, and between held-back polls
};

AccountTiming& GetAccountTiming();
// Back to the shipped values.
void ResetAccountTiming();

}  // namespace NorvoAccount

#pragma once
// The fixed spans of the send thread and its token requests, and the clocks
// they are measured on. The defaults are the shipped values; the tests of the
// library shrink the long ones (and may drive the token clock) through this
// internal record, which no export reaches.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace NorvoUpload {

struct UploadTiming {
    // 100-ns ticks.
    int64_t tokenReuseTicks = 35900000000LL;  // 3,590 s
    int64_t tokenRetrySpacingTicks = 50000000LL;  // 5 s
    // Milliseconds.
    uint32_t recoverySliceMs = 10000;
    uint32_t networkCheckMs = 5000;
    uint32_t haltPauseMs = 100;
    // Replaces the suspend-including clock of the token requests and the
    // recovery wait when set (tests only).
    std::function<int64_t()> tokenClock;
    // Replaces MakeBcryptHash when set (tests only).
    std::function<std::string(const char*)> bcrypt;
};

UploadTiming& GetUploadTiming();

// The clock that keeps counting through suspend (token ages, recovery spans).
int64_t NowIncludingSuspend();
// The clock that stops while the machine is suspended (send pacing, heartbeats).
int64_t NowExcludingSuspend();

}  // namespace NorvoUpload

namespace NorvoUpload {
// Waits on MessageData::stopEvent; without the event it sleeps and reports a time-out.
uint32_t WaitStopEvent(uint32_t ms);
}  // namespace NorvoUpload

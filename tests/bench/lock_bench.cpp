// What a lock costs a per-frame read on the game's thread, with nothing else
// running: three reads through the library, the library's own mutex pair and
// a bare critical section pair, timed in turn in one loop so that they meet
// the same machine. Prints; never fails.
//
// Each sample is a batch of calls: the time-stamp counter steps by about
// 10 ns on some machines (an AMD EPYC under Wine), as much as a critical
// section pair takes. The median and p99 are of the batches' means.
//
// The reads, once phase 0 has ended (nothing to report: each takes its lock
// and finds its value empty):
//   Norvo_GetDruxAccountID       the account lock (a ZMutex), once
//   Norvo_GetMailLoginUserCode   the account lock, once
//   Norvo_LoopInitializeAuthSeq  the refusal on the account's threads (thread-
//                                local flags), then the sequence's recursive
//                                mutex, tried, with the log's lock count around it
// A ZMutex pair is a critical section pair and the log's count of the locks
// its thread holds, which lives in thread-local storage.
#include <windows.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/zsync.h"
#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/bench/tsc_clock.h"

namespace {

struct Subject {
    const char* name;
    std::function<void()> call;
    std::vector<uint64_t> ticks;
    double median = 0, p99 = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;

    // Phase 0 from start to end, as a game without the account does: the
    // account lock exists from here on, and the sequence is idle.
    Norvo_SetAppInformations("lockBench", "Windows", "ja", "JP");
    Norvo_SetUserID("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    if (!Norvo_PreInitializeAuthSeq(0) || Norvo_LoopInitializeAuthSeq(nullptr, nullptr) != 1) {
        std::printf("lock_bench: phase 0 did not end; no figures\n");
        return 0;
    }

    NorvoCore::ZMutex zmutex;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    volatile int guarded = 0;
    const char* volatile text = nullptr;
    volatile int32_t loop = 0;
    std::vector<Subject> subjects = {
        {"Norvo_GetDruxAccountID", [&] { text = Norvo_GetDruxAccountID(); }, {}},
        {"Norvo_GetMailLoginUserCode", [&] { text = Norvo_GetMailLoginUserCode(); }, {}},
        {"Norvo_LoopInitializeAuthSeq (idle)", [&] { loop = Norvo_LoopInitializeAuthSeq(nullptr, nullptr); }, {}},
        {"ZMutex Enter/Leave",
         [&] {
             zmutex.Enter();
             guarded = guarded + 1;
             zmutex.Leave();
         },
         {}},
        {"CRITICAL_SECTION Enter/Leave",
         [&] {
             EnterCriticalSection(&cs);
             guarded = guarded + 1;
             LeaveCriticalSection(&cs);
         },
         {}},
        {"nothing (the loop and the call)", [] {}, {}},
    };
    const size_t section = 4;  // the ratios' reference

    // Every object each call touches exists, and is in the cache, before the timing.
    for (int i = 0; i < 10000; ++i)
        for (Subject& s : subjects) s.call();
    const double ticksPerNs = TicksPerNs();

    constexpr int kBatch = 32;
    for (Subject& s : subjects) s.ticks.resize(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        for (Subject& s : subjects) {
            const uint64_t t0 = __rdtsc();
            for (int n = 0; n < kBatch; ++n) s.call();
            const uint64_t t1 = __rdtsc();
            s.ticks[static_cast<size_t>(i)] = t1 - t0;
        }
    }
    DeleteCriticalSection(&cs);
    (void)text;
    (void)loop;

    for (Subject& s : subjects) {
        std::sort(s.ticks.begin(), s.ticks.end());
        auto at = [&](double q) {
            return static_cast<double>(s.ticks[static_cast<size_t>(q * static_cast<double>(s.ticks.size() - 1))]) /
                   ticksPerNs / kBatch;
        };
        s.median = at(0.5);
        s.p99 = at(0.99);
    }
    const Subject& reference = subjects[section];
    std::printf("single thread, idle, %d batches of %d calls each, in turn; ns a call (the loop and the call included):\n",
                samples, kBatch);
    std::printf("  %-36s %8s %8s %10s %8s\n", "", "median", "p99", "median/CS", "p99/CS");
    for (const Subject& s : subjects) {
        std::printf("  %-36s %8.1f %8.1f %10.2f %8.2f\n", s.name, s.median, s.p99,
                    reference.median > 0 ? s.median / reference.median : 0.0,
                    reference.p99 > 0 ? s.p99 / reference.p99 : 0.0);
    }
    std::printf("  (CS: the critical section pair; %.2f time-stamp ticks per ns)\n", ticksPerNs);
    Norvo_ShutdownLogging();
    return 0;
}

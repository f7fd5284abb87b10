// How long a per-frame status read takes on the game's thread while other
// threads log and set values, beside an uncontended critical section timed in
// the same loop (what the machine itself adds). Prints; never fails.
#include <windows.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/log.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/bench/tsc_clock.h"

namespace {

std::atomic<uint64_t> gLines{0};

bool CountLine(int32_t, const char*) {
    gLines.fetch_add(1, std::memory_order_relaxed);
    return true;
}

struct Spread {
    double median, p99, max;
};

Spread Summarize(std::vector<uint64_t>& ticks, double ticksPerNs) {
    std::sort(ticks.begin(), ticks.end());
    auto at = [&](double q) { return ticks[static_cast<size_t>(q * static_cast<double>(ticks.size() - 1))] / ticksPerNs; };
    return {at(0.5), at(0.99), ticks.back() / ticksPerNs};
}

// Times `samples` status reads, each followed by one pass through a critical
// section that no other thread touches.
void Measure(int samples, double ticksPerNs, Spread& read, Spread& section) {
    const uint64_t gapTicks = static_cast<uint64_t>(5000 * ticksPerNs);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    volatile int guarded = 0;
    volatile bool sink = false;
    std::vector<uint64_t> readTicks(samples), sectionTicks(samples);
    for (int i = 0; i < samples; ++i) {
        uint64_t t0 = __rdtsc();
        sink = Norvo_WaitRewardApi();
        uint64_t t1 = __rdtsc();
        readTicks[i] = t1 - t0;
        t0 = __rdtsc();
        EnterCriticalSection(&cs);
        guarded = guarded + 1;
        LeaveCriticalSection(&cs);
        t1 = __rdtsc();
        sectionTicks[i] = t1 - t0;
        // A frame does other work between its reads: spread the samples over
        // about a second so that they meet the other threads' whole pattern.
        while (__rdtsc() - t1 < gapTicks) _mm_pause();
    }
    (void)sink;
    DeleteCriticalSection(&cs);
    read = Summarize(readTicks, ticksPerNs);
    section = Summarize(sectionTicks, ticksPerNs);
}

void Print(const char* what, const Spread& s) {
    std::printf("  %-34s %9.0f %9.0f %11.0f\n", what, s.median, s.p99, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    const int loggers = 3, setters = 2;
    NorvoLog::SetThreshold(0);
    NorvoLog::SetLogCallback(CountLine);
    // Every object the loop touches exists before it is timed.
    (void)Norvo_WaitRewardApi();
    Norvo_SetSaveSlot(0);
    Log("RegistryBench", LogInfo, "warm up\n");
    const double ticksPerNs = TicksPerNs();

    Spread quietRead, quietSection, busyRead, busySection;
    Measure(samples, ticksPerNs, quietRead, quietSection);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < loggers; ++i) {
        threads.emplace_back([&stop, i] {
            for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) Log("RegistryBench", LogInfo, "line %d of %d\n", n, i);
        });
    }
    for (int i = 0; i < setters; ++i) {
        threads.emplace_back([&stop] {
            for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) Norvo_SetSaveSlot(n & 7);
        });
    }
    Sleep(50);
    Measure(samples, ticksPerNs, busyRead, busySection);
    stop = true;
    for (auto& t : threads) t.join();
    NorvoLog::SetLogCallback(nullptr);

    std::printf("a status read (Norvo_WaitRewardApi) and an uncontended critical section, %d samples each, ns:\n",
                samples);
    std::printf("  %-34s %9s %9s %11s\n", "", "median", "p99", "max");
    Print("read, alone", quietRead);
    Print("critical section, alone", quietSection);
    char busy[64];
    std::snprintf(busy, sizeof busy, "read, while %d log and %d set", loggers, setters);
    Print(busy, busyRead);
    Print("critical section, meanwhile", busySection);
    std::printf("  (%llu lines logged; one sample every 5 us; %.2f time-stamp ticks per ns)\n",
                static_cast<unsigned long long>(gLines.load()), ticksPerNs);
    return 0;
}

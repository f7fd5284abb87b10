#pragma once
// The benchmarks' clock: the time-stamp counter, scaled against the
// performance counter (10 MHz under Wine: too coarse to time one call by itself).
#include <windows.h>
#include <x86intrin.h>

#include <cstdint>

inline double TicksPerNs() {
    LARGE_INTEGER freq, q0, q1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&q0);
    const uint64_t t0 = __rdtsc();
    Sleep(200);
    QueryPerformanceCounter(&q1);
    const uint64_t t1 = __rdtsc();
    const double ns = static_cast<double>(q1.QuadPart - q0.QuadPart) * 1e9 / static_cast<double>(freq.QuadPart);
    return static_cast<double>(t1 - t0) / ns;
}

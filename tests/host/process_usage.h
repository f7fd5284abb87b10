#pragma once
// What the whole process holds at a moment, for the hosts that measure what
// the library leaves behind: committed private memory, heap bytes in use and
// open handles. Wine reports none of these in the process counters, so each
// is walked or probed.
#include <windows.h>

#include <cstdint>

namespace process_usage {

struct Usage {
    SIZE_T privateBytes = 0;
    SIZE_T heapBytes = 0;
    DWORD handles = 0;
};

// The bytes in use in every heap of the process (the C runtime's among them).
inline SIZE_T HeapBytesInUse() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

// Committed private memory, walked region by region, the heaps' bytes in use
// and the open handles, probed one by one.
inline Usage Measure() {
    Usage usage;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) usage.privateBytes += region.RegionSize;
        if (region.RegionSize == 0) break;
    }
    usage.heapBytes = HeapBytesInUse();
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++usage.handles;
    }
    return usage;
}

}  // namespace process_usage

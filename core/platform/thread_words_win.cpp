#include <windows.h>

#include <atomic>

#include "core/platform/thread_words.h"

namespace NorvoCore {
namespace {
// Slot states beside the system's indexes, which are far below these.
constexpr DWORD kNotTaken = TLS_OUT_OF_INDEXES;
constexpr DWORD kNoSlotLeft = TLS_OUT_OF_INDEXES - 1;
constexpr DWORD kReleased = TLS_OUT_OF_INDEXES - 2;

std::atomic<DWORD> slots[kThreadWordCount] = {{kNotTaken}, {kNotTaken}, {kNotTaken}, {kNotTaken}};

// Only when the process has no slot left: the runtime's emulated thread
// storage, which makes a block and a thread record on each thread it serves.
thread_local uintptr_t fallbackWords[kThreadWordCount];

bool IsIndex(DWORD slot) { return slot < kReleased; }

// Takes a slot on the first set of a word; a slot taken by a racing thread wins.
DWORD TakeSlot(uint32_t i) {
    DWORD current = kNotTaken;
    const DWORD made = TlsAlloc();
    const DWORD wanted = made == TLS_OUT_OF_INDEXES ? kNoSlotLeft : made;
    if (slots[i].compare_exchange_strong(current, wanted, std::memory_order_acq_rel)) return wanted;
    if (made != TLS_OUT_OF_INDEXES) TlsFree(made);
    return current;
}
}  // namespace

uintptr_t GetThreadWord(ThreadWord word) {
    const uint32_t i = static_cast<uint32_t>(word);
    const DWORD slot = slots[i].load(std::memory_order_acquire);
    if (IsIndex(slot)) {
        // TlsGetValue clears the last error, which callers may still read.
        const DWORD error = GetLastError();
        void* value = TlsGetValue(slot);
        SetLastError(error);
        return reinterpret_cast<uintptr_t>(value);
    }
    return slot == kNoSlotLeft ? fallbackWords[i] : 0;
}

void SetThreadWord(ThreadWord word, uintptr_t value) {
    const uint32_t i = static_cast<uint32_t>(word);
    DWORD slot = slots[i].load(std::memory_order_acquire);
    if (slot == kNotTaken) {
        if (value == 0) return;  // every thread reads 0 already
        slot = TakeSlot(i);
    }
    if (IsIndex(slot)) {
        TlsSetValue(slot, reinterpret_cast<void*>(value));
    } else if (slot == kNoSlotLeft) {
        fallbackWords[i] = value;
    }
}

void ReleaseThreadWords() {
    for (auto& slot : slots) {
        const DWORD old = slot.exchange(kReleased, std::memory_order_acq_rel);
        if (IsIndex(old)) TlsFree(old);
    }
}

uint64_t CurrentThreadKey() { return GetCurrentThreadId(); }

}  // namespace NorvoCore

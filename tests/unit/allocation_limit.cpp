// The unit tests' global operator new: the runtime's own behaviour (malloc,
// the new-handler, std::bad_alloc) plus the per-thread limit of
// AllocationLimit.
#include "tests/unit/allocation_limit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
thread_local size_t tLimit = SIZE_MAX;
thread_local size_t tLargest = 0;
std::atomic<const void*> gWatched{nullptr};
std::atomic<int> gWatchedFrees{0};

void Release(void* p) {
    if (p && p == gWatched.load(std::memory_order_acquire)) gWatchedFrees.fetch_add(1, std::memory_order_acq_rel);
    std::free(p);
}
}  // namespace

void WatchFrees(const void* block) {
    gWatchedFrees.store(0, std::memory_order_release);
    gWatched.store(block, std::memory_order_release);
}

int WatchedFrees() { return gWatchedFrees.load(std::memory_order_acquire); }

AllocationLimit::AllocationLimit(size_t maxBytes) : saved(tLimit) {
    tLimit = maxBytes;
    tLargest = 0;
}

AllocationLimit::~AllocationLimit() { tLimit = saved; }

size_t AllocationLimit::Largest() const { return tLargest; }

void* operator new(size_t size) {
    if (size > tLargest && tLimit != SIZE_MAX) tLargest = size;
    if (size > tLimit) throw std::bad_alloc();
    for (;;) {
        if (void* p = std::malloc(size ? size : 1)) {
            // Given out again: its later frees are someone else's.
            const void* watched = p;
            gWatched.compare_exchange_strong(watched, nullptr, std::memory_order_acq_rel);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

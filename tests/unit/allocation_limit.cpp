// The unit tests' global operator new: the runtime's own behaviour (malloc,
// the new-handler, std::bad_alloc) plus the per-thread limit of
// AllocationLimit.
#include "tests/unit/allocation_limit.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
thread_local size_t tLimit = SIZE_MAX;
thread_local size_t tLargest = 0;
}  // namespace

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
        if (void* p = std::malloc(size ? size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

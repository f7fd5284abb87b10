#pragma once
// Refuses, on the calling thread, every single allocation above a limit (it
// throws std::bad_alloc as an exhausted heap would), so that a test sees at
// once whether a call would allocate a huge block, without the machine
// having to provide it.
#include <cstddef>

class AllocationLimit {
public:
    explicit AllocationLimit(size_t maxBytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

    // The largest request made on this thread while the limit was set.
    size_t Largest() const;

private:
    size_t saved;
};

// Counts how often one block is handed back, on any thread, from the call on
// until the block is allocated again: a count of two is a double free.
void WatchFrees(const void* block);
int WatchedFrees();

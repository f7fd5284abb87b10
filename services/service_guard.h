#pragma once
// The one-at-a-time rule of a service client's host-side operations. The
// game calls them from one thread, but a host callback reached from inside
// one (a log line) may call another export of the same client, on that
// thread or on a worker: the nested call is refused, not run half-way into
// the first.
#include <atomic>

namespace Services {

class BusyGuard {
public:
    explicit BusyGuard(std::atomic<bool>& flag) : busy(flag), held(!flag.exchange(true, std::memory_order_acq_rel)) {}
    ~BusyGuard() {
        if (held) busy.store(false, std::memory_order_release);
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool Held() const { return held; }

private:
    std::atomic<bool>& busy;
    bool held;
};

}  // namespace Services

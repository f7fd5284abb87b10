#pragma once
// Auto-reset events and critical sections. The Windows objects sit behind
// pointers so that this header needs no windows.h.
#include <cstdint>
#include <functional>
#include <utility>

namespace NorvoCore {

class ZEvent {
public:
    // Wait results.
    static constexpr uint32_t Signalled = 0;
    static constexpr uint32_t TimedOut = 1;
    static constexpr uint32_t Failed = 2;

    ZEvent();
    ~ZEvent();
    ZEvent(const ZEvent&) = delete;
    ZEvent& operator=(const ZEvent&) = delete;

    bool Signal();
    uint32_t Wait();
    uint32_t WaitFor(uint32_t milliseconds);
    uint32_t WaitImpl(bool forever, uint32_t milliseconds);
    void Close();
    bool IsValid() const { return handle != nullptr; }

private:
    void* handle = nullptr;
};

class ZMutex {
public:
    ZMutex();
    ~ZMutex();
    ZMutex(const ZMutex&) = delete;
    ZMutex& operator=(const ZMutex&) = delete;

    void Enter();
    void Leave();

    class ScopedLock {
    public:
        explicit ScopedLock(ZMutex* m) : mutex(m) { mutex->Enter(); }
        explicit ScopedLock(ZMutex& m) : mutex(&m) { mutex->Enter(); }
        ~ScopedLock() { mutex->Leave(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        ZMutex* mutex;
    };

private:
    void* section = nullptr;
};

// Waits up to `milliseconds` for the event; true when it was signalled. A
// wait that fails is slept out, so that a broken event cannot turn a poll
// loop or a retry wait into a busy loop.
bool WaitSignalled(ZEvent& event, uint32_t milliseconds);

}  // namespace NorvoCore

// Runs a stored function when the scope is left, also during unwinding.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> f) : func(std::move(f)) {}
    ~ScopeExit() {
        if (func) func();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void Dismiss() { func = nullptr; }

private:
    std::function<void()> func;
};

#pragma once
// Monotonic clocks in 100-ns ticks (time-outs, token ages, polling intervals)
// and the wall clock in microseconds since the Unix epoch (time stamps).
#include <cstdint>

#include "core/zsync.h"

// Keeps counting while the machine is suspended. Only differences mean anything.
uint64_t GetClockIncludingSuspend();
// Stands still while the machine is suspended.
uint64_t GetClockExcludingSuspend();
// Microseconds since 1970-01-01 00:00:00 UTC.
uint64_t GetUnixTimeMicroseconds();

// The process's clock state: running time from the performance counter, the
// time spent suspended from the wall clock, switched by the system's suspend
// and resume notification.
class WindowsClockManager {
public:
    // Time sources; the real ones unless a test gives its own.
    using CounterFn = int64_t (*)();   // performance counter
    using WallTimeFn = uint64_t (*)(); // precise wall time, 100-ns FILETIME units

    WindowsClockManager();
    // A manager that reads the given sources and never registers for
    // notifications (the suspend accounting is then driven by the caller).
    WindowsClockManager(int64_t frequency, CounterFn counter, WallTimeFn wallTime);
    ~WindowsClockManager();
    WindowsClockManager(const WindowsClockManager&) = delete;
    WindowsClockManager& operator=(const WindowsClockManager&) = delete;

    // Registers the suspend/resume notification unless it is registered.
    bool RegisterCallbackIfRequired();
    // The notification callback: context = the manager; 4 suspending, 7 and
    // 18 resumed. Returns 0.
    static unsigned long OnSuspendStateChanged(void* context, unsigned long type, void* setting);

    uint64_t ReadIncludingSuspend();
    uint64_t ReadExcludingSuspend();

    // Counter difference to 100-ns units, split so that it cannot overflow;
    // 0 for differences of 0 or less.
    static uint64_t CounterTo100ns(int64_t difference, int64_t frequency);

private:
    int64_t qpcFrequency = 0;
    void* notification = nullptr;
    NorvoCore::ZMutex lock;
    int64_t qpcBase = 0;
    uint64_t runningTotal = 0;
    uint64_t suspendedTotal = 0;
    uint64_t suspendTime = 0;
    bool suspended = false;

    CounterFn counter;
    WallTimeFn wallTime;
    bool registers;
    // Set when the notification functions do not exist on this system.
    bool notificationMissing = false;
};

WindowsClockManager* GetWindowsClockManager();

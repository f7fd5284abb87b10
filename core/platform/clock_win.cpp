#include "core/platform/clock.h"

#include <windows.h>

#include "core/log.h"
#include "core/static_heaps.h"

namespace {

int64_t ReadCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

uint64_t ReadPreciseWallTime() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

int64_t ReadFrequency() {
    LARGE_INTEGER f;
    if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 1;
    return f.QuadPart;
}

// mingw declares this record only among the driver headers.
struct NotifySubscribeParameters {
    ULONG(CALLBACK* callback)(PVOID context, ULONG type, PVOID setting);
    PVOID context;
};
constexpr DWORD kDeviceNotifyCallback = 2;

// Resolved at run time: a static import of a function the system lacks would
// stop the whole library from loading.
using RegisterFn = HANDLE(WINAPI*)(HANDLE recipient, DWORD flags);
using UnregisterFn = BOOL(WINAPI*)(HANDLE handle);

template <class Fn>
Fn User32Proc(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC proc = user32 ? GetProcAddress(user32, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

ULONG CALLBACK SuspendCallback(PVOID context, ULONG type, PVOID setting) {
    return WindowsClockManager::OnSuspendStateChanged(context, type, setting);
}

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeClockManagerHolder() {
    return NorvoLog::MakeHolder<WindowsClockManager>();
}

}  // namespace

WindowsClockManager::WindowsClockManager()
    : qpcFrequency(ReadFrequency()), counter(ReadCounter), wallTime(ReadPreciseWallTime), registers(true) {}

WindowsClockManager::WindowsClockManager(int64_t frequency, CounterFn c, WallTimeFn w)
    : qpcFrequency(frequency > 0 ? frequency : 1), counter(c), wallTime(w), registers(false) {}

WindowsClockManager::~WindowsClockManager() {
    if (notification) {
        if (auto unregister = User32Proc<UnregisterFn>("UnregisterSuspendResumeNotification"))
            unregister(static_cast<HANDLE>(notification));
        notification = nullptr;
    }
}

uint64_t WindowsClockManager::CounterTo100ns(int64_t d, int64_t f) {
    if (d <= 0 || f <= 0) return 0;
    const uint64_t ud = static_cast<uint64_t>(d), uf = static_cast<uint64_t>(f);
    return (ud / uf) * 10000000ull + ((ud % uf) * 10000000ull) / uf;
}

bool WindowsClockManager::RegisterCallbackIfRequired() {
    if (!registers) return true;
    {
        NorvoCore::ZMutex::ScopedLock guard(lock);
        if (notification) return true;
        if (notificationMissing) return false;
    }
    auto reg = User32Proc<RegisterFn>("RegisterSuspendResumeNotification");
    if (!reg) {
        // It will not appear later: say so once and keep counting without
        // suspend accounting.
        {
            NorvoCore::ZMutex::ScopedLock guard(lock);
            notificationMissing = true;
        }
        Log("RegisterCallbackIfRequired", LogError, "RegisterSuspendResumeNotification() failed. (code: 0x%08X)\n",
            static_cast<unsigned>(ERROR_PROC_NOT_FOUND));
        return false;
    }
    // The system keeps the recipient record for the registration's lifetime.
    static NotifySubscribeParameters params{SuspendCallback, nullptr};
    params.context = this;
    HANDLE handle = reg(&params, kDeviceNotifyCallback);
    if (!handle) {
        Log("RegisterCallbackIfRequired", LogError, "RegisterSuspendResumeNotification() failed. (code: 0x%08X)\n",
            static_cast<unsigned>(GetLastError()));
        return false;
    }
    NorvoCore::ZMutex::ScopedLock guard(lock);
    if (!notification) {
        notification = handle;
    } else if (auto unregister = User32Proc<UnregisterFn>("UnregisterSuspendResumeNotification")) {
        unregister(handle);  // another thread registered meanwhile
    }
    return true;
}

unsigned long WindowsClockManager::OnSuspendStateChanged(void* context, unsigned long type, void*) {
    auto* self = static_cast<WindowsClockManager*>(context);
    if (!self) {
        Log("OnSuspendStateChanged", LogWarning, "Invalid context.\n");
        return 0;
    }
    if (type == PBT_APMSUSPEND) {
        NorvoCore::ZMutex::ScopedLock guard(self->lock);
        if (!self->suspended) {
            self->runningTotal += CounterTo100ns(self->counter() - self->qpcBase, self->qpcFrequency);
            self->suspendTime = self->wallTime();
            self->suspended = true;
        }
    } else if (type == PBT_APMRESUMESUSPEND || type == PBT_APMRESUMEAUTOMATIC) {
        NorvoCore::ZMutex::ScopedLock guard(self->lock);
        if (self->suspended) {
            const uint64_t now = self->wallTime();
            if (now > self->suspendTime) self->suspendedTotal += now - self->suspendTime;
            self->qpcBase = self->counter();
            self->suspended = false;
        }
    }
    return 0;
}

uint64_t WindowsClockManager::ReadExcludingSuspend() {
    RegisterCallbackIfRequired();
    NorvoCore::ZMutex::ScopedLock guard(lock);
    uint64_t result = runningTotal;
    if (!suspended) result += CounterTo100ns(counter() - qpcBase, qpcFrequency);
    return result;
}

uint64_t WindowsClockManager::ReadIncludingSuspend() {
    RegisterCallbackIfRequired();
    NorvoCore::ZMutex::ScopedLock guard(lock);
    if (suspended) {
        const uint64_t now = wallTime();
        return runningTotal + suspendedTotal + (now > suspendTime ? now - suspendTime : 0);
    }
    return runningTotal + CounterTo100ns(counter() - qpcBase, qpcFrequency) + suspendedTotal;
}

WindowsClockManager* GetWindowsClockManager() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<WindowsClockManager>(slot, MakeClockManagerHolder);
}

uint64_t GetClockIncludingSuspend() { return GetWindowsClockManager()->ReadIncludingSuspend(); }

uint64_t GetClockExcludingSuspend() { return GetWindowsClockManager()->ReadExcludingSuspend(); }

uint64_t GetUnixTimeMicroseconds() {
    SYSTEMTIME epochTime = {};
    epochTime.wYear = 1970;
    epochTime.wMonth = 1;
    epochTime.wDay = 1;
    FILETIME epoch, now;
    SystemTimeToFileTime(&epochTime, &epoch);
    GetSystemTimeAsFileTime(&now);
    const uint64_t e = (static_cast<uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime;
    const uint64_t n = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (n - e) / 10;
}

#include <windows.h>

#include "core/log.h"
#include "core/zsync.h"

namespace NorvoCore {

ZEvent::ZEvent() {
    handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!handle) Log("ZEvent", LogError, "CreateEventA() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
}

ZEvent::~ZEvent() { Close(); }

void ZEvent::Close() {
    if (handle) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

bool ZEvent::Signal() {
    if (!handle) {
        Log("Signal", LogError, "ZEvent is not initialized.\n");
        return false;
    }
    if (!SetEvent(static_cast<HANDLE>(handle))) {
        Log("Signal", LogError, "SetEvent() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
        return false;
    }
    return true;
}

uint32_t ZEvent::Wait() { return WaitImpl(true, 0); }

uint32_t ZEvent::WaitFor(uint32_t milliseconds) { return WaitImpl(false, milliseconds); }

uint32_t ZEvent::WaitImpl(bool forever, uint32_t milliseconds) {
    if (!handle) {
        Log("WaitImpl", LogError, "ZEvent is not initialized.\n");
        return Failed;
    }
    HANDLE h = static_cast<HANDLE>(handle);
    DWORD outcome;
    if (forever) {
        outcome = WaitForSingleObject(h, INFINITE);
    } else if (milliseconds == 0xFFFFFFFFu) {
        // A finite wait of the full 32-bit span: INFINITE itself would never end.
        outcome = WaitForSingleObject(h, 0xFFFFFFFEu);
        if (outcome == WAIT_TIMEOUT) outcome = WaitForSingleObject(h, 1);
    } else {
        outcome = WaitForSingleObject(h, milliseconds);
    }
    if (outcome == WAIT_OBJECT_0) return Signalled;
    if (outcome == WAIT_TIMEOUT) return TimedOut;
    if (outcome == WAIT_FAILED) {
        Log("WaitImpl", LogError, "WaitForSingleObject() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
        return Failed;
    }
    Log("WaitImpl", LogError, "WaitForSingleObject() returns 0x%08X.\n", static_cast<unsigned>(outcome));
    return Failed;
}

ZMutex::ZMutex() {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    section = cs;
}

ZMutex::~ZMutex() {
    auto* cs = static_cast<CRITICAL_SECTION*>(section);
    DeleteCriticalSection(cs);
    delete cs;
}

void ZMutex::Enter() {
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(section));
    NorvoLog::NoteLockEntered();
}

// The log may hand kept lines to the host once the last lock is gone, and the
// host may then free this very mutex: nothing here touches it after leaving.
void ZMutex::Leave() {
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section));
    NorvoLog::NoteLockLeft();
}

}  // namespace NorvoCore

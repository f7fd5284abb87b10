#include "core/zthread.h"

#include <windows.h>

#include "core/host_threads.h"
#include "core/log.h"

namespace NorvoCore {
namespace {
void* PinThisModule() {
    HMODULE module = nullptr;
    // Adds a reference: a FreeLibrary by the host while a worker still runs
    // then leaves the code and state the worker uses in place.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PinThisModule),
                            &module))
        return nullptr;
    return module;
}
}  // namespace

ZThread::ZThread(std::string threadName) : name(std::move(threadName)) {}

void ZThread::ReleaseModulePin() {
    if (modulePin) {
        FreeLibrary(static_cast<HMODULE>(modulePin));
        modulePin = nullptr;
    }
}

bool ZThread::Create(UnityThreadEntry entry, void* arg) {
    UnityThreadCreateFunc create = GetHostThreadCreate();
    if (!create) {
        Log("Create", LogError, "Unity thread parameters are not initialized.\n");
        return false;
    }
    if (id >= 0) {
        Log("Create", LogWarning, "ZThread is already created.\n");
        return false;
    }
    void* pin = PinThisModule();
    id = create(name.empty() ? nullptr : name.c_str(), entry, arg);
    if (id >= 0) {
        joined = false;
        modulePin = pin;
        return true;
    }
    if (pin) FreeLibrary(static_cast<HMODULE>(pin));
    id = -1;
    Log("Create", LogError, "Cannot create Unity thread.\n");
    return false;
}

int ZThread::Join() {
    UnityThreadJoinFunc join = GetHostThreadJoin();
    if (!join) {
        Log("Join", LogError, "Unity thread parameters are not initialized.\n");
        return -1;
    }
    if (id == -1) {
        Log("Join", LogWarning, "ZThread is not created.\n");
        return -2;
    }
    // A joined thread whose host record could not be deleted keeps its id so
    // that destruction retries the delete; it must not be joined a second time.
    if (id < -1 || joined) {
        Log("Join", LogWarning, "ZThread is already joinned.\n");
        return -2;
    }
    if (!join(id)) {
        Log("Join", LogError, "Cannot join Unity thread.\n");
        return -1;
    }
    joined = true;
    ReleaseModulePin();
    UnityThreadDeleteFunc del = GetHostThreadDelete();
    if (del && del(id)) {
        id = -2;
        return 0;
    }
    Log("Join", LogWarning, "Cannot delete Unity thread.\n");
    return 0;
}

ZThread::~ZThread() {
    if (id >= 0) {
        if (!joined) {
            if (UnityThreadJoinFunc join = GetHostThreadJoin()) {
                if (join(id)) joined = true;
            }
        }
        if (joined) {
            if (UnityThreadDeleteFunc del = GetHostThreadDelete()) del(id);
            ReleaseModulePin();
        }
        // An unjoined thread keeps the pin: it may still be running our code.
        id = -2;
    }
}

}  // namespace NorvoCore

#include "core/zthread.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "core/codec/utf_convert.h"
#include "core/host_threads.h"
#include "core/log.h"
#include "core/platform/thread_words.h"

namespace NorvoCore {
namespace {
// What the host's thread runs: the worker with its name recorded for the
// thread, then the release of the thread's own buffers. The record has two
// owners, Create and the thread, and the last to let go frees it: a host may
// run the entry inside its create call, or make a thread and still report
// failure, and a ZThread may be gone before an unjoinable thread ends.
struct ThreadStart {
    UnityThreadEntry entry;
    void* arg;
    std::string name;
    std::atomic<int> owners{2};
};

void LetGo(ThreadStart* start) {
    if (start->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete start;
}

void RunLibraryThread(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    const uintptr_t outer = NorvoCore::GetThreadWord(ThreadWord::ThreadName);
    NorvoCore::SetThreadWord(ThreadWord::ThreadName, reinterpret_cast<uintptr_t>(start->name.c_str()));
    try {
        start->entry(start->arg);
    } catch (...) {
    }
    NorvoCore::SetThreadWord(ThreadWord::ThreadName, outer);
    LetGo(start);
    // A host that runs the entry inside its create call keeps the caller's buffers.
    if (!outer) {
        NorvoLog::DropThreadLogBuffers();
        NorvoUtil::DropThreadConvertBuffers();
    }
}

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
    auto* start = new (std::nothrow) ThreadStart{entry, arg, std::string(), {2}};
    if (start) {
        try {
            start->name = name;
        } catch (...) {
            delete start;
            start = nullptr;
        }
    }
    if (!start) {
        Log("Create", LogError, "Cannot create Unity thread.\n");
        return false;
    }
    void* pin = PinThisModule();
    id = create(name.empty() ? nullptr : name.c_str(), &RunLibraryThread, start);
    // A host that reports failure without ever running the entry leaves the
    // thread's share held: the record then stays, as no one can tell whether
    // a thread of that host will still read it.
    LetGo(start);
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

bool RefusedOnLibraryThread(const char* operation) {
    const char* name = reinterpret_cast<const char*>(NorvoCore::GetThreadWord(ThreadWord::ThreadName));
    if (!name || !*name) return false;
    Log(operation, LogError, "Cannot call on %s.\n", name);
    return true;
}

}  // namespace NorvoCore

#include <windows.h>

#include <atomic>

#include "core/platform/thread_words.h"
#include "core/static_heaps.h"

namespace __gnu_cxx {
// The static C++ runtime's release of its emergency exception pool.
void __freeres();
}  // namespace __gnu_cxx

namespace {
std::atomic<bool> processExiting{false};

// Constructed before every other static object of the library, so destroyed
// after all of them: at a FreeLibrary it hands back the thread slots, once
// the last destructor has logged, and the C++ runtime's exception pool, which
// the runtime itself never frees and which each load of the library
// allocates anew. Not at process exit: the other threads are gone then,
// possibly inside the heap.
struct RuntimeRelease {
    ~RuntimeRelease() {
        if (processExiting.load(std::memory_order_acquire)) return;
        NorvoCore::ReleaseThreadWords();
        __gnu_cxx::__freeres();
    }
};
__attribute__((init_priority(101))) RuntimeRelease runtimeRelease;
}  // namespace

// Nothing runs at load. At unload the registry's teardown follows as a static
// destructor; a process that is exiting skips it, since its other threads are
// already gone, possibly holding locks that teardown would wait for.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        processExiting.store(true, std::memory_order_release);
        NorvoLog::MarkProcessTerminating();
    }
    return TRUE;
}

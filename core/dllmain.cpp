#include <windows.h>

#include "core/static_heaps.h"

// Nothing runs at load. At unload the registry's teardown follows as a static
// destructor; a process that is exiting skips it, since its other threads are
// already gone, possibly holding locks that teardown would wait for.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) NorvoLog::MarkProcessTerminating();
    return TRUE;
}

// A game stand-in of its own process that never loads WinHTTP itself, for
// what one process can do only once: unload the library with a request
// still open, and measure what each load and unload leaves behind.
//
//   unload_host stalled-unload
//       The telemetry token request is expected to stall at the mock (the
//       caller queues that). Starts logging, shuts down while the request
//       stalls, unloads, and waits for the late closing notification to let
//       the library go. Exit 0: the process lived on; the crash is an
//       access violation.
//   unload_host reload <dll> <cycles> [session]
//       Loads and unloads <dll> <cycles> times after a warm-up and prints
//       "reload: bytes_per_reload=<n> heap_bytes_per_reload=<n>
//       handles_per_reload=<n>" (committed private bytes, heap bytes in use
//       and handles kept, per cycle). With "session", each load also plays a
//       short session (application informations, phase 0, shutdown).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/process_usage.h"
#include "tests/host/test_host.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

bool Loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

int StalledUnload() {
    // The case only means something in a process that holds no WinHTTP.
    if (Loaded("winhttp.dll")) return 10;
    TestHost host;
    if (!host.Load()) return 11;
    NV(Norvo_SetAppInformations)("unload", "Windows", "ja", "JP");
    NV(Norvo_SetUserID)("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    if (!NV(Norvo_PreInitializeAuthSeq)(0)) return 12;
    if (NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr) != 1) return 12;
    host.InstallThreadFunctions();
    if (!NV(Norvo_StartLogging)()) return 12;
    Sleep(1500);  // the first token request reaches the stalling server
    NV(Norvo_ShutdownLogging)();
    host.Unload();
    // The open request must still hold the library, else nothing was tested.
    if (!Loaded("norvoUpload.dll")) return 13;
    for (int i = 0; i < 1000 && Loaded("norvoUpload.dll"); ++i) Sleep(20);
    if (Loaded("norvoUpload.dll")) return 14;
    // WinHTTP's notification thread runs on after the library's last code.
    Sleep(1500);
    if (!Loaded("winhttp.dll")) return 15;
    return 0;
}

bool Cycle(const char* dll, bool session) {
    TestHost host(dll);
    if (!host.Load()) return false;
    // The empty library throws, catches and touches its thread-local value.
    if (auto throwOnce = host.Fn<int (*)()>("Empty_ThrowAndCatch")) throwOnce();
    if (session) {
        NV(Norvo_SetAppInformations)("reload", "Windows", "ja", "JP");
        NV(Norvo_SetUserID)("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
        NV(Norvo_PreInitializeAuthSeq)(0);
        NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr);
        NV(Norvo_ShutdownLogging)();
    }
    host.Unload();
    return !Loaded(dll);
}

int Reload(const char* dll, int cycles, bool session) {
    if (cycles < 1) return 20;
    // The first cycles settle what the process keeps once (the loader's and
    // the C runtime's own first-use allocations).
    for (int i = 0; i < 3; ++i)
        if (!Cycle(dll, session)) return 21;
    const process_usage::Usage before = process_usage::Measure();
    for (int i = 0; i < cycles; ++i)
        if (!Cycle(dll, session)) return 21;
    const process_usage::Usage after = process_usage::Measure();
    const long long bytes = (static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes)) /
                            cycles;
    const long long heap = (static_cast<long long>(after.heapBytes) - static_cast<long long>(before.heapBytes)) / cycles;
    const double handles = (static_cast<double>(after.handles) - static_cast<double>(before.handles)) / cycles;
    std::printf("reload: bytes_per_reload=%lld heap_bytes_per_reload=%lld handles_per_reload=%.2f\n", bytes, heap,
                handles);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "stalled-unload") == 0) return StalledUnload();
    if (argc >= 4 && std::strcmp(argv[1], "reload") == 0)
        return Reload(argv[2], std::atoi(argv[3]), argc >= 5 && std::strcmp(argv[4], "session") == 0);
    std::fprintf(stderr, "usage: unload_host stalled-unload | reload <dll> <cycles> [session]\n");
    return 2;
}

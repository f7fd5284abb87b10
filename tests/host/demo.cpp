// The demo: plays a game session against the library.
#include <cstdio>

#include "tests/host/qr_terminal.h"
#include "tests/host/test_host.h"

int main() {
    TestHost host;
    if (!host.Load()) {
        std::fprintf(stderr, "demo: cannot load norvoUpload.dll\n");
        return 1;
    }
    host.InstallThreadFunctions();
    host.InstallLogCallback(TestHost::CallbackMode::ReturnTrue);
    host.Fn<void (*)(const char*)>("Norvo_Log")("Hello from the game host.\n");
    std::printf("demo: a QR code made by the library (scan it with a phone):\n");
    PrintQRCodeForTerminal(host, "https://example.invalid/norvo-demo");
    for (const LogLine& line : host.Lines()) std::printf("[library log, level %d] %s", line.level, line.text.c_str());
    host.RemoveLogCallbacks();
    host.Unload();
    std::printf("demo: library loaded, logged through the host's callback and unloaded.\n");
    return 0;
}

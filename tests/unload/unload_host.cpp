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
//   unload_host reload <dll> <cycles> [session | requests]
//       Loads and unloads <dll> <cycles> times after a warm-up and prints
//       "reload: bytes_per_reload=<n> heap_bytes_per_reload=<n>
//       handles_per_reload=<n>" (committed private bytes, heap bytes in use
//       and handles kept, per cycle). With "session", each load also plays a
//       short session (application informations, phase 0, shutdown). With
//       "requests", each load plays a session that reaches the configured
//       mock servers (the fixture norvo_mock runs them): start-up, logging
//       with 20 events, sent while the player logs in by device code
//       (approved at the mock), until the log server has taken them all,
//       then shutdown. WinHTTP stays loaded from the first load on, so its
//       pool threads, which run the library's request callbacks, outlive
//       every later load: what a load leaves on them adds up here. A step
//       that does not finish prints "reload: <step> failed" and the exit
//       code is 21; 22 when the mock cannot be reached.
#include <winsock2.h>
#include <windows.h>

#include <picojson.h>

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

enum class Play { Nothing, Session, Requests };

// The mock's control calls over its plain-HTTP listener, through Winsock:
// WinHTTP in this process must be the library's alone, or the stalled
// unload would not be tested and the pool threads measured would serve this
// program too.
class MockControl {
public:
    bool Open() {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
        // A Unix path: Wine's drive Z: is the root of the file system.
        FILE* f = std::fopen((std::string("Z:") + NORVO_MOCK_STATE_FILE).c_str(), "rb");
        if (!f) return false;
        std::string text;
        char chunk[1024];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
        picojson::value state;
        if (!picojson::parse(state, text).empty() || !state.get("http").is<double>()) return false;
        port = static_cast<unsigned short>(state.get("http").get<double>());
        return true;
    }

    // A POST of a JSON body; true when the mock answered 200.
    bool Post(const std::string& path, const std::string& body) const {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" +
                                    "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string answer;
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
            char chunk[1024];
            for (int got; (got = recv(s, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(got));
        }
        closesocket(s);
        return answer.compare(0, 12, "HTTP/1.1 200") == 0;
    }

private:
    unsigned short port = 0;
};

MockControl gMock;
std::string gUser;

// A user of this run alone, so that the log server's messages and the
// account service's link are this run's.
std::string NewUserId() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const unsigned long long a = static_cast<unsigned long long>(now.QuadPart);
    const unsigned long pid = GetCurrentProcessId();
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-4%03x-8%03x-%012llx", pid & 0xFFFFFFFFul,
                  static_cast<unsigned>(a >> 48) & 0xFFFF, static_cast<unsigned>(a >> 36) & 0xFFF,
                  static_cast<unsigned>(a >> 24) & 0xFFF, a & 0xFFFFFFFFFFFFull);
    return text;
}

// From the account service's defaults, with device codes polled once a
// second (the library's shortest period) and the player linked.
bool PrepareMock() {
    gUser = NewUserId();
    return gMock.Open() && gMock.Post("/account/reset", "{}") &&
           gMock.Post("/account/idp", "{\"device_interval\":1}") &&
           gMock.Post("/account/link", "{\"user\":\"" + gUser + "\",\"state\":\"linked\",\"crmid\":\"crm-reload\"}");
}

void OnMailLoginRefresh() {}

bool Failed(const char* step) {
    std::printf("reload: %s failed\n", step);
    std::fflush(stdout);
    return false;
}

// One load's session with requests up to the shutdown; the step that did not
// finish, or null.
const char* PlayRequests(TestHost& host) {
    host.InstallThreadFunctions();
    host.InstallLogCallback();
    NV(Norvo_SetAppInformations)("reload", "Windows", "ja", "JP");
    NV(Norvo_SetUserID)(gUser.c_str());
    NV(Norvo_UseDruxAccountOnWindows)(1);
    if (!NV(Norvo_SetDruxAccountClientParam)("norvo-test-client", "norvo-test-client-secret"))
        return "account client parameters";
    NV(Norvo_SetMailLoginRefreshCallback)(&OnMailLoginRefresh);
    // A short send spacing, so that the events are sent within the login's
    // one-second poll: at the default 100 ms a message, each cycle would take twice as long.
    NV(Norvo_SetSendQueueDelay)(10);
    auto loop = NV(Norvo_LoopInitializeAuthSeq);
    auto loginStatus = NV(Norvo_GetLoginStatus);
    if (!NV(Norvo_PreInitializeAuthSeq)(0) || loop(nullptr, nullptr) != 1) return "initialization";

    // Telemetry: the token request and 20 events, sent while the player logs in.
    if (!NV(Norvo_StartLogging)()) return "logging start";
    constexpr uint32_t kEvents = 20;
    for (uint32_t i = 0; i < kEvents; ++i) {
        NV(Norvo_AddEventParameterStrings)("stage", "reload");
        NV(Norvo_AddEventParameterInteger)("round", static_cast<int32_t>(i));
        if (!NV(Norvo_PushMessage)("reload_event")) return "push";
    }

    // The device-code login, approved by the player at the mock.
    if (!NV(Norvo_PreInitializeAuthSeq)(2)) return "login start";
    if (!host.RunFrames([&] { return loop(nullptr, nullptr) != 0 || loginStatus() == 2; }, 600) || loginStatus() != 2)
        return "wait for the player";
    const char* code = NV(Norvo_GetMailLoginUserCode)();
    if (!code || !gMock.Post("/account/approve", "{\"user_code\":" + picojson::value(std::string(code)).serialize() + "}"))
        return "approval";
    if (!host.RunFrames([&] { return loop(nullptr, nullptr) != 0 || loginStatus() == 5; }, 600) || loginStatus() != 5)
        return "tokens";
    if (!NV(Norvo_NotifyLoginAppResult)(0)) return "verdict";
    int result = 0;
    host.RunFrames([&] { return (result = loop(nullptr, nullptr)) != 0; }, 600);
    if (result != 1) return "login end";
    // Every event taken by the log server (the queue counts the one in flight).
    auto sent = [&] { return NV(Norvo_GetMessagesNumInQueue)() == 0 && NV(Norvo_GetSentMessagesNum)() >= kEvents; };
    if (!host.RunFrames(sent, 600)) return "sending";
    return nullptr;
}

bool Cycle(const char* dll, Play play) {
    TestHost host(dll);
    if (!host.Load()) return false;
    // The empty library throws, catches and touches its thread-local value.
    if (auto throwOnce = host.Fn<int (*)()>("Empty_ThrowAndCatch")) throwOnce();
    if (play == Play::Session) {
        NV(Norvo_SetAppInformations)("reload", "Windows", "ja", "JP");
        NV(Norvo_SetUserID)("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
        NV(Norvo_PreInitializeAuthSeq)(0);
        NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr);
        NV(Norvo_ShutdownLogging)();
    }
    if (play == Play::Requests) {
        const char* failed = PlayRequests(host);
        // Shut down whatever happened, so that no worker outlives the host.
        NV(Norvo_ShutdownLogging)();
        host.RemoveLogCallbacks();
        if (failed) return Failed(failed);
        if (host.RunningThreads() != 0) return Failed("shutdown");
    }
    host.Unload();
    // A request's closing notification may still hold the library a moment.
    for (int i = 0; play == Play::Requests && i < 500 && Loaded(dll); ++i) Sleep(10);
    return !Loaded(dll) || Failed("unload");
}

int Reload(const char* dll, int cycles, Play play) {
    if (cycles < 1) return 20;
    if (play == Play::Requests && !PrepareMock()) return 22;
    // The first cycles settle what the process keeps once (the loader's and
    // the C runtime's own first-use allocations, WinHTTP and its threads).
    for (int i = 0; i < 3; ++i)
        if (!Cycle(dll, play)) return 21;
    const process_usage::Usage before = process_usage::Measure();
    for (int i = 0; i < cycles; ++i)
        if (!Cycle(dll, play)) return 21;
    const process_usage::Usage after = process_usage::Measure();
    // The account service back at its defaults for whatever runs next.
    if (play == Play::Requests) gMock.Post("/account/reset", "{}");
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
    if (argc >= 4 && std::strcmp(argv[1], "reload") == 0) {
        const char* mode = argc >= 5 ? argv[4] : "";
        const Play play = std::strcmp(mode, "session") == 0    ? Play::Session
                          : std::strcmp(mode, "requests") == 0 ? Play::Requests
                                                                : Play::Nothing;
        return Reload(argv[2], std::atoi(argv[3]), play);
    }
    std::fprintf(stderr, "usage: unload_host stalled-unload | reload <dll> <cycles> [session | requests]\n");
    return 2;
}

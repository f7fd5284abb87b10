// The upload's lifecycle and the phase-0 auth-initialization sequence through
// the real DLL: refusal stages, rollback, start and shutdown, and every
// export of the family fed bad arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "session_support.h"
#include "tests/host/test_host.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {
constexpr const char* kUser = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
    }
    void TearDown() override {
        if (host.Module()) {
            NV(Norvo_ShutdownLogging)();
            host.RemoveLogCallbacks();
        }
    }

    void AppInfo() { NV(Norvo_SetAppInformations)("lifecycle", "Windows", "ja", "JP"); }
    // Application informations, user ID, phase 0 and the one loop call that ends it.
    void InitializePhase0() {
        AppInfo();
        NV(Norvo_SetUserID)(kUser);
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
        ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);
    }
    void Start() {
        host.InstallThreadFunctions();
        ASSERT_TRUE(NV(Norvo_StartLogging)());
    }
    bool Logged(const std::string& line) { return host.HasLine(line); }

    TestHost host;
};
}  // namespace

TEST_F(Lifecycle, SettersAreRefusedAtTheirStage) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* refusal;
        bool refusedAfterInitialize;  // else only once logging has started
    };
    const std::string afterInit = "Cannot call after Initialize().\n";
    const std::string afterStart = "Cannot call after StartLogging().\n";
    std::vector<Case> cases = {
        {"SetAppInformations", [&] { NV(Norvo_SetAppInformations)("p", "p", "l", "r"); }, "", true},
        {"SetCloudMode", [&] { NV(Norvo_SetCloudMode)(false); }, "", true},
        {"SetAccessEndpointDevMode", [&] { NV(Norvo_SetAccessEndpointDevMode)(0); }, "", true},
        {"SetInGameEngineEditor", [&] { NV(Norvo_SetInGameEngineEditor)(false); }, "", true},
        {"SetUserID", [&] { NV(Norvo_SetUserID)("ffffffff-4e5f-6789-abcd-ef0123456789"); },
         "Cannot call after Initialize() and DRUX Account login sequence.\n", true},
        {"SetHeartbeatDelay", [&] { NV(Norvo_SetHeartbeatDelay)(10); }, "", false},
        {"SetSendQueueDelay", [&] { NV(Norvo_SetSendQueueDelay)(10); }, "", false},
        {"SetRecoveryWaitModeSpan", [&] { NV(Norvo_SetRecoveryWaitModeSpan)(1, 1); }, "", false},
        {"SetManualHeartbeatMode", [&] { NV(Norvo_SetManualHeartbeatMode)(); }, "", false},
        {"SetAppVersion", [&] { NV(Norvo_SetAppVersion)("1.2.3"); }, "", false},
    };
    auto refusalOf = [&](const Case& c) {
        return std::string(c.name) + ": " + (*c.refusal ? c.refusal : (c.refusedAfterInitialize ? afterInit : afterStart));
    };
    // Before Initialize every one is accepted.
    for (const Case& c : cases) c.call();
    for (const Case& c : cases) EXPECT_FALSE(Logged(refusalOf(c))) << c.name;

    InitializePhase0();
    host.ClearLines();
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(Logged(refusalOf(c)), c.refusedAfterInitialize) << c.name << " after Initialize";
    }
    host.faults.startDelayMs = 300;
    Start();
    host.ClearLines();
    for (const Case& c : cases) {
        c.call();
        EXPECT_TRUE(Logged(c.refusedAfterInitialize ? refusalOf(c) : std::string(c.name) + ": " + afterStart))
            << c.name << " after StartLogging";
    }
    EXPECT_STREQ(NV(Norvo_GetUserID)(), kUser);
    // The user's age and the lifecycle flags are accepted at any stage.
    host.ClearLines();
    NV(Norvo_SetUserAge)(1);
    NV(Norvo_SetActive)(false);
    NV(Norvo_SetSuspended)(true);
    NV(Norvo_SetInFocus)(false);
    EXPECT_EQ(NV(Norvo_GetUserAge)(), 1u);
    for (const LogLine& l : host.Lines()) EXPECT_LT(l.level, 3) << l.text;
}

TEST_F(Lifecycle, UserIdFormat) {
    struct Case {
        const char* text;
        int failsAt;  // -1 accepted
    } cases[] = {
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", -1},
        {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", -1},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", 35},
        {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", 36},
        {"0a1b2c3d_4e5f-6789-abcd-ef0123456789", 8},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", 35},
        {"0a1b2c3d-4e5f-6789-abcd0ef0123456789", 23},
        {"x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NV(Norvo_SetUserID)("00000000-0000-0000-0000-000000000000");
        host.ClearLines();
        NV(Norvo_SetUserID)(c.text);
        if (c.failsAt < 0) {
            EXPECT_STREQ(NV(Norvo_GetUserID)(), c.text);
            for (const LogLine& l : host.Lines()) EXPECT_LT(l.level, 3) << l.text;
        } else {
            EXPECT_STREQ(NV(Norvo_GetUserID)(), "00000000-0000-0000-0000-000000000000");
            EXPECT_TRUE(Logged("IsValidUUIDFormat: Argument is invalid format. (uuid[" + std::to_string(c.failsAt) +
                               "])\n"));
            EXPECT_TRUE(Logged("SetUserID: IsValidUUIDFormat() failed.\n"));
        }
    }
    host.ClearLines();
    NV(Norvo_SetUserID)(nullptr);
    NV(Norvo_SetUserID)("");
    EXPECT_TRUE(Logged("SetUserID: Argument is null.\n"));
    EXPECT_TRUE(Logged("SetUserID: Argument is empty.\n"));
    EXPECT_STREQ(NV(Norvo_GetUserID)(), "00000000-0000-0000-0000-000000000000");
}

TEST_F(Lifecycle, UserIdIsEmptyUntilSet) {
    const char* id = NV(Norvo_GetUserID)();
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "");
}

TEST_F(Lifecycle, AuthSeqPhase0) {
    auto pre = NV(Norvo_PreInitializeAuthSeq);
    auto loop = NV(Norvo_LoopInitializeAuthSeq);
    EXPECT_EQ(loop(nullptr, nullptr), -1);

    // Without the application informations Initialize fails and rolls back.
    NV(Norvo_SetUserID)(kUser);
    EXPECT_FALSE(pre(0));
    EXPECT_TRUE(Logged("Initialize: SetAppInformations() is not succeeded.\n"));
    EXPECT_TRUE(Logged("PreInitializeAuthSeq: Initialize() failed.\n"));
    EXPECT_EQ(loop(nullptr, nullptr), -1);
    host.ClearLines();
    AppInfo();
    EXPECT_FALSE(Logged("Cannot call after Initialize()"));  // the failed Initialize left nothing

    for (int phase : {3, -1, 1000, -2147483647 - 1}) {
        host.ClearLines();
        EXPECT_FALSE(pre(phase)) << phase;
        EXPECT_TRUE(Logged("PreInitializeAuthSeq: Phase is invalid.\n")) << phase;
        EXPECT_EQ(loop(nullptr, nullptr), -1);
    }

    host.ClearLines();
    ASSERT_TRUE(pre(0));
    EXPECT_TRUE(Logged("Initialize: norvoUpload version 1.7.0\n"));
    EXPECT_EQ(loop(nullptr, nullptr), 1);
    EXPECT_EQ(loop(nullptr, nullptr), -1);

    // Phase 1 without the account on Windows runs as phase 0; the library
    // is initialized already.
    host.ClearLines();
    ASSERT_TRUE(pre(1));
    EXPECT_TRUE(Logged("PreInitializeAuthSeqPlatform: UseDruxAccountOnWindows(true) is not called. Running as Phase0.\n"));
    EXPECT_TRUE(Logged("Initialize: Already initialized.\n"));
    EXPECT_EQ(loop(nullptr, nullptr), 1);

    // A prepared sequence ended early leaves nothing to loop on.
    ASSERT_TRUE(pre(0));
    NV(Norvo_PostInitializeAuthSeq)();
    EXPECT_EQ(loop(nullptr, nullptr), -1);
}

TEST_F(Lifecycle, AuthSeqRefusals) {
    auto pre = NV(Norvo_PreInitializeAuthSeq);
    AppInfo();
    EXPECT_FALSE(pre(0));
    EXPECT_TRUE(Logged("PreInitializeAuthSeq: SetUserID() is not succeeded.\n"));
    EXPECT_FALSE(pre(1));
    EXPECT_EQ(host.CountLines("PreInitializeAuthSeq: SetUserID() is not succeeded.\n"), 2u);
    // Phase 2 needs no user ID but the account client's parameters.
    host.ClearLines();
    EXPECT_FALSE(pre(2));
    EXPECT_TRUE(Logged("CanStartLoginSequenceImpl: SetDruxAccountClientParam() is not succeeded.\n"));
    EXPECT_TRUE(Logged("StartLoginSequenceImpl: CanStartLoginSequence(true) returns false.\n"));
    EXPECT_TRUE(Logged("PreInitializeAuthSeq: Cannot start login sequence.\n"));
    EXPECT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), -1);
    // None of these initialized the library.
    host.ClearLines();
    AppInfo();
    EXPECT_FALSE(Logged("Cannot call after Initialize()"));
}

TEST_F(Lifecycle, StartLoggingStages) {
    auto start = NV(Norvo_StartLogging);
    auto can = NV(Norvo_CanStartLogging);
    EXPECT_FALSE(can());
    EXPECT_TRUE(host.Lines().empty());  // the quiet check logs nothing
    EXPECT_FALSE(start());
    EXPECT_TRUE(Logged("CanStartLoggingImpl: Initialize() is not succeeded.\n"));

    InitializePhase0();
    EXPECT_TRUE(can());
    // No thread functions yet: the start fails and leaves nothing running.
    host.ClearLines();
    EXPECT_FALSE(start());
    EXPECT_TRUE(Logged("StartLogging: Cannot create SendQueueThread thread.\n"));
    EXPECT_FALSE(NV(Norvo_IsLoggingAvailable)());
    EXPECT_EQ(NV(Norvo_GetMessagesNumInQueue)(), 0u);
    EXPECT_FALSE(NV(Norvo_PushMessage)("early"));
    EXPECT_TRUE(Logged("Cannot push message. SendQueueThread is not running.\n"));
    // Settings of the logging stage are still accepted.
    host.ClearLines();
    NV(Norvo_SetAppVersion)("2.0");
    EXPECT_FALSE(Logged("Cannot call after StartLogging()"));

    // A host that refuses the thread fails the start the same way.
    host.InstallThreadFunctions();
    host.faults.createResult = -1;
    EXPECT_FALSE(start());
    EXPECT_FALSE(NV(Norvo_IsLoggingAvailable)());
    host.faults.createResult = 0;

    host.faults.startDelayMs = 300;
    host.ClearLines();
    ASSERT_TRUE(start());
    EXPECT_TRUE(Logged("StartLogging: Success\n"));
    EXPECT_TRUE(NV(Norvo_IsLoggingAvailable)());
    EXPECT_FALSE(can());
    EXPECT_TRUE(start());
    EXPECT_TRUE(Logged("StartLogging: Already called.\n"));
    EXPECT_EQ(host.CreatedThreads(), 1);
}

TEST_F(Lifecycle, ShutdownDropsQueuedMessagesAndUndoesInitialize) {
    InitializePhase0();
    // The thread starts late, so that nothing leaves the queue before the shutdown.
    host.faults.startDelayMs = 1500;
    Start();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(NV(Norvo_PushMessage)("queued"));
    EXPECT_EQ(NV(Norvo_GetMessagesNumInQueue)(), 7u);
    host.ClearLines();
    const auto t0 = std::chrono::steady_clock::now();
    NV(Norvo_ShutdownLogging)();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_TRUE(Logged("ShutdownLogging: Remove 7 queued messages.\n"));
    EXPECT_EQ(host.RunningThreads(), 0);
    EXPECT_EQ(NV(Norvo_GetMessagesNumInQueue)(), 0u);
    EXPECT_FALSE(NV(Norvo_IsLoggingAvailable)());
    // Initialization undone: the informations are accepted again.
    host.ClearLines();
    AppInfo();
    EXPECT_FALSE(Logged("Cannot call after Initialize()"));

    // A second run from the beginning, with an empty queue at its end.
    host.faults.startDelayMs = 0;
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
    ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);
    ASSERT_TRUE(NV(Norvo_StartLogging)());
    EXPECT_TRUE(NV(Norvo_IsLoggingAvailable)());
    host.ClearLines();
    NV(Norvo_ShutdownLogging)();
    EXPECT_FALSE(Logged("queued messages"));
    EXPECT_EQ(host.RunningThreads(), 0);
    EXPECT_EQ(host.CreatedThreads(), 2);

    // Nothing initialized: a shutdown is harmless.
    host.ClearLines();
    NV(Norvo_ShutdownLogging)();
    NV(Norvo_RegenerateSessionID)();
    EXPECT_TRUE(Logged("RegenerateSessionID: Initialize() is not succeeded.\n"));
}

TEST_F(Lifecycle, UnloadWithTheSendThreadRunning) {
    InitializePhase0();
    Start();
    // The game unloads without a shutdown: the call must not block, and the
    // running worker keeps the library (and everything it uses) in place.
    const auto t0 = std::chrono::steady_clock::now();
    host.Unload();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_NE(GetModuleHandleA("norvoUpload.dll"), nullptr);
    EXPECT_EQ(host.RunningThreads(), 1);
    // Loaded again it is the same library, still logging; a shutdown ends the
    // worker and the last FreeLibrary unloads it.
    ASSERT_TRUE(host.Load());
    EXPECT_TRUE(NV(Norvo_IsLoggingAvailable)());
    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.RunningThreads(), 0);
    host.RemoveLogCallbacks();
    host.Unload();
    EXPECT_EQ(GetModuleHandleA("norvoUpload.dll"), nullptr);
}

// The host's join fails at the shutdown: the thread keeps what it waits on,
// and the next run of the game's session starts afresh.
TEST_F(Lifecycle, FailedJoinAtShutdownThenANewRun) {
    InitializePhase0();
    Start();
    host.faults.joinFails = true;
    NV(Norvo_ShutdownLogging)();
    host.faults.joinFails = false;
    for (int i = 0; i < 500 && host.RunningThreads() != 0; ++i) Sleep(10);
    EXPECT_EQ(host.RunningThreads(), 0);
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
    ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);
    ASSERT_TRUE(NV(Norvo_StartLogging)());
    EXPECT_TRUE(NV(Norvo_IsLoggingAvailable)());
    EXPECT_TRUE(NV(Norvo_PushMessage)("after_failed_join"));
    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.RunningThreads(), 0);
}

// A request still stalled when the shutdown gives up waiting for it: its
// closing notification comes after the game's FreeLibrary. This host keeps
// WinHTTP loaded, so the notification is not delivered during the unload but
// later, into the library, which its open request keeps loaded until then.
TEST_F(Lifecycle, RequestStalledAtShutdownKeepsTheLibraryUntilItCloses) {
    HMODULE winhttp = LoadLibraryA("winhttp.dll");
    ASSERT_NE(winhttp, nullptr);
    session::QueueForms(session::kTokenPath, R"([{"stall_ms":9000}])");
    InitializePhase0();
    Start();
    Sleep(1500);  // the first token request reaches the stalling server
    NV(Norvo_ShutdownLogging)();
    host.RemoveLogCallbacks();
    host.Unload();
    EXPECT_NE(GetModuleHandleA("norvoUpload.dll"), nullptr);
    // The stall ends, the closing notification arrives, and the library goes.
    for (int i = 0; i < 1000 && GetModuleHandleA("norvoUpload.dll"); ++i) Sleep(20);
    EXPECT_EQ(GetModuleHandleA("norvoUpload.dll"), nullptr);
    Sleep(200);
    FreeLibrary(winhttp);
}

namespace {
// Runs the stand-in host beside this program (a process that never loads
// WinHTTP) with `arguments`; its exit code, and what it printed in `output`.
unsigned long RunUnloadHost(const std::string& arguments, std::string* output = nullptr) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self);
    program = program.substr(0, program.find_last_of("\\/") + 1) + "unload_host.exe";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 0xFFFFFFFF;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string command = "\"" + program + "\" " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    std::string text;
    if (started) {
        char chunk[512];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    }
    CloseHandle(readEnd);
    if (!started) return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (output) *output = text;
    return code;
}

// The number after " name=" in the stand-in's report.
double ReportedFigure(const std::string& report, const std::string& name) {
    const std::string key = " " + name + "=";
    const size_t at = report.find(key);
    if (at == std::string::npos) return 1e12;
    return std::atof(report.c_str() + at + key.size());
}
}  // namespace

// The same with a host that holds no WinHTTP of its own: the library's unload
// at the late closing notification must not take WinHTTP away from under its
// own notification thread (the crash there is an access violation).
// Each run is a fresh process, and the moment the stall ends varies.
TEST_F(Lifecycle, RequestStalledAtShutdownWithAHostThatNeverLoadsWinHttp) {
    for (int run = 0; run < 4; ++run) {
        session::QueueForms(session::kTokenPath, R"([{"stall_ms":7000}])");
        // 0: lived on; 10: the host held WinHTTP; 13: the request did not
        // hold the library; 14: it never let it go; 15: WinHTTP went anyway.
        EXPECT_EQ(RunUnloadHost("stalled-unload"), 0u) << "run " << run;
    }
}

// Loading and unloading the library again and again (a short session each
// time) hands back what the C++ runtime allocates at each load; what stays
// is the runtime's record of the loading thread.
TEST_F(Lifecycle, EachReloadLeavesLittleBehind) {
    std::string report;
    ASSERT_EQ(RunUnloadHost("reload norvoUpload.dll 20 session", &report), 0u) << report;
    const double heap = ReportedFigure(report, "heap_bytes_per_reload");
    const double committed = ReportedFigure(report, "bytes_per_reload");
    const double handles = ReportedFigure(report, "handles_per_reload");
    ASSERT_NE(report.find("reload: "), std::string::npos) << report;
    EXPECT_LT(heap, 16384.0) << report;
    EXPECT_LT(committed, 32768.0) << report;
    EXPECT_LE(handles, 8.0) << report;
}

// The same with requests at each load: telemetry, the token request and a
// device-code login. WinHTTP, loaded by the first load, stays, and its pool
// threads run the library's request callbacks; those threads, and the
// workers, must keep nothing of a load once it is gone (no thread-local
// blocks, no record of the thread in the threading runtime: two handles and
// some heap per thread and load). Measured under Wine 8 over 24
// reloads: 1865 heap bytes and 4 handles a reload, the empty library's 1522
// bytes and 4 handles plus what Wine's DXGI keeps of each load of dxgi.dll;
// with a record per pool thread it was 4492 bytes and 8 handles.
TEST_F(Lifecycle, EachReloadWithRequestsLeavesLittleBehind) {
    std::string report;
    ASSERT_EQ(RunUnloadHost("reload norvoUpload.dll 16 requests", &report), 0u) << report;
    ASSERT_NE(report.find("reload: "), std::string::npos) << report;
    EXPECT_LT(ReportedFigure(report, "heap_bytes_per_reload"), 3072.0) << report;
    EXPECT_LT(ReportedFigure(report, "bytes_per_reload"), 32768.0) << report;
    EXPECT_LE(ReportedFigure(report, "handles_per_reload"), 6.0) << report;
}

TEST_F(Lifecycle, SmallOperations) {
    // Halting and resuming, the save slot and the readers before and while logging.
    NV(Norvo_SetHaltSending)(true);
    NV(Norvo_SetHaltSending)(false);
    NV(Norvo_SetSaveSlot)(-5);
    NV(Norvo_SetSaveSlot)(2147483647);
    EXPECT_FALSE(NV(Norvo_IsRunningUploading)());
    EXPECT_FALSE(NV(Norvo_IsInRecoveryWaitMode)());
    EXPECT_EQ(NV(Norvo_GetAccessTokenElapsedSeconds)(), 0u);
    EXPECT_STREQ(NV(Norvo_GetLibraryVersion)(), "1.7.0");
    NV(Norvo_SetAccessEndpointDevMode)(3);
    EXPECT_TRUE(Logged("SetAccessEndpointDevMode: Argument is out of range.\n"));
    NV(Norvo_SetUserAge)(3);
    EXPECT_TRUE(Logged("SetUserAge: Argument is invalid value.\n"));
    NV(Norvo_SetUserAge)(2);
    EXPECT_EQ(NV(Norvo_GetUserAge)(), 2u);
    EXPECT_TRUE(host.Lines().size() == 2u);
}

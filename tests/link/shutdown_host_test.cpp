// The game quits while every kind of worker waits on a request that the mock
// never answers: the send thread, the link or the login thread, a reward
// worker and an external-link check. The shutdown tells them all to stop
// before it joins any, so it returns within one HTTPS closing wait, not one
// per worker; then FreeLibrary, and the host process goes on until the late
// closing notifications have let the library go, and exits cleanly. Each case
// runs in a process of its own, this program again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "mock_client.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUserVariable = "NORVO_SHUTDOWN_USER";
constexpr const char* kDll = "norvoUpload.dll";
constexpr const char* kCrmId = "crm-all-workers/1";
// Longer than four closing waits one after the other: a shutdown that joins
// each worker before it tells the next to stop shows up as ~3 s per worker.
constexpr int kStallMs = 14000;
// The HTTPS client's closing wait (3 s) and a margin.
constexpr long long kShutdownLimitMs = 4500;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string Stall() { return "{\"stall_ms\":" + std::to_string(kStallMs) + "}"; }
std::string StalledDefault() { return "{\"default\":true,\"stall_ms\":" + std::to_string(kStallMs) + "}"; }

size_t Requests(const char* prefix, const char* part = "") {
    size_t n = 0;
    for (const mock::Entry& e : mock::Mock::Get().Journal(prefix))
        if (e.path.find(part) != std::string::npos) ++n;
    return n;
}

class AllWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        user = std::getenv(kUserVariable) ? std::getenv(kUserVariable) : "";
        if (user.empty()) GTEST_SKIP() << "one case in a process of its own: started by ShutdownWithEveryWorker only";
        // A game engine keeps WinHTTP loaded: a closing notification after
        // FreeLibrary then reaches the library instead of dying with WinHTTP.
        winhttp = LoadLibraryA("winhttp.dll");
        ASSERT_NE(winhttp, nullptr);
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        NV(Norvo_SetAppInformations)("norvoAllWorkers", "Windows", "en", "GB");
        NV(Norvo_SetUserID)(user.c_str());
        NV(Norvo_UseDruxAccountOnWindows)(1);
        ASSERT_TRUE(NV(Norvo_SetDruxAccountClientParam)("norvo-test-client", "norvo-test-client-secret"));
        ASSERT_TRUE(NV(Norvo_SetServiceClientParam)("norvo-svc-client", "norvo-svc-client-secret"));
        session::MockHttp(true, "/account/link",
                          "{\"user\":\"" + user + "\",\"state\":\"linked\",\"crmid\":\"" + kCrmId + "\"}");
    }
    void TearDown() override {
        if (winhttp) FreeLibrary(winhttp);
    }

    // Phase 1 for a player the mock holds as linked: the CRM ID the services need.
    void Link() {
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        int result = 0;
        host.RunFrames([&] { return (result = NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr)) != 0; }, 400);
        ASSERT_EQ(result, 1);
        ASSERT_STREQ(NV(Norvo_GetDruxAccountID)(), kCrmId);
    }
    // The send thread, stalled at its first access-token request.
    void StalledSendThread() {
        session::QueueForms(session::kTokenPath, "[" + Stall() + "]");
        const size_t before = Requests(session::kTokenPath);
        ASSERT_TRUE(NV(Norvo_StartLogging)());
        ASSERT_TRUE(NV(Norvo_PushMessage)("quit_with_every_worker"));
        ASSERT_TRUE(host.RunFrames([&] { return Requests(session::kTokenPath) > before; }, 300));
    }
    // A reward fetch and an external-link check, each stalled at its service request.
    void StalledServices() {
        const struct {
            const char* api;
            const char* path;
            bool (*start)();
        } workers[] = {{"fetch", "/reward/list", NV(Norvo_StartRewardFetchApi)},
                       {"link", "/external-link", NV(Norvo_StartExternalLinkCheckApi)}};
        for (const auto& w : workers) {
            SCOPED_TRACE(w.api);
            session::MockHttp(true, "/services/forms",
                              std::string("{\"api\":\"") + w.api + "\",\"forms\":[" + StalledDefault() + "]}");
            const size_t before = Requests("/cfg/da/", w.path);
            ASSERT_TRUE(w.start());
            ASSERT_TRUE(host.RunFrames([&] { return Requests("/cfg/da/", w.path) > before; }, 300));
        }
    }
    // An account thread (phase `phase`) stalled at the request of `api`,
    // whose path holds `part`.
    void StalledAccountThread(int phase, int api, const char* part) {
        session::MockHttp(true, "/account/forms", "{\"api\":" + std::to_string(api) + ",\"forms\":[" + Stall() + "]}");
        const size_t before = Requests("/cfg/da/", part);
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(phase));
        ASSERT_TRUE(host.RunFrames(
            [&] {
                EXPECT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 0);
                return Requests("/cfg/da/", part) > before;
            },
            300));
    }
    // Shutdown within one closing wait, FreeLibrary, and the process goes on
    // until the stalls end and the library has left.
    void QuitWithinOneClosingWait() {
        ASSERT_EQ(host.RunningThreads(), 4);
        const auto t0 = Clock::now();
        NV(Norvo_ShutdownLogging)();
        const long long took = MsSince(t0);
        std::printf("ShutdownLogging with four stalled workers took %lld ms\n", took);
        EXPECT_LT(took, kShutdownLimitMs);
        EXPECT_EQ(host.RunningThreads(), 0);
        EXPECT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 2);
        EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 2);
        host.RemoveLogCallbacks();
        host.Unload();
        EXPECT_TRUE(host.RunFrames([] { return GetModuleHandleA(kDll) == nullptr; }, 1500));
        session::MockHttp(true, "/services/reset", "{}");
    }

    TestHost host;
    std::string user;
    HMODULE winhttp = nullptr;
};

TEST_F(AllWorkers, DISABLED_BesideALogin) {
    Link();
    StalledSendThread();
    StalledServices();
    // The login's first request: its JWT key.
    StalledAccountThread(2, 2, "/p2/");
    QuitWithinOneClosingWait();
}

TEST_F(AllWorkers, DISABLED_BesideALink) {
    Link();
    StalledSendThread();
    StalledServices();
    // A new link whose status poll stalls.
    StalledAccountThread(1, 3, "/p3/");
    QuitWithinOneClosingWait();
}

TEST(ShutdownWithEveryWorker, ReturnsWithinOneClosingWaitAndTheProcessExitsCleanly) {
    for (const char* test : {"AllWorkers.DISABLED_BesideALogin", "AllWorkers.DISABLED_BesideALink"}) {
        SCOPED_TRACE(test);
        EXPECT_EQ(session::RunThisProgram(test, kUserVariable, session::NewUserId()), 0u);
    }
    session::MockHttp(true, "/account/reset", "{}");
}

}  // namespace

// Many whole game sessions in one load of the library: each links the player,
// logs in, logs telemetry, fetches rewards, checks the external links, logs
// out and shuts down, as a game that never quits would do again and again.
// Every session starts fresh worker threads, so whatever a thread leaves
// behind when it ends adds up here; the heap in use is measured after each
// session, once a few sessions have settled what the process keeps once.
// The figures are printed as "sessions: ..." beside the verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/host/process_usage.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

constexpr const char* kDll = "norvoUpload.dll";
constexpr const char* kProject = "norvoSessionGrowth";
constexpr const char* kCrmId = "crm-growth/1";
constexpr const char* kClient = "norvo-test-client";
constexpr const char* kClientSecret = "norvo-test-client-secret";
constexpr const char* kSvcClient = "norvo-svc-client";
constexpr const char* kSvcSecret = "norvo-svc-client-secret";
constexpr const char* kMail = "growth-player@norvo.test";
constexpr const char* kPassword = "growth pass/+&9";

// The callbacks keep no container: what they record must not grow the heap.
std::atomic<int> gCrmIdCalls{0};
void NoUri(const char*) {}
void OnCrmId(const char*) { gCrmIdCalls++; }

class SessionGrowth : public ::testing::Test {
protected:
    void SetUp() override {
        user = session::NewUserId();
        session::MockHttp(true, "/account/reset", "{}");
        session::MockHttp(true, "/account/idp",
                          std::string("{\"accounts\":{\"") + kMail + "\":{\"password\":\"" + kPassword + "\"}}}");
        session::MockHttp(true, "/account/link",
                          "{\"user\":\"" + user + "\",\"state\":\"linked\",\"crmid\":\"" + kCrmId + "\"}");
        session::MockHttp(true, "/services/reset", "{}");
        // Held for the whole run: the sessions' own loads and unloads only
        // count references, so every session runs in this one load.
        keep = LoadLibraryA(kDll);
        ASSERT_NE(keep, nullptr);
    }
    void TearDown() override {
        if (keep) FreeLibrary(keep);
        session::MockHttp(true, "/account/reset", "{}");
    }

    // One whole session with a host of its own, so that the lines and thread
    // records the host keeps go with it and only the library's stay.
    void PlaySession() {
        TestHost host(kDll);
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetAppInformations)(kProject, "Windows", "en", "GB");
        NV(Norvo_SetUserID)(user.c_str());
        NV(Norvo_UseDruxAccountOnWindows)(1);
        ASSERT_TRUE(NV(Norvo_SetDruxAccountClientParam)(kClient, kClientSecret));
        ASSERT_TRUE(NV(Norvo_SetServiceClientParam)(kSvcClient, kSvcSecret));
        auto loop = NV(Norvo_LoopInitializeAuthSeq);
        auto loginStatus = NV(Norvo_GetLoginStatus);

        // The link check.
        const int crmIdCalls = gCrmIdCalls.load();
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        int result = 0;
        host.RunFrames([&] { return (result = loop(&NoUri, &OnCrmId)) != 0; }, 400);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(gCrmIdCalls.load(), crmIdCalls + 1);

        // The login by mail and password, up to the game's verdict.
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(2));
        ASSERT_TRUE(host.RunFrames([&] { return loop(nullptr, nullptr) != 0 || loginStatus() == 2; }, 400));
        ASSERT_TRUE(NV(Norvo_StartPasswordLogin)(kMail, kPassword));
        ASSERT_TRUE(host.RunFrames([&] { return loop(nullptr, nullptr) != 0 || loginStatus() == 5; }, 400));
        ASSERT_EQ(loginStatus(), 5);
        ASSERT_TRUE(NV(Norvo_NotifyLoginAppResult)(0));
        host.RunFrames([&] { return (result = loop(nullptr, nullptr)) != 0; }, 400);
        ASSERT_EQ(result, 1);

        // Telemetry: a few events, until the log server has taken them.
        ASSERT_TRUE(NV(Norvo_StartLogging)());
        const uint32_t sentBefore = NV(Norvo_GetSentMessagesNum)();
        NV(Norvo_AddEventParameterStrings)("stage", "growth");
        NV(Norvo_AddEventParameterInteger)("round", 3);
        ASSERT_TRUE(NV(Norvo_PushMessage)("session_started"));
        ASSERT_TRUE(NV(Norvo_PushMessage)("stage_cleared"));
        ASSERT_TRUE(host.RunFrames([&] {
            return NV(Norvo_GetMessagesNumInQueue)() == 0 && NV(Norvo_GetSentMessagesNum)() >= sentBefore + 2;
        }, 400));

        // The reward fetch and the external-link check.
        ASSERT_TRUE(NV(Norvo_StartRewardFetchApi)());
        ASSERT_TRUE(host.RunFrames([&] { return !NV(Norvo_WaitRewardApi)(); }, 400));
        ASSERT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 1);
        ASSERT_TRUE(NV(Norvo_StartExternalLinkCheckApi)());
        ASSERT_TRUE(host.RunFrames([&] { return !NV(Norvo_WaitExternalLinkApi)(); }, 400));
        ASSERT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 1);

        // The logout, then the game's shutdown.
        ASSERT_TRUE(NV(Norvo_StartLogoutSequence)());
        ASSERT_TRUE(host.RunFrames([&] { return NV(Norvo_GetLogoutStatus)() >= 2; }, 400));
        NV(Norvo_FinishLogoutSequence)();
        ASSERT_EQ(NV(Norvo_GetLogoutStatus)(), 2);
        NV(Norvo_ShutdownLogging)();
        ASSERT_EQ(host.RunningThreads(), 0);
        host.RemoveLogCallbacks();
    }

    struct Figures {
        long long heapPerSession = 0;
        long long committedPerSession = 0;
        double handlesPerSession = 0;
        std::vector<long long> heap;  // after each measured session
    };

    // Plays warmUp sessions, then measures over `sessions` more.
    Figures Play(int warmUp, int sessions) {
        Figures figures;
        for (int i = 0; i < warmUp; ++i) {
            PlaySession();
            if (HasFatalFailure()) return figures;
        }
        figures.heap.reserve(static_cast<size_t>(sessions));
        const process_usage::Usage before = process_usage::Measure();
        process_usage::Usage after = before;
        for (int i = 0; i < sessions; ++i) {
            PlaySession();
            if (HasFatalFailure()) return figures;
            EXPECT_EQ(GetModuleHandleA(kDll), keep) << "the library was unloaded between sessions";
            after = process_usage::Measure();
            figures.heap.push_back(static_cast<long long>(after.heapBytes));
        }
        figures.heapPerSession =
            (static_cast<long long>(after.heapBytes) - static_cast<long long>(before.heapBytes)) / sessions;
        figures.committedPerSession =
            (static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes)) / sessions;
        figures.handlesPerSession = (static_cast<double>(after.handles) - static_cast<double>(before.handles)) / sessions;
        return figures;
    }

    static void Print(const Figures& f, int sessions) {
        std::printf("sessions: sessions=%d heap_bytes_per_session=%lld bytes_per_session=%lld handles_per_session=%.2f\n",
                    sessions, f.heapPerSession, f.committedPerSession, f.handlesPerSession);
        std::fflush(stdout);
    }

    std::string user;
    HMODULE keep = nullptr;
};

}  // namespace

// A worker thread that left its own buffers behind would add about 2 KB a
// session; what a session may leave is within the heap's own noise. The
// bound is on the growth from the first measured session to the last, and on
// the second half alone, so that a slow steady leak cannot hide behind an
// early drop.
TEST_F(SessionGrowth, HeapStaysFlatOverManySessions) {
    constexpr int kSessions = 24;
    const Figures f = Play(3, kSessions);
    ASSERT_FALSE(HasFatalFailure());
    Print(f, kSessions);
    EXPECT_LT(f.heapPerSession, 512) << "heap bytes per session";
    const size_t half = f.heap.size() / 2;
    const long long secondHalf = (f.heap.back() - f.heap[half - 1]) / static_cast<long long>(f.heap.size() - half);
    EXPECT_LT(secondHalf, 512) << "heap bytes per session over the last " << f.heap.size() - half << " sessions";
    EXPECT_LT(f.committedPerSession, 4096) << "committed bytes per session";
    EXPECT_LE(f.handlesPerSession, 0.5) << "handles per session";
}

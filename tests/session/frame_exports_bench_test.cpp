// The exports a game calls once a frame, timed while logging runs: each only
// reads atomics (no lock, no allocation). Prints nanoseconds per call; the
// figures are for the record and never fail the suite on a slow machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

TEST(FrameExportsBench, NanosecondsPerCall) {
    TestHost host;
    ASSERT_TRUE(host.Load());
    host.InstallThreadFunctions();
    const std::string userId = session::NewUserId();
    NV(Norvo_SetAppInformations)("bench", "Windows", "en", "US");
    NV(Norvo_SetUserID)(userId.c_str());
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
    ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);
    ASSERT_TRUE(NV(Norvo_StartLogging)());

    auto loop = NV(Norvo_LoopInitializeAuthSeq);
    auto running = NV(Norvo_IsRunningUploading);
    auto queued = NV(Norvo_GetMessagesNumInQueue);
    auto sent = NV(Norvo_GetSentMessagesNum);
    auto postNg = NV(Norvo_GetPostNgCount);
    auto postError = NV(Norvo_GetPostErrorCount);
    auto tokenError = NV(Norvo_GetAccessTokenErrorCount);
    auto recovery = NV(Norvo_IsInRecoveryWaitMode);
    volatile int64_t sink = 0;
    struct Item {
        const char* name;
        std::function<int64_t()> call;
    } items[] = {
        {"Norvo_LoopInitializeAuthSeq (finished)", [&] { return static_cast<int64_t>(loop(nullptr, nullptr)); }},
        {"Norvo_IsRunningUploading", [&] { return static_cast<int64_t>(running()); }},
        {"Norvo_IsInRecoveryWaitMode", [&] { return static_cast<int64_t>(recovery()); }},
        {"Norvo_GetMessagesNumInQueue", [&] { return static_cast<int64_t>(queued()); }},
        {"Norvo_GetSentMessagesNum", [&] { return static_cast<int64_t>(sent()); }},
        {"Norvo_GetPostNgCount", [&] { return static_cast<int64_t>(postNg()); }},
        {"Norvo_GetPostErrorCount", [&] { return static_cast<int64_t>(postError()); }},
        {"Norvo_GetAccessTokenErrorCount", [&] { return static_cast<int64_t>(tokenError()); }},
    };
    constexpr int kCalls = 1000000;
    for (const Item& item : items) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) sink = sink + item.call();
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kCalls;
        std::printf("bench %-42s %7.1f ns/call\n", item.name, ns);
    }
    EXPECT_EQ(loop(nullptr, nullptr), -1);
    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.RunningThreads(), 0);
}

// The game's log callback may call any export, also on a line that an export
// logs while it refuses: through the real DLL, a login waits for the player
// and each refused call's callback finishes the login (which joins the login
// thread, itself busy with the account's state) and shuts the library down.
// Each call must return; a lock still held by the refusing export would keep
// the login thread from ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

class CallbackUnderLock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
    }
    void TearDown() override {
        host.onLogLine = nullptr;
        NV(Norvo_ShutdownLogging)();
        host.RemoveLogCallbacks();
        host.Unload();
    }
    // Phase 2 up to the wait for the player, from a fresh shutdown state.
    void LoginUntilAuthWait() {
        NV(Norvo_SetLogCategoryThreshold)(0);
        NV(Norvo_SetAppInformations)("norvoCallbackUnderLock", "Windows", "en", "GB");
        NV(Norvo_SetUserID)(session::NewUserId().c_str());
        NV(Norvo_UseDruxAccountOnWindows)(1);
        ASSERT_TRUE(NV(Norvo_SetDruxAccountClientParam)("norvo-test-client", "norvo-test-client-secret"));
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(2));
        ASSERT_TRUE(host.RunFrames(
            [&] { return NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr) != 0 || NV(Norvo_GetLoginStatus)() == 2; },
            600));
        ASSERT_EQ(NV(Norvo_GetLoginStatus)(), 2);
    }

    TestHost host;
};

}  // namespace

TEST_F(CallbackUnderLock, RefusedCallsWhoseCallbackFinishesAndShutsDown) {
    struct Case {
        const char* name;
        std::function<void(TestHost&)> call;
    } cases[] = {
        {"StartAutoLogin without credentials", [](TestHost& host) { NV(Norvo_StartAutoLogin)(); }},
        {"a verdict while the player is awaited", [](TestHost& host) { NV(Norvo_NotifyLoginAppResult)(0); }},
        {"an OTP nobody asked for", [](TestHost& host) { NV(Norvo_SetPasswordLoginOTP)("123456"); }},
        {"a refresh token before AppWait", [](TestHost& host) { NV(Norvo_SetLoginRefreshToken)("refresh"); }},
        {"a cancel with nothing running", [](TestHost& host) { NV(Norvo_CancelPasswordLogin)(); }},
        {"saving credentials before the login", [](TestHost& host) { NV(Norvo_SaveLoginCredentials)(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginUntilAuthWait();
        if (HasFatalFailure()) return;
        host.ClearLines();
        // The first line logged on the calling thread during the call: the
        // game reacts to the refusal at once, from its log callback.
        std::atomic<DWORD> caller{0};
        std::atomic<int> reactions{0};
        host.onLogLine = [&](int, const char*) {
            if (GetCurrentThreadId() != caller.load() || reactions.fetch_add(1) != 0) return;
            NV(Norvo_FinishLoginSequence)();
            NV(Norvo_ShutdownLogging)();
        };
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> returned = done->get_future();
        std::thread call([&, done] {
            caller = GetCurrentThreadId();
            c.call(host);
            done->set_value();
        });
        if (returned.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // The call is stuck for good: nothing can end it from here.
            std::fprintf(stderr, "deadlock: \"%s\" did not return\n", c.name);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 9);
        }
        call.join();
        host.onLogLine = nullptr;
        EXPECT_EQ(reactions.load() > 0, true) << "the call logged nothing on its thread";
        EXPECT_EQ(host.RunningThreads(), 0);
        EXPECT_EQ(NV(Norvo_GetLoginStatus)(), 0) << "the login was not finished";
    }
}

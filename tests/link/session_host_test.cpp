// A whole game session through the real DLL, and the saved credentials across
// runs of the host process: the first run links the player (the address as a
// QR code), logs in by device code, logs telemetry, fetches, grants and
// reports rewards, checks the external links and saves its credentials
// without logging out; the second logs in automatically and logs out; the
// third finds nothing to log in with. Each run is this program again, one
// role per process.
#include <gtest/gtest.h>

#include <picojson.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/host/qr_terminal.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

constexpr const char* kProject = "norvoWholeSession";
constexpr const char* kRoleVariable = "NORVO_SESSION_ROLE";
constexpr const char* kUserVariable = "NORVO_SESSION_USER";

std::mutex gToldLock;
std::vector<int> gLogin, gLogout;
std::string gUri, gCrmId;
void OnLogin(int32_t s) {
    std::lock_guard<std::mutex> g(gToldLock);
    gLogin.push_back(s);
}
void OnLogout(int32_t s) {
    std::lock_guard<std::mutex> g(gToldLock);
    gLogout.push_back(s);
}
void OnRefresh() {}
void OnUri(const char* uri) { gUri = uri ? uri : ""; }
void OnCrmId(const char* id) { gCrmId = id ? id : ""; }

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class Run : public ::testing::Test {
protected:
    void SetUp() override {
        user = Env(kUserVariable);
        if (user.empty()) GTEST_SKIP() << "one run of the session: started by WholeSession only";
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        NV(Norvo_SetAppInformations)(kProject, "Windows", "en", "GB");
        NV(Norvo_SetUserID)(user.c_str());
        NV(Norvo_UseDruxAccountOnWindows)(1);
        ASSERT_TRUE(NV(Norvo_SetDruxAccountClientParam)("norvo-test-client", "norvo-test-client-secret"));
        NV(Norvo_SetLoginStatusCallback)(&OnLogin);
        NV(Norvo_SetLogoutStatusCallback)(&OnLogout);
    }
    // Shutdown and FreeLibrary, as the game quits.
    void Quit() {
        NV(Norvo_ShutdownLogging)();
        EXPECT_EQ(host.RunningThreads(), 0);
        host.RemoveLogCallbacks();
        host.Unload();
        EXPECT_EQ(GetModuleHandleA("norvoUpload.dll"), nullptr);
    }
    // Phase 2 up to the wait for the player.
    void LoginUntilAuthWait() {
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(2));
        ASSERT_TRUE(LoopUntil([&] { return NV(Norvo_GetLoginStatus)() == 2; }));
    }
    bool LoopUntil(const std::function<bool()>& done, int frames = 600) {
        return host.RunFrames([&] { return NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr) != 0 || done(); },
                              frames);
    }
    int LoopToEnd() {
        int result = 0;
        host.RunFrames([&] { return (result = NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr)) != 0; }, 600);
        return result;
    }
    void Logout() {
        ASSERT_TRUE(NV(Norvo_CanStartLogoutSequence)());
        ASSERT_TRUE(NV(Norvo_StartLogoutSequence)());
        ASSERT_TRUE(host.RunFrames([&] { return NV(Norvo_GetLogoutStatus)() >= 2; }, 600));
        NV(Norvo_FinishLogoutSequence)();
        EXPECT_EQ(NV(Norvo_GetLogoutStatus)(), 2);
        EXPECT_EQ(gLogout, (std::vector<int>{1, 2}));
        EXPECT_EQ(NV(Norvo_GetLoginRefreshToken)(), nullptr);
        EXPECT_FALSE(NV(Norvo_CanStartLogoutSequence)());
    }

    TestHost host;
    std::string user;
};

// 1. Link, log in by device code, telemetry, services, save, no logout.
TEST_F(Run, DISABLED_LinkLogInServicesAndSave) {
    const std::string crmId = "crm-session-" + user.substr(0, 8);
    session::MockHttp(true, "/account/link", "{\"user\":\"" + user + "\",\"state\":\"not_linked\"}");
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    ASSERT_TRUE(host.RunFrames([&] { return NV(Norvo_LoopInitializeAuthSeq)(&OnUri, &OnCrmId) != 0 || !gUri.empty(); },
                               600));
    ASSERT_FALSE(gUri.empty());
    ASSERT_TRUE(PrintQRCodeForTerminal(host, gUri.c_str()));
    // The player links on another device while the address is shown; the
    // game starts the sequence again rather than waiting out the poll spacing.
    session::MockHttp(true, "/account/link",
                      "{\"user\":\"" + user + "\",\"state\":\"linked\",\"crmid\":\"" + crmId + "\"}");
    NV(Norvo_PostInitializeAuthSeq)();
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    int result = 0;
    host.RunFrames([&] { return (result = NV(Norvo_LoopInitializeAuthSeq)(&OnUri, &OnCrmId)) != 0; }, 600);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(gCrmId, crmId);

    // The device-code login: its address as a QR code, the user code shown.
    NV(Norvo_SetMailLoginRefreshCallback)(&OnRefresh);
    LoginUntilAuthWait();
    const char* code = NV(Norvo_GetMailLoginUserCode)();
    const char* uri = NV(Norvo_GetMailLoginURI)();
    ASSERT_TRUE(code && uri);
    ASSERT_TRUE(PrintQRCodeForTerminal(host, uri));
    session::MockHttp(true, "/account/approve", "{\"user_code\":" + picojson::value(std::string(code)).serialize() + "}");
    ASSERT_TRUE(LoopUntil([&] { return NV(Norvo_GetLoginStatus)() == 5; }));
    EXPECT_NE(NV(Norvo_GetLoginAccessToken)(), nullptr);
    ASSERT_TRUE(NV(Norvo_NotifyLoginAppResult)(0));
    EXPECT_EQ(LoopToEnd(), 1);
    EXPECT_EQ(NV(Norvo_GetLoginStatus)(), 7);
    EXPECT_EQ(gLogin, (std::vector<int>{1, 2, 3, 5, 6, 7}));

    // Telemetry carries the CRM ID.
    ASSERT_TRUE(NV(Norvo_StartLogging)());
    ASSERT_TRUE(NV(Norvo_PushMessage)("session_started"));
    std::string account;
    host.RunFrames([&] {
        for (const picojson::object& m : session::MessagesOf(user)) {
            auto name = m.find("event_name");
            auto member = m.find("account");
            if (name != m.end() && name->second.to_str() == "session_started" && member != m.end())
                account = member->second.to_str();
        }
        return !account.empty();
    }, 600);
    EXPECT_EQ(account, crmId);

    // Rewards: fetched, one granted and reported; then the external links.
    session::MockHttp(true, "/services/reset", "{}");
    ASSERT_TRUE(NV(Norvo_SetServiceClientParam)("norvo-svc-client", "norvo-svc-client-secret"));
    ASSERT_TRUE(NV(Norvo_StartRewardFetchApi)());
    ASSERT_TRUE(host.RunFrames([&] { return !NV(Norvo_WaitRewardApi)(); }, 600));
    ASSERT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 1);
    ASSERT_GT(NV(Norvo_GetGeneralRewards_Size)(), 0);
    GeneralRewardInfo reward{};
    NV(Norvo_GetGeneralRewards_At)(0, &reward);
    ASSERT_TRUE(NV(Norvo_AddGrantedGeneralReward)(reward.incentiveId));
    ASSERT_TRUE(NV(Norvo_StartRewardSubmitApi)());
    ASSERT_TRUE(host.RunFrames([&] { return !NV(Norvo_WaitRewardApi)(); }, 600));
    EXPECT_EQ(NV(Norvo_GetRewardSubmitApiResult)(), 1);
    ASSERT_TRUE(NV(Norvo_StartExternalLinkCheckApi)());
    ASSERT_TRUE(host.RunFrames([&] { return !NV(Norvo_WaitExternalLinkApi)(); }, 600));
    EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 1);

    ASSERT_TRUE(NV(Norvo_SaveLoginCredentials)());
    Quit();
}

// 2. The saved credentials log the player in automatically; then a logout.
TEST_F(Run, DISABLED_LogInAutomaticallyAndLogOut) {
    LoginUntilAuthWait();
    ASSERT_TRUE(NV(Norvo_LoadLoginCredentials)());
    ASSERT_TRUE(NV(Norvo_CanStartAutoLogin)());
    ASSERT_TRUE(NV(Norvo_StartAutoLogin)());
    ASSERT_TRUE(LoopUntil([&] { return NV(Norvo_GetLoginStatus)() == 5; }));
    EXPECT_EQ(NV(Norvo_GetAutoLoginStatus)(), 2);
    ASSERT_TRUE(NV(Norvo_NotifyLoginAppResult)(0));
    EXPECT_EQ(LoopToEnd(), 1);
    EXPECT_EQ(NV(Norvo_GetLoginStatus)(), 7);
    Logout();
    Quit();
}

// 3. After a logout nothing is left to log in with.
TEST_F(Run, DISABLED_FindNothingSaved) {
    LoginUntilAuthWait();
    EXPECT_FALSE(NV(Norvo_LoadLoginCredentials)());
    EXPECT_TRUE(host.HasLine("Login credentials are not saved.\n"));
    EXPECT_FALSE(NV(Norvo_CanStartAutoLogin)());
    EXPECT_FALSE(NV(Norvo_CanStartLogoutSequence)());
    NV(Norvo_PostInitializeAuthSeq)();
    Quit();
}

DWORD RunRole(const std::string& test, const std::string& user) {
    return session::RunThisProgram("Run." + test, kUserVariable, user);
}

TEST(WholeSession, LinkLoginServicesAndLogoutAcrossHostProcesses) {
    const std::string user = session::NewUserId();
    // From the service's defaults: a test before may have left its identity provider scripted.
    session::MockHttp(true, "/account/reset", "{}");
    session::MockHttp(true, "/account/idp", "{\"device_interval\":1}");
    EXPECT_EQ(RunRole("DISABLED_LinkLogInServicesAndSave", user), 0u);
    EXPECT_EQ(RunRole("DISABLED_LogInAutomaticallyAndLogOut", user), 0u);
    EXPECT_EQ(RunRole("DISABLED_FindNothingSaved", user), 0u);
    session::MockHttp(true, "/account/reset", "{}");
}

}  // namespace

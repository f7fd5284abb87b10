// The login through the real DLL, as a game drives it: phase 2 of the
// auth-initialization sequence, saved credentials across a shutdown and a
// reload of the library, and an automatic login after the reload.
#include <string>

#include "account_support.h"
#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"

namespace account_test {
namespace {

#define NV(name) host.Fn<decltype(&name)>(#name)
using SetClientParamFn = bool (*)(const char*, const char*);

constexpr const char* kHostProject = "norvoLoginHostTest";
constexpr const char* kMail = "host-player@norvo.test";

// Loads the library and plays the settings a game gives before phase 2.
bool Begin(TestHost& host) {
    if (!host.Load()) return false;
    host.InstallThreadFunctions();
    host.InstallLogCallback();
    NV(Norvo_SetAppInformations)(kHostProject, "Windows", "en", "US");
    // The host's verdict on a login needs the player's user ID.
    NV(Norvo_SetUserID)(AccountTest::kUserId);
    auto setClient = host.Fn<SetClientParamFn>("Norvo_SetDruxAccountClientParam");
    return setClient && setClient(AccountTest::kClientId, AccountTest::kClientSecret) &&
           NV(Norvo_PreInitializeAuthSeq)(2);
}

int LoopUntil(TestHost& host, int status) {
    int result = 0;
    host.RunFrames([&] {
        result = NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr);
        return result != 0 || NV(Norvo_GetLoginStatus)() == status;
    }, 600);
    return result;
}

TEST_F(AccountTest, SavedCredentialsSurviveShutdownAndReloadAndLogInAutomatically) {
    {
        TestHost probe;
        ASSERT_TRUE(probe.Load());
        if (!probe.Resolve("Norvo_SetDruxAccountClientParam")) GTEST_SKIP() << "no account client parameters yet";
    }
    MockCall(true, "/account/idp",
             std::string("{\"accounts\":{\"") + kMail + "\":{\"password\":\"" + kPassword + "\"}}}");
    std::string savedToken;
    {
        TestHost host;
        ASSERT_TRUE(Begin(host));
        ASSERT_EQ(LoopUntil(host, 2), 0) << "no AuthWait";
        ASSERT_TRUE(NV(Norvo_StartPasswordLogin)(kMail, kPassword));
        ASSERT_EQ(LoopUntil(host, 5), 0);
        ASSERT_EQ(NV(Norvo_GetLoginStatus)(), 5);
        ASSERT_TRUE(NV(Norvo_NotifyLoginAppResult)(1));
        EXPECT_EQ(LoopUntil(host, -1), 1);
        EXPECT_EQ(NV(Norvo_GetLoginStatus)(), 8);
        ASSERT_TRUE(NV(Norvo_SaveLoginCredentials)());
        savedToken = NV(Norvo_GetLoginRefreshToken)();
        NV(Norvo_ShutdownLogging)();
        EXPECT_EQ(NV(Norvo_GetLoginRefreshToken)(), nullptr);
        host.Unload();
    }
    TestHost host;
    ASSERT_TRUE(Begin(host));
    ASSERT_EQ(LoopUntil(host, 2), 0);
    ASSERT_TRUE(NV(Norvo_LoadLoginCredentials)());
    EXPECT_EQ(std::string(NV(Norvo_GetLoginRefreshToken)()), savedToken);
    ASSERT_TRUE(NV(Norvo_StartAutoLogin)());
    ASSERT_EQ(LoopUntil(host, 5), 0);
    EXPECT_EQ(NV(Norvo_GetAutoLoginStatus)(), 2);
    EXPECT_NE(NV(Norvo_GetLoginAccessToken)(), nullptr);
    ASSERT_TRUE(NV(Norvo_NotifyLoginAppResult)(0));
    EXPECT_EQ(LoopUntil(host, -1), 9);  // logged in, the mock's player is not linked
    EXPECT_EQ(NV(Norvo_GetLoginStatus)(), 14);
    NV(Norvo_DeleteSavedLoginCredentials)();
    NV(Norvo_ShutdownLogging)();
    host.Unload();
}

}  // namespace
}  // namespace account_test

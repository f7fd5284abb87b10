// The service exports through the real DLL, as the game calls them after a
// phase-0 initialization: without a linked account every start refuses with
// "CRM ID is not available.". The flow for a player linked by phase 1 (fetch,
// lists, grant, submit, external links, shutdown with a worker running) is in
// tests/link/services_host_test.cpp, which holds the account service's lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"

namespace {

#define NV(name) host.Fn<decltype(&name)>(#name)

TEST(ServiceExports, EveryExportResolvesAndRefusesWithoutACrmId) {
    TestHost host;
    ASSERT_TRUE(host.Load());
    host.InstallThreadFunctions();
    host.InstallLogCallback();
    NV(Norvo_SetLogCategoryThreshold)(0);

    // Accepted before initialization, and at any time after.
    EXPECT_TRUE(NV(Norvo_SetServiceClientParam)("norvo-svc-client", "norvo-svc-client-secret"));
    EXPECT_FALSE(NV(Norvo_StartRewardFetchApi)());
    EXPECT_TRUE(host.HasLine("ERROR: StartRewardFetchApi: Initialize() is not succeeded.\n"));

    NV(Norvo_SetAppInformations)("norvoHostServices", "WIN.STEAM", "en", "US");
    NV(Norvo_SetUserID)("4f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
    ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);

    host.ClearLines();
    EXPECT_FALSE(NV(Norvo_StartRewardFetchApi)());
    EXPECT_FALSE(NV(Norvo_StartExternalLinkCheckApi)());
    EXPECT_TRUE(host.HasLine("ERROR: StartRewardFetchApi: CRM ID is not available.\n"));
    EXPECT_TRUE(host.HasLine("ERROR: StartExternalLinkCheckApi: CRM ID is not available.\n"));
    EXPECT_FALSE(NV(Norvo_StartRewardSubmitApi)());
    EXPECT_TRUE(host.HasLine("WARNING: StartRewardSubmitApi: No granted rewards have been added.\n"));

    // Nothing runs: every reader gives its neutral value, cancels change nothing.
    EXPECT_FALSE(NV(Norvo_WaitRewardApi)());
    EXPECT_FALSE(NV(Norvo_WaitExternalLinkApi)());
    EXPECT_FALSE(NV(Norvo_CancelRewardApi)());
    EXPECT_FALSE(NV(Norvo_CancelExternalLinkApi)());
    EXPECT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 0);
    EXPECT_EQ(NV(Norvo_GetRewardSubmitApiResult)(), 0);
    EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 0);
    EXPECT_EQ(NV(Norvo_GetExternalLinkStatus)("steam"), 0);
    EXPECT_EQ(NV(Norvo_GetTwitchRewardAuthResult)(), 0u);
    EXPECT_EQ(NV(Norvo_GetRewardsUpdateCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetGeneralRewards_Size)(), 0);
    EXPECT_EQ(NV(Norvo_GetTwitchRewards_Size)(), 0);
    EXPECT_EQ(NV(Norvo_GetTwitchRewards_IncentiveID)(0), nullptr);
    EXPECT_EQ(NV(Norvo_GetTwitchRewards_Drops_Size)(0), 0);
    GeneralRewardInfo g{"x", 7, 7};
    NV(Norvo_GetGeneralRewards_At)(0, &g);
    EXPECT_STREQ(g.incentiveId, "x");
    TwitchDropInfo d{"y", 7};
    NV(Norvo_GetTwitchRewards_Drops_At)(0, 0, &d);
    EXPECT_STREQ(d.benefitId, "y");
    EXPECT_FALSE(NV(Norvo_AddGrantedGeneralReward)("gen-1"));
    EXPECT_TRUE(host.HasLine("ERROR: AddGrantedGeneralReward: Fetch thread is not succeeded.\n"));
    EXPECT_FALSE(NV(Norvo_AddGrantedTwitchReward)("bn-1"));
    EXPECT_TRUE(NV(Norvo_SetServiceClientParam)("norvo-svc-client", "norvo-svc-client-secret"));
    for (const LogLine& l : host.Lines()) EXPECT_EQ(l.text.find("norvo-svc-client-secret"), std::string::npos) << l.text;

    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.CreatedThreads(), 0);
    NV(Norvo_SetLogCategoryThreshold)(2);
    host.RemoveLogCallbacks();
}

}  // namespace

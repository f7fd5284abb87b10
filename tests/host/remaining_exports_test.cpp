// The exports that no flow of the other host tests reaches, each called once
// through the real DLL before initialization: each gives its neutral answer
// or its refusal, and none crashes or starts a thread.
#include <gtest/gtest.h>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {

void Ignore(int32_t) {}

TEST(RemainingExports, AnswerBeforeInitializationWithoutAThread) {
    TestHost host;
    ASSERT_TRUE(host.Load());
    host.InstallThreadFunctions();
    host.InstallLogCallback();
    NV(Norvo_SetLogCategoryThreshold)(0);

    const float floats[] = {1.5f};
    const NorvoIntegerMapEntry integers[] = {{"a", 1}};
    const NorvoStringMapEntry strings[] = {{"b", "c"}};
    NV(Norvo_AddUserParameterArrayFloat)("f", floats, 1);
    NV(Norvo_AddUserParameterMapInteger)("m", integers, 1);
    NV(Norvo_AddUserParameterMapStrings)("s", strings, 1);
    EXPECT_FALSE(NV(Norvo_CanStartLogging)());

    NV(Norvo_SetDevMode)(0, 0);
    NV(Norvo_SetDruxAccountDevMode)(0);
    NV(Norvo_SetLoginPollingMinInterval)(-5);
    NV(Norvo_SetPasswordLoginStatusCallback)(&Ignore);
    NV(Norvo_SetAutoLoginStatusCallback)(&Ignore);
    EXPECT_FALSE(NV(Norvo_CanStartLoginSequence)(0));
    EXPECT_FALSE(NV(Norvo_StartLoginSequence)());
    EXPECT_TRUE(host.HasLine("CanStartLoginSequence(false) returns false.\n"));
    NV(Norvo_FinishLoginSequence)();
    NV(Norvo_FinishLoginSequence)();  // any number of times
    EXPECT_FALSE(NV(Norvo_IsLoginSequencePending)());
    EXPECT_FALSE(NV(Norvo_IsLoginAuthWaitComFailing)());
    EXPECT_EQ(NV(Norvo_GetLastMailLoginResult)(), 0);
    EXPECT_EQ(NV(Norvo_GetLoginAccessTokenExpireSeconds)(), -1);
    EXPECT_EQ(NV(Norvo_GetLoginTokenClientID)(), nullptr);
    EXPECT_FALSE(NV(Norvo_CanStartPasswordLogin)());
    EXPECT_FALSE(NV(Norvo_SetPasswordLoginOTP)("123456"));
    EXPECT_EQ(NV(Norvo_GetPasswordLoginStatus)(), 0);
    NV(Norvo_CancelPasswordLogin)();
    NV(Norvo_CancelAutoLogin)();
    EXPECT_FALSE(NV(Norvo_SetLoginRefreshToken)("token"));
    EXPECT_TRUE(host.HasLine("SetLoginRefreshToken: StartLoginSequence() is not succeeded.\n"));
    EXPECT_EQ(host.CreatedThreads(), 0);

    NV(Norvo_SetPasswordLoginStatusCallback)(nullptr);
    NV(Norvo_SetAutoLoginStatusCallback)(nullptr);
    NV(Norvo_ShutdownLogging)();
    host.RemoveLogCallbacks();
    host.Unload();
}

}  // namespace

// The account client's start-up and shutdown, and the auth-initialization
// sequence objects' reading of the link and login statuses.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/account_data.h"
#include "account/account_work.h"
#include "account/auth_seq.h"
#include "upload/lifecycle.h"
#include "core/global_values.h"
#include "tests/unit/log_capture.h"

using namespace NorvoAccount;

namespace {
std::vector<std::string> gUris, gIds;
void OnUri(const char* uri) { gUris.push_back(uri ? uri : "<null>"); }
void OnId(const char* id) { gIds.push_back(id ? id : "<null>"); }
int gStatusCalls = 0;
void OnStatus(int32_t) { ++gStatusCalls; }
}  // namespace

TEST(AccountStartup, ShutdownResetsTheRunAndKeepsTheSettings) {
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    data.clientId = "client";
    data.clientSecret = "secret";
    data.deviceName = "device";
    state.AccountDevMode = 1;
    ASSERT_TRUE(InitializeDruxAccount());
    ASSERT_NE(data.lock, nullptr);
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        state.LoginStatus = 7;
        state.PasswordLoginStatus = 4;
        state.AutoLoginStatus = 2;
        state.MailLoginResult = 1;
        state.OtpFailureCount = 2;
        state.AccessTokenExpiry = 12345;
        data.refreshToken.Set("refresh-token");
        data.accessToken.Set("access-token");
        data.accountId.Set("acc-1");
        data.crmId.Set("crm-1");
        data.linkUri.Set("https://link.invalid/x");
        data.passwordLoginPassword = "hunter2";
        // A closure still queued: its run is over and it must never reach the host.
        data.callbacks.push_back([] { OnStatus(1); });
    }
    state.LoginStatusCallback = &OnStatus;
    state.LogoutStatus = 2;
    state.DruxAccountStatus = 3;
    EXPECT_STREQ(GetDruxAccountID(), "acc-1");

    ShutdownDruxAccount();
    EXPECT_EQ(data.lock, nullptr);
    EXPECT_EQ(state.LoginStatus.load(), 0);
    EXPECT_EQ(state.PasswordLoginStatus.load(), 0);
    EXPECT_EQ(state.AutoLoginStatus.load(), 0);
    EXPECT_EQ(state.MailLoginResult.load(), 0);
    EXPECT_EQ(state.OtpFailureCount, 0u);
    EXPECT_EQ(state.AccessTokenExpiry, INT64_MIN);
    EXPECT_EQ(state.DruxAccountStatus.load(), 0);
    EXPECT_TRUE(data.callbacks.empty());
    EXPECT_TRUE(data.refreshToken.value.empty());
    EXPECT_TRUE(data.accessToken.value.empty());
    EXPECT_TRUE(data.passwordLoginPassword.empty());
    EXPECT_EQ(data.crmId.buffer[0], '\0');
    EXPECT_EQ(GetDruxAccountID(), nullptr);
    EXPECT_EQ(gStatusCalls, 0);
    // Settings and the logout status stay.
    EXPECT_EQ(data.clientId, "client");
    EXPECT_EQ(data.deviceName, "device");
    EXPECT_EQ(state.AccountDevMode, 1);
    EXPECT_EQ(state.LogoutStatus.load(), 2);
    // A new run starts from the reset state with a fresh lock.
    ASSERT_TRUE(InitializeDruxAccount());
    EXPECT_NE(data.lock, nullptr);
    EXPECT_EQ(GetDruxAccountID(), nullptr);
    ShutdownDruxAccount();
    // Never initialized (or already shut down): harmless.
    ShutdownDruxAccount();
}

TEST(AccountStartup, ResetAccountIdForgetsTheEarlierUser) {
    LogCapture log;
    EXPECT_TRUE(ResetDruxAccountID());
    EXPECT_TRUE(log.Has("InitializeDruxAccount() is not called.\n"));
    DruxAccountData& data = GetAccountData();
    ASSERT_TRUE(InitializeDruxAccount());
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        data.accountId.Set("acc");
        data.crmId.Set("crm");
    }
    // While a login checks the link the account ID is kept.
    GetAccountState().LoginStatus = static_cast<int32_t>(LoginStatus::LinkChecking);
    EXPECT_FALSE(ResetDruxAccountID());
    EXPECT_TRUE(log.Has("Cannot reset while LoginStatus is LinkChecking.\n"));
    EXPECT_EQ(data.accountId.value, "acc");
    EXPECT_TRUE(data.crmId.value.empty());
    GetAccountState().LoginStatus = 0;
    EXPECT_TRUE(ResetDruxAccountID());
    EXPECT_TRUE(data.accountId.value.empty());
    ShutdownDruxAccount();
}

TEST(AuthSequences, LinkStatusesMapToResults) {
    ASSERT_TRUE(InitializeDruxAccount());
    DruxAccountData& data = GetAccountData();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        data.linkUri.Set("https://link.invalid/device?code=ABCD");
        data.crmId.Set("crm-42");
    }
    struct Case {
        DruxAccountStatus status;
        int result;
        bool errorLine;
    } cases[] = {
        {DruxAccountStatus::Checking, AuthSeqRunning, false},
        {DruxAccountStatus::NotLinked, AuthSeqRunning, false},
        {DruxAccountStatus::Linked, AuthSeqSucceeded, false},
        {DruxAccountStatus::Cancelled, AuthSeqCancelled, false},
        {DruxAccountStatus::RecentlyUnlinked, AuthSeqNotLinked, true},
        {DruxAccountStatus::Banned, AuthSeqBanned, true},
        {DruxAccountStatus::FailCom, AuthSeqFailCom, true},
        {DruxAccountStatus::FailAuth, AuthSeqError, true},
        {DruxAccountStatus::FailFormat, AuthSeqError, true},
        {DruxAccountStatus::Fail, AuthSeqFailed, true},
        {DruxAccountStatus::None, AuthSeqFailed, true},
        {static_cast<DruxAccountStatus>(99), AuthSeqFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        LogCapture log;
        AuthDruxAccountSequence seq;
        seq.result = AuthSeqRunning;
        GetAccountState().DruxAccountStatus = static_cast<int32_t>(c.status);
        seq.Update(&OnUri, &OnId);
        EXPECT_EQ(seq.result, c.result);
        EXPECT_EQ(log.Has("NorvoAccount::WaitAuthDruxAccount() returns " + std::to_string(static_cast<int>(c.status))),
                  c.errorLine);
    }
    // The address once, however many frames the link waits; the ID once linked.
    gUris.clear();
    gIds.clear();
    AuthDruxAccountSequence seq;
    seq.result = AuthSeqRunning;
    GetAccountState().DruxAccountStatus = static_cast<int32_t>(DruxAccountStatus::NotLinked);
    for (int i = 0; i < 5; ++i) seq.Update(&OnUri, &OnId);
    GetAccountState().DruxAccountStatus = static_cast<int32_t>(DruxAccountStatus::Linked);
    seq.Update(&OnUri, &OnId);
    seq.Update(&OnUri, &OnId);  // ended: nothing more
    EXPECT_EQ(gUris, std::vector<std::string>{"https://link.invalid/device?code=ABCD"});
    EXPECT_EQ(gIds, std::vector<std::string>{"crm-42"});
    EXPECT_EQ(seq.result, AuthSeqSucceeded);
    // A sequence that never started reads nothing.
    AuthDruxAccountSequence idle;
    idle.Update(&OnUri, &OnId);
    EXPECT_EQ(idle.result, AuthSeqCreated);
    GetAccountState().DruxAccountStatus = 0;
    ShutdownDruxAccount();
}

TEST(AuthSequences, LoginStatusesMapToResults) {
    struct Case {
        LoginStatus status;
        int result;
        bool errorLine;
    } cases[] = {
        {LoginStatus::AuthWait, AuthSeqRunning, false},  // still pending
        {LoginStatus::SucceededLinked, AuthSeqSucceeded, false},
        {LoginStatus::NotUse, AuthSeqSucceeded, false},
        {LoginStatus::Cancelled, AuthSeqCancelled, false},
        {LoginStatus::PrepareFailed, AuthSeqError, true},
        {LoginStatus::LinkCheckFailed, AuthSeqError, true},
        {LoginStatus::SucceededNotLinked, AuthSeqNotLinked, true},
        {LoginStatus::Banned, AuthSeqBanned, true},
        {LoginStatus::FailCom, AuthSeqFailCom, true},
        {LoginStatus::Fail, AuthSeqFailed, true},
        {LoginStatus::None, AuthSeqFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        LogCapture log;
        LoginSequence seq;
        seq.result = AuthSeqRunning;
        GetAccountState().LoginStatus = static_cast<int32_t>(c.status);
        seq.Update(nullptr, nullptr);
        EXPECT_EQ(seq.result, c.result);
        EXPECT_EQ(log.Has("NorvoAccount::GetLoginStatus() returns " + std::to_string(static_cast<int>(c.status))),
                  c.errorLine);
    }
    GetAccountState().LoginStatus = 0;
}

TEST(AuthSequences, PhaseOnePreparesAndPhaseTwoNeedsClientParameters) {
    LogCapture log;
    DruxAccountOnWindows = true;
    auto& values = *NorvoLog::GetGlobalValues();
    values.project = values.platform = values.language = values.region = "x";
    values.user_agent = "norvoUploadClient/1.7.0 (x)";
    values.SetUserId("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    ASSERT_TRUE(PreInitializeAuthSeq(1));
    EXPECT_TRUE(GetAuthSeqHolder());
    EXPECT_EQ(GetAccountState().AuthSeqState, 1);
    EXPECT_TRUE(GetAccountState().AuthPrepared);
    PostInitializeAuthSeq();
    EXPECT_FALSE(GetAuthSeqHolder());
    EXPECT_EQ(GetAccountState().AuthSeqState, 0);
    EXPECT_FALSE(GetAccountState().AuthPrepared);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), -1);
    NorvoUpload::ShutdownLogging();

    GetAccountData().clientId.clear();
    GetAccountData().clientSecret.clear();
    EXPECT_FALSE(PreInitializeAuthSeq(2));
    EXPECT_TRUE(log.Has("CanStartLoginSequenceImpl: SetDruxAccountClientParam() is not succeeded.\n"));
    EXPECT_TRUE(log.Has("PreInitializeAuthSeq: Cannot start login sequence.\n"));
    EXPECT_FALSE(GetAuthSeqHolder());
    EXPECT_FALSE(GetAccountState().LoginPrepared);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), -1);
    DruxAccountOnWindows = false;
}

// The loop's own state machine with a held sequence: a start that fails shows
// on the next frame; a phase changed to 0 while running ends the sequence.
TEST(AuthSequences, LoopStartsThenReportsAndEndsEarlyOnPhase0) {
    LogCapture log;
    AccountState& state = GetAccountState();
    GetAuthSeqHolder().reset(new AuthDruxAccountSequence());
    state.AuthSeqState = 1;
    AuthSeqPhase = 1;
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), 0);  // started (and failed, unseen yet)
    EXPECT_EQ(state.AuthSeqState, 2);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), AuthSeqFailed);
    EXPECT_TRUE(log.Has("LoopInitializeAuthSeq: DruxAccountSequenceBase returns 2.\n"));
    EXPECT_FALSE(GetAuthSeqHolder());
    EXPECT_EQ(state.AuthSeqState, 0);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), -1);

    // Running, then the host changes the phase to 0.
    GetAuthSeqHolder().reset(new AuthDruxAccountSequence());
    state.AuthSeqState = 2;
    AuthSeqPhase = 0;
    AuthSeqRequestedPhase = 1;
    state.DruxAccountStatus = static_cast<int32_t>(DruxAccountStatus::NotLinked);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), 1);
    EXPECT_TRUE(log.Has("LoopInitializeAuthSeq: Change CRM phase to 0.\n"));
    EXPECT_EQ(state.DruxAccountStatus.load(), 0);
    EXPECT_FALSE(GetAuthSeqHolder());
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), -1);
    AuthSeqRequestedPhase = 0;
}

TEST(AuthSequences, ACallbackThatThrowsEndsTheSequence) {
    LogCapture log;
    ASSERT_TRUE(InitializeDruxAccount());
    DruxAccountData& data = GetAccountData();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        data.linkUri.Set("https://link.invalid/throw");
    }
    AccountState& state = GetAccountState();
    GetAuthSeqHolder().reset(new AuthDruxAccountSequence());
    GetAuthSeqHolder()->result = AuthSeqRunning;
    state.AuthSeqState = 2;
    AuthSeqPhase = 1;
    state.DruxAccountStatus = static_cast<int32_t>(DruxAccountStatus::NotLinked);
    auto throwing = [](const char*) { throw 42; };
    EXPECT_EQ(LoopInitializeAuthSeq(throwing, nullptr), AuthSeqFailed);
    EXPECT_TRUE(log.Has("LoopInitializeAuthSeq: Exception occurred.\n"));
    EXPECT_FALSE(GetAuthSeqHolder());
    EXPECT_EQ(state.AuthSeqState, 0);
    EXPECT_EQ(LoopInitializeAuthSeq(nullptr, nullptr), -1);
    state.DruxAccountStatus = 0;
    AuthSeqPhase = 0;
    ShutdownDruxAccount();
}

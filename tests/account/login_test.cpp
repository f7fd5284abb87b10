// The login thread against the mock's identity provider: every way in, with
// and without device verification; cancels, the host's NotUse, device-code
// renewal, callbacks that call back in, and the faults the login must not
// repeat (floods, lost approvals, lost codes, lost credentials).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account_client.h"
#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/account_work.h"
#include "account/auth_seq.h"
#include "account/credentials.h"
#include "account/login.h"
#include "account_support.h"
#include "core/host_threads.h"
#include "core/log.h"
#include "include/norvo_account.h"
#include "upload/lifecycle.h"
#include "upload/upload_state.h"

namespace account_test {
namespace {

using namespace NorvoAccount;


// --- what the host was told ---
struct Told {
    std::mutex lock;
    std::vector<int> login, password, autoLogin;
    int refreshes = 0;
    std::vector<std::string> userCodes;  // the user code at each refresh
};
Told gTold;
std::function<void(int)> gOnLogin, gOnPassword, gOnAuto;

void OnLogin(int32_t s) {
    {
        std::lock_guard<std::mutex> g(gTold.lock);
        gTold.login.push_back(s);
    }
    if (gOnLogin) gOnLogin(s);
}
void OnPassword(int32_t s) {
    {
        std::lock_guard<std::mutex> g(gTold.lock);
        gTold.password.push_back(s);
    }
    if (gOnPassword) gOnPassword(s);
}
void OnAuto(int32_t s) {
    {
        std::lock_guard<std::mutex> g(gTold.lock);
        gTold.autoLogin.push_back(s);
    }
    if (gOnAuto) gOnAuto(s);
}
void OnRefresh() {
    std::lock_guard<std::mutex> g(gTold.lock);
    ++gTold.refreshes;
}

std::vector<int> LoginCalls() {
    std::lock_guard<std::mutex> g(gTold.lock);
    return gTold.login;
}
std::vector<int> PasswordCalls() {
    std::lock_guard<std::mutex> g(gTold.lock);
    return gTold.password;
}
std::vector<int> AutoCalls() {
    std::lock_guard<std::mutex> g(gTold.lock);
    return gTold.autoLogin;
}
int Refreshes() {
    std::lock_guard<std::mutex> g(gTold.lock);
    return gTold.refreshes;
}

bool WaitFor(const std::function<bool()>& done, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}
bool WaitStatus(int status, int ms = 8000) {
    return WaitFor([status] { return Norvo_GetLoginStatus() == status; }, ms);
}

std::string Str(const char* text) { return text ? text : "<null>"; }

constexpr const char* kMail = "player@norvo.test";
constexpr const char* kOtpMail = "otp@norvo.test";
constexpr const char* kOtp = "246810";
constexpr const char* kCrmId = "crm-login-1";
constexpr const char* kDeviceSource = "4F3C2B1A-0000-4000-8000-00C0FFEE0042";

int CountApi(int api) {
    int n = 0;
    for (const picojson::value& v : Verdicts()) {
        const picojson::object& o = v.get<picojson::object>();
        auto it = o.find("api");
        if (it != o.end() && it->second.is<double>() && static_cast<int>(it->second.get<double>()) == api) ++n;
    }
    return n;
}

class LoginTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        NorvoCore::SetHostThreadFunctions(CreateHostThread, JoinHostThread, DeleteHostThread);
        gStartDelayMs = 0;
        SetInsideJoin(nullptr);
        {
            std::lock_guard<std::mutex> g(gTold.lock);
            gTold.login.clear();
            gTold.password.clear();
            gTold.autoLogin.clear();
            gTold.refreshes = 0;
        }
        gOnLogin = gOnPassword = gOnAuto = nullptr;
        DruxAccountData& data = GetAccountData();
        data.deviceIdSource = kDeviceSource;
        data.deviceName = "Windows";
        data.deviceOsName = "Test OS";
        secrets.push_back(kDeviceSource);
        secrets.push_back(kOtp);
        ASSERT_TRUE(InitializeDruxAccount());
        AccountState& state = GetAccountState();
        state.LoginAppResult = 2;
        state.LoginPollingMinInterval = 0;
        Norvo_SetLoginStatusCallback(&OnLogin);
        Norvo_SetPasswordLoginStatusCallback(&OnPassword);
        Norvo_SetAutoLoginStatusCallback(&OnAuto);
        Norvo_SetMailLoginRefreshCallback(nullptr);
        AccountTiming& timing = GetAccountTiming();
        timing.loginPollFloorMs = 20;
        timing.serverIntervalCapMs = 40;
        Idp("{\"device_interval\":1,\"accounts\":{\"" + std::string(kMail) + "\":{\"password\":\"" + kPassword +
            "\"},\"" + kOtpMail + "\":{\"password\":\"" + kPassword + "\",\"otp\":\"" + kOtp + "\"}}}");
        MockCall(true, "/account/link",
                 std::string("{\"user\":\"") + kUserId + "\",\"state\":\"linked\",\"crmid\":\"" + kCrmId + "\"}");
        DeleteSavedLoginCredentialsImpl();
    }
    void TearDown() override {
        gOnLogin = gOnPassword = gOnAuto = nullptr;
        FinishLoginSequence();
        ShutdownDruxAccount();
        DeleteSavedLoginCredentialsImpl();
        SetLoginEventFaultForTest(0);
        Norvo_SetMailLoginRefreshCallback(nullptr);
        Norvo_SetLoginStatusCallback(nullptr);
        Norvo_SetPasswordLoginStatusCallback(nullptr);
        Norvo_SetAutoLoginStatusCallback(nullptr);
        GetAccountData().deviceIdSource.clear();
        GetAccountData().deviceName.clear();
        GetAccountData().deviceOsName.clear();
        AccountTest::TearDown();
    }

    static void Idp(const std::string& settings) { MockCall(true, "/account/idp", settings); }
    static void Approve(const std::string& userCode = std::string(), const char* state = "approved") {
        std::string body = std::string("{\"state\":\"") + state + "\"";
        if (!userCode.empty()) body += ",\"user_code\":" + picojson::value(userCode).serialize();
        MockCall(true, "/account/approve", body + "}");
    }
    // Cached credentials of a password grant, as an earlier login leaves them.
    void CacheCredentials() {
        TokenInfo tokens = Login();
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
        UpdateLoginCredentialsInLock(tokens.refreshToken.c_str(), kPasswordClientId, true);
    }
};

// --- every way in, with and without device verification ---

enum class Way { DeviceCode, Password, PasswordOtp, Automatic };

struct WayCase {
    const char* name;
    Way way;
    bool verify;
};

class LoginWays : public LoginTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(LoginWays, ReachTheVerdictAndTheLinkWithEveryStatusToldOnce) {
    const WayCase c = GetParam();
    if (c.verify) Idp("{\"register_verify\":true,\"verify_pending\":2}");
    if (c.way == Way::DeviceCode) Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    if (c.way == Way::Automatic) CacheCredentials();
    const std::string cachedToken = Str(Norvo_GetLoginRefreshToken());

    ASSERT_TRUE(Norvo_StartLoginSequence()) << Lines::Dump();
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    if (c.way == Way::DeviceCode) {
        const std::string code = Str(Norvo_GetMailLoginUserCode());
        EXPECT_NE(code, "<null>");
        EXPECT_NE(Str(Norvo_GetMailLoginURI()).find("activate?user_code="), std::string::npos);
        Approve(code);
    } else {
        EXPECT_EQ(Norvo_GetMailLoginURI(), nullptr);
        EXPECT_EQ(Norvo_GetMailLoginUserCode(), nullptr);
        EXPECT_EQ(Norvo_GetLoginAccessToken(), nullptr);
        if (c.way == Way::Automatic) {
            EXPECT_TRUE(Norvo_CanStartAutoLogin());
            ASSERT_TRUE(Norvo_StartAutoLogin()) << Lines::Dump();
        } else {
            EXPECT_TRUE(Norvo_CanStartPasswordLogin());
            ASSERT_TRUE(Norvo_StartPasswordLogin(c.way == Way::PasswordOtp ? kOtpMail : kMail, kPassword));
            if (c.way == Way::PasswordOtp) {
                ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 2; })) << Lines::Dump();
                ASSERT_TRUE(Norvo_SetPasswordLoginOTP(kOtp));
            }
        }
    }
    ASSERT_TRUE(WaitStatus(5)) << Lines::Dump();
    const std::vector<std::string> access = Issued("access_token");
    ASSERT_FALSE(access.empty());
    EXPECT_EQ(Str(Norvo_GetLoginAccessToken()), access.back());
    const int seconds = Norvo_GetLoginAccessTokenExpireSeconds();
    EXPECT_GT(seconds, 3500);
    EXPECT_LE(seconds, 3600);
    EXPECT_EQ(Norvo_GetMailLoginUserCode(), nullptr);
    ASSERT_TRUE(Norvo_NotifyLoginAppResult(0));
    ASSERT_TRUE(WaitStatus(7)) << Lines::Dump();
    Norvo_FinishLoginSequence();

    std::vector<int> expected = {1, 2, 3};
    if (c.verify) expected.push_back(4);
    expected.insert(expected.end(), {5, 6, 7});
    EXPECT_EQ(LoginCalls(), expected);
    if (c.way == Way::Password) {
        EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, 4}));
    }
    if (c.way == Way::PasswordOtp) {
        EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, 2, 3, 4}));
    }
    if (c.way == Way::Automatic) {
        EXPECT_EQ(AutoCalls(), (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(Norvo_GetLastMailLoginResult(), c.way == Way::DeviceCode ? 1 : 2);
    EXPECT_EQ(Norvo_GetLoginAccessToken(), nullptr);
    EXPECT_EQ(Norvo_GetLoginAccessTokenExpireSeconds(), -1);
    EXPECT_STREQ(GetDruxAccountID(), kCrmId);
    const std::vector<std::string> refresh = Issued("refresh_token");
    EXPECT_EQ(Str(Norvo_GetLoginRefreshToken()), refresh.back());
    EXPECT_NE(Str(Norvo_GetLoginRefreshToken()), cachedToken);
    EXPECT_STREQ(Norvo_GetLoginTokenClientID(),
                 c.way == Way::DeviceCode ? kDeviceClientId : kPasswordClientId);
    // The device ID registered is the SHA-512 of the source, never the source.
    const std::string idp = MockCall(false, "/account/idp");
    EXPECT_EQ(idp.find(kDeviceSource), std::string::npos);
    EXPECT_EQ(CountApi(7), c.verify ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, LoginWays,
                         ::testing::Values(WayCase{"DeviceCode", Way::DeviceCode, false},
                                           WayCase{"DeviceCodeVerified", Way::DeviceCode, true},
                                           WayCase{"Password", Way::Password, false},
                                           WayCase{"PasswordVerified", Way::Password, true},
                                           WayCase{"PasswordOtp", Way::PasswordOtp, false},
                                           WayCase{"PasswordOtpVerified", Way::PasswordOtp, true},
                                           WayCase{"Automatic", Way::Automatic, false},
                                           WayCase{"AutomaticVerified", Way::Automatic, true}),
                         [](const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// --- cancels and the host's NotUse in each wait ---

enum class Stage { AuthWait, DeviceVerifyWait, AppWait };
struct StageCase {
    const char* name;
    Stage stage;
    bool notUse;
};
class LoginStages : public LoginTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(LoginStages, EndWithTheirStatusAndTheCachesReset) {
    const StageCase c = GetParam();
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    Idp("{\"register_verify\":true,\"verify_pending\":100000}");
    if (c.stage == Stage::AppWait) Idp("{\"register_verify\":false}");
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    int waitStatus = 2;
    if (c.stage != Stage::AuthWait) {
        Approve();
        waitStatus = c.stage == Stage::AppWait ? 5 : 4;
        ASSERT_TRUE(WaitStatus(waitStatus)) << Lines::Dump();
    }
    if (c.notUse) {
        ASSERT_TRUE(Norvo_NotifyLoginAppResult(1));
        ASSERT_TRUE(WaitStatus(8)) << Lines::Dump();
    } else {
        FinishLoginSequence();
        EXPECT_EQ(Norvo_GetLoginStatus(), 9);
    }
    FinishLoginSequence();
    const std::vector<int> calls = LoginCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), c.notUse ? 8 : 9);
    if (c.notUse) {
        EXPECT_EQ(calls[calls.size() - 2], 6);
    }
    EXPECT_EQ(Norvo_GetLastMailLoginResult(), c.stage == Stage::AuthWait ? 2 : 1);
    EXPECT_EQ(Norvo_GetMailLoginURI(), nullptr);
    EXPECT_EQ(Norvo_GetMailLoginUserCode(), nullptr);
    EXPECT_EQ(GetAccountData().accessToken.value, "");
    EXPECT_EQ(GetAccountData().accessToken.buffer[0], '\0');
    EXPECT_EQ(GetAccountState().AccessTokenExpiry, INT64_MIN);
    // A new login may start at once.
    EXPECT_TRUE(Norvo_CanStartLoginSequence(0));
}

INSTANTIATE_TEST_SUITE_P(Stages, LoginStages,
                         ::testing::Values(StageCase{"CancelInAuthWait", Stage::AuthWait, false},
                                           StageCase{"CancelInDeviceVerifyWait", Stage::DeviceVerifyWait, false},
                                           StageCase{"CancelInAppWait", Stage::AppWait, false},
                                           StageCase{"NotUseInAuthWait", Stage::AuthWait, true},
                                           StageCase{"NotUseInDeviceVerifyWait", Stage::DeviceVerifyWait, true},
                                           StageCase{"NotUseInAppWait", Stage::AppWait, true}),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.name; });

TEST_F(LoginTest, ACancelledPasswordLoginIsToldBeforeTheCancelReturnsAndALateCancelSparesTheNext) {
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, "wrong password"));
    ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 6; })) << Lines::Dump();
    EXPECT_EQ(Norvo_GetLoginStatus(), 2);  // the login itself keeps waiting

    QueueForms(AccountApi::Token, "[{\"stall_ms\":1500}]");
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    EXPECT_FALSE(Norvo_StartAutoLogin());
    EXPECT_TRUE(Lines::Has("Other sequence is already running.\n"));
    EXPECT_FALSE(Norvo_StartPasswordLogin(kMail, kPassword));
    EXPECT_TRUE(Lines::Has("CanStartLoginSubSeqInLock: Sequence is already running.\n"));
    Sleep(100);
    Norvo_CancelPasswordLogin();
    EXPECT_EQ(Norvo_GetPasswordLoginStatus(), 5);
    EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, 6, 1, 5}));
    Norvo_CancelPasswordLogin();
    EXPECT_TRUE(Lines::Has("Sequence is not running.\n"));

    GetAccountData().subSeqCancelEvent->Signal();  // a cancel that came after its request had ended
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    ASSERT_TRUE(WaitStatus(5)) << Lines::Dump();
    EXPECT_EQ(PasswordCalls().back(), 4);
    refusalsExpected = true;
}

TEST_F(LoginTest, ThreeRefusedOneTimePasswordsEndThePasswordLogin) {
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    EXPECT_FALSE(Norvo_SetPasswordLoginOTP("000000"));
    EXPECT_TRUE(Lines::Has("Password login is not running.\n"));
    ASSERT_TRUE(Norvo_StartPasswordLogin(kOtpMail, kPassword));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 2; })) << Lines::Dump();
        ASSERT_TRUE(Norvo_SetPasswordLoginOTP("000000"));
    }
    ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 6; })) << Lines::Dump();
    EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, 2, 3, 2, 3, 2, 3, 6}));
    EXPECT_EQ(Lines::Count("OTP auth failed. Retrying...\n"), 2u);
    EXPECT_EQ(Norvo_GetLoginStatus(), 2);  // the login itself keeps waiting
}

// --- device-code renewal ---

TEST_F(LoginTest, ACodeRenewedBeforeItExpiresIsToldOnceAndTheOldCodeStillCounts) {
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    Idp("{\"device_expires_in\":3}");
    GetAccountTiming().mailCodeRenewMarginMs = 2000;
    GetAccountTiming().serverIntervalCapMs = 1000;
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    const std::string first = Str(Norvo_GetMailLoginUserCode());
    const std::string firstUri = Str(Norvo_GetMailLoginURI());
    Idp("{\"device_expires_in\":900}");
    ASSERT_TRUE(WaitFor([] { return Refreshes() == 1; })) << Lines::Dump();
    EXPECT_NE(Str(Norvo_GetMailLoginUserCode()), first);
    EXPECT_NE(Str(Norvo_GetMailLoginURI()), firstUri);
    EXPECT_EQ(CountApi(9), 2);
    Sleep(300);  // the polls right after the renewal are done
    // The player typed the old code just before it was replaced, and in the
    // same pass the new code's poll meets a passing error.
    QueueForms(AccountApi::Token, "[{\"status\":503,\"body\":\"busy\"}]");
    Approve(first);
    ASSERT_TRUE(WaitStatus(5)) << Lines::Dump();
    EXPECT_EQ(Refreshes(), 1);
    EXPECT_EQ(Norvo_GetLastMailLoginResult(), 1);
    EXPECT_EQ(CountApi(9), 2);
}

// A renewal after a failed one in the same pass: the old code is given up
// by the service, and the code that replaces it is the one the player sees.
struct RenewalCase {
    const char* name;
    const char* oldCodeAnswer;  // the token endpoint's answer for the old code
};
class CodeRenewals : public LoginTest, public ::testing::WithParamInterface<RenewalCase> {};

TEST_P(CodeRenewals, AfterAFailedRenewalTheNewCodeIsToldOnceAndPolledUntilApproved) {
    const RenewalCase c = GetParam();
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    // The first code is due for renewal at once; its successor is not.
    GetAccountTiming().mailCodeRenewMarginMs = 1000 * 1000;
    Idp("{\"device_expires_in\":3600}");
    constexpr const char* kOldCode = "OLDC-ODE1";
    QueueForms(AccountApi::MailLoginInfo,
               std::string("[{\"json\":{\"device_code\":\"@issue:device_code\",\"user_code\":\"") + kOldCode +
                   "\",\"verification_uri_complete\":\"https://link.norvo.test/activate?user_code=" + kOldCode +
                   "\",\"expires_in\":900,\"interval\":1}},{\"status\":503,\"body\":\"busy\"}]");
    // The renewal's failure comes first, then the service gives up the old code.
    QueueForms(AccountApi::Token, c.oldCodeAnswer);
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();

    ASSERT_TRUE(WaitFor([] { return Refreshes() >= 1; }, 3000)) << Lines::Dump();
    const std::string second = Str(Norvo_GetMailLoginUserCode());
    EXPECT_NE(second, kOldCode);
    EXPECT_NE(second, "<null>");
    Sleep(300);  // several passes
    EXPECT_EQ(Refreshes(), 1) << Lines::Dump();
    EXPECT_EQ(Str(Norvo_GetMailLoginUserCode()), second);
    EXPECT_TRUE(Lines::Has("CallMailLoginInfoApi() returns 7.\n"));
    Approve(second);
    ASSERT_TRUE(WaitStatus(5, 3000)) << Lines::Dump();
    EXPECT_EQ(Refreshes(), 1);
    EXPECT_EQ(CountApi(9), 3);  // the first code, the failed renewal, the code that replaced the old one
    EXPECT_EQ(Norvo_GetLastMailLoginResult(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    OldCodeGivenUp, CodeRenewals,
    ::testing::Values(
        RenewalCase{"Expired",
                    "[{\"status\":403,\"json\":{\"error\":\"@cfg:da_error_device_code_expired\","
                    "\"error_description\":\"expired\"}}]"},
        RenewalCase{"Refused", "[{\"status\":403,\"json\":{\"error\":\"@cfg:da_error_token_refused\"}}]"}),
    [](const ::testing::TestParamInfo<RenewalCase>& info) { return info.param.name; });

// --- a password login the service named no client for ---

struct NoClientCase {
    const char* name;
    bool mailLogin;
    bool cancelAtOnce;  // else after the password login has ended
};
class PasswordLoginWithoutClient : public LoginTest, public ::testing::WithParamInterface<NoClientCase> {};

TEST_P(PasswordLoginWithoutClient, EndsWithAFailureAndItsCancelAndTheFinishReturn) {
    const NoClientCase c = GetParam();
    if (c.mailLogin) Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    QueueForms(AccountApi::AuthInfo, std::string("[{\"json\":{\"device_client_id\":\"") + kDeviceClientId +
                                         "\",\"password_client_id\":\"\",\"interval\":5}}]");
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    if (!c.cancelAtOnce) {
        ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 8; }, 3000)) << Lines::Dump();
    }
    // The cancel runs beside the test so that one that never returns fails it.
    std::atomic<bool> returned{false};
    std::thread canceller([&returned] {
        Norvo_CancelPasswordLogin();
        returned = true;
    });
    const bool inTime = WaitFor([&returned] { return returned.load(); }, 3000);
    if (!inTime) GetAccountData().subSeqDoneEvent->Signal();  // lets the test end
    canceller.join();
    EXPECT_TRUE(inTime);
    const int status = Norvo_GetPasswordLoginStatus();
    EXPECT_TRUE(c.cancelAtOnce ? (status == 5 || status == 8) : status == 8) << status;
    EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, status}));
    EXPECT_TRUE(Lines::Has("ERROR: PerformPasswordLogin: Argument is empty.\n"));
    EXPECT_EQ(Norvo_GetLoginStatus(), 2);  // the login itself keeps waiting
    EXPECT_TRUE(Norvo_CanStartPasswordLogin());

    const auto t0 = Clock::now();
    Norvo_FinishLoginSequence();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    EXPECT_EQ(Norvo_GetLoginStatus(), 9);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordLoginWithoutClient,
                         ::testing::Values(NoClientCase{"MailLoginOffCancelAtOnce", false, true},
                                           NoClientCase{"MailLoginOffCancelAfterTheEnd", false, false},
                                           NoClientCase{"MailLoginOnCancelAtOnce", true, true},
                                           NoClientCase{"MailLoginOnCancelAfterTheEnd", true, false}),
                         [](const ::testing::TestParamInfo<NoClientCase>& info) { return info.param.name; });

// --- a cancel while the login thread is inside a mail poll ---

TEST_F(LoginTest, ACancelDuringAHeldMailPollReturnsWithinItsWaitAndTheEndIsToldLater) {
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    // The next poll gets no answer for a while; the password request can
    // only run after it.
    QueueForms(AccountApi::Token, "[{\"stall_ms\":4000}]");
    const int polls = CountApi(10);
    ASSERT_TRUE(WaitFor([polls] { return CountApi(10) > polls; }, 3000)) << Lines::Dump();
    Sleep(100);
    GetAccountTiming().subSeqCancelWaitMs = 300;
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    // The cancel runs beside the test so that its duration can be sampled.
    std::atomic<bool> returned{false};
    std::thread canceller([&returned] {
        Norvo_CancelPasswordLogin();
        returned = true;
    });
    const bool inTime = WaitFor([&returned] { return returned.load(); }, 2000);
    canceller.join();
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(Lines::Has("WARNING: CancelLoginSubSeq: Sequence has not ended yet.\n")) << Lines::Dump();
    // The end comes once the poll is over, with its status and its callback.
    ASSERT_TRUE(WaitFor([] { return PasswordCalls().size() >= 2; }, 8000)) << Lines::Dump();
    EXPECT_EQ(PasswordCalls(), (std::vector<int>{1, 5}));
    EXPECT_EQ(Norvo_GetPasswordLoginStatus(), 5);
    EXPECT_EQ(Norvo_GetLoginStatus(), 2);
    EXPECT_TRUE(Norvo_CanStartPasswordLogin());
    refusalsExpected = true;
}

// --- faults that must not come back ---

TEST_F(LoginTest, ServerIntervalsOfZeroDoNotFloodTheTokenEndpoint) {
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    Idp("{\"device_interval\":0}");
    GetAccountTiming().loginPollFloorMs = 200;
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    Sleep(1000);
    FinishLoginSequence();
    EXPECT_LE(CountApi(10), 6) << Lines::Dump();
    EXPECT_GE(CountApi(10), 3);
}

TEST_F(LoginTest, APassingErrorKeepsTheCodeAndAFailedEarlyRenewalStillPolls) {
    Norvo_SetMailLoginRefreshCallback(&OnRefresh);
    Idp("{\"device_expires_in\":4}");
    GetAccountTiming().mailCodeRenewMarginMs = 3000;
    GetAccountTiming().serverIntervalCapMs = 200;
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    const std::string code = Str(Norvo_GetMailLoginUserCode());
    // One poll meets a proxy's error page, and every renewal fails.
    QueueForms(AccountApi::Token, "[{\"status\":502,\"body\":\"<html>proxy</html>\"}]");
    std::string busy = "[";
    for (int i = 0; i < 40; ++i) busy += std::string(i ? "," : "") + "{\"status\":503,\"body\":\"busy\"}";
    QueueForms(AccountApi::MailLoginInfo, busy + "]");
    ASSERT_TRUE(WaitFor([] { return Lines::Has("CallMailLoginInfoApi() returns 7."); }, 4000)) << Lines::Dump();
    Approve(code);
    ASSERT_TRUE(WaitStatus(5, 3000)) << Lines::Dump();
    EXPECT_EQ(Refreshes(), 0);
    EXPECT_EQ(Str(Norvo_GetMailLoginUserCode()), "<null>");  // AuthWait is over
}

struct KeepCase {
    const char* name;
    const char* form;  // the refresh grant's answer; empty: the retired token
    int autoStatus;
    bool kept;
};
class AutoLoginCredentials : public LoginTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(AutoLoginCredentials, AreDroppedOnlyWhenTheServiceRefusesThem) {
    const KeepCase c = GetParam();
    CacheCredentials();
    ASSERT_TRUE(Norvo_SaveLoginCredentials());
    const std::string token = Str(Norvo_GetLoginRefreshToken());
    if (*c.form) {
        QueueForms(AccountApi::Token, c.form);
    } else {
        // Retire the token by refreshing it once outside the login.
        TokenInfo tokens;
        tokens.refreshToken = token;
        ASSERT_EQ(CallAccessTokenRefreshApi(&cancel, &request, kPasswordClientId, tokens), ApiResult::Success);
    }
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    ASSERT_TRUE(Norvo_StartAutoLogin());
    ASSERT_TRUE(WaitFor([&] { return Norvo_GetAutoLoginStatus() == c.autoStatus; })) << Lines::Dump();
    EXPECT_EQ(Str(Norvo_GetLoginRefreshToken()), c.kept ? token : "<null>");
    FinishLoginSequence();
    std::string loaded, client;
    bool notSaved = false;
    EXPECT_EQ(LoadLoginCredentialsImpl(loaded, client, &notSaved), c.kept);
    if (c.kept) {
        EXPECT_EQ(loaded, token);
    }
    refusalsExpected = true;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AutoLoginCredentials,
    ::testing::Values(KeepCase{"ServerError", "[{\"status\":500,\"json\":{\"error\":\"boom\"}}]", 8, true},
                      KeepCase{"ProxyPage", "[{\"status\":200,\"body\":\"<html>\"}]", 9, true},
                      KeepCase{"Refused", "", 4, false}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return info.param.name; });

TEST_F(LoginTest, ACancelledAutomaticLoginKeepsTheSavedCredentials) {
    CacheCredentials();
    ASSERT_TRUE(Norvo_SaveLoginCredentials());
    QueueForms(AccountApi::Token, "[{\"stall_ms\":3000}]");
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    ASSERT_TRUE(Norvo_StartAutoLogin());
    Sleep(200);
    Norvo_CancelAutoLogin();
    EXPECT_EQ(Norvo_GetAutoLoginStatus(), 3);
    EXPECT_NE(Norvo_GetLoginRefreshToken(), nullptr);
    FinishLoginSequence();
    std::string loaded, client;
    EXPECT_TRUE(LoadLoginCredentialsImpl(loaded, client, nullptr));
    refusalsExpected = true;
}

TEST_F(LoginTest, CredentialsSaveLoadAndADamagedEntryIsDeleted) {
    EXPECT_FALSE(Norvo_SaveLoginCredentials());
    EXPECT_TRUE(Lines::Has("operator (): Login credentials are unavailable.\n"));
    EXPECT_FALSE(Norvo_LoadLoginCredentials());
    EXPECT_TRUE(Lines::Has("LoadLoginCredentials: Login credentials are not saved.\n"));
    CacheCredentials();
    const std::string token = Str(Norvo_GetLoginRefreshToken());
    ASSERT_TRUE(Norvo_SaveLoginCredentials());
    ShutdownDruxAccount();
    ASSERT_TRUE(InitializeDruxAccount());
    EXPECT_EQ(Norvo_GetLoginRefreshToken(), nullptr);
    ASSERT_TRUE(Norvo_LoadLoginCredentials());
    EXPECT_EQ(Str(Norvo_GetLoginRefreshToken()), token);
    EXPECT_STREQ(Norvo_GetLoginTokenClientID(), kPasswordClientId);
    const uint8_t junk[80] = {10};
    ASSERT_TRUE(SaveToCredentialManager(MakeLoginCredentialsTargetName(), junk, sizeof(junk)));
    EXPECT_FALSE(Norvo_LoadLoginCredentials());
    EXPECT_TRUE(Lines::Has("LoadLoginCredentialsImpl() failed. Login credentials are deleted.\n"));
    std::vector<uint8_t> blob;
    bool notFound = false;
    EXPECT_FALSE(LoadFromCredentialManager(MakeLoginCredentialsTargetName(), blob, &notFound));
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(Norvo_DeleteSavedLoginCredentials());
}

// --- callbacks that call back in, on the login thread ---

TEST_F(LoginTest, CallbacksOnTheLoginThreadMayFinishCancelOrShutDown) {
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    // A cancel from a callback on the login thread returns at once; the
    // thread ends the sub-sequence in its next pass.
    std::atomic<int> returned{0};
    gOnPassword = [&returned](int s) {
        if (s == 2 && IsOnLoginThread()) {
            Norvo_CancelPasswordLogin();
            ++returned;
        }
    };
    ASSERT_TRUE(Norvo_StartPasswordLogin(kOtpMail, kPassword));
    ASSERT_TRUE(WaitFor([] { return Norvo_GetPasswordLoginStatus() == 5; })) << Lines::Dump();
    EXPECT_EQ(returned.load(), 1);

    // A shutdown there is refused; a finish there cancels without joining.
    gOnPassword = [&returned](int s) {
        if (s != 4 || !IsOnLoginThread()) return;
        NorvoUpload::ShutdownLogging();
        Norvo_FinishLoginSequence();
        ++returned;
    };
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    ASSERT_TRUE(WaitStatus(9)) << Lines::Dump();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_TRUE(Lines::Has("ShutdownLogging: Cannot call on DALoginThread.\n"));
    EXPECT_NE(GetAccountData().lock, nullptr);
    EXPECT_NE(GetAccountData().loginThread, nullptr);  // joined by the host's finish only
    Norvo_FinishLoginSequence();
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    EXPECT_EQ(LoginCalls().back(), 9);
}

TEST_F(LoginTest, AShutdownFromACallbackOnTheHostThreadEndsTheDrainCleanly) {
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2));
    std::atomic<bool> shutDown{false};
    gOnPassword = [&shutDown](int s) {
        if (s == 1 && !IsOnLoginThread()) {
            NorvoUpload::ShutdownLogging();
            shutDown = true;
        }
    };
    ASSERT_TRUE(Norvo_StartPasswordLogin(kMail, kPassword));
    EXPECT_TRUE(shutDown.load());
    EXPECT_EQ(GetAccountData().lock, nullptr);
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    EXPECT_FALSE(GetAccountState().CallbackDrainActive.load());
    ASSERT_TRUE(https::Initialize());
    NorvoUpload::UploadInitialized = true;
}

// --- a finish inside the finish's own join ---

std::mutex gReentryLock;
std::vector<std::string> gReentryLines;
std::atomic<int> gInnerFinishes{0};
bool FinishOnTheJoinsLine(int32_t, const char* line) {
    const std::string text = line ? line : "";
    {
        std::lock_guard<std::mutex> g(gReentryLock);
        gReentryLines.push_back(text);
    }
    if (text.find("SetPasswordLoginOTP: Argument is empty.") != std::string::npos) {
        ++gInnerFinishes;
        Norvo_FinishLoginSequence();
    }
    return true;
}

TEST_F(LoginTest, AFinishFromALogLineInsideItsJoinLeavesTheThreadToTheOuterJoin) {
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    {
        std::lock_guard<std::mutex> g(gReentryLock);
        gReentryLines.clear();
    }
    gInnerFinishes = 0;
    gJoins = 0;
    // The game's join calls an export that logs, and its log callback
    // finishes the login again.
    SetInsideJoin([] { Norvo_SetPasswordLoginOTP(""); });
    NorvoLog::SetLogCallback(&FinishOnTheJoinsLine);
    Norvo_FinishLoginSequence();
    Lines::Install();
    EXPECT_EQ(gInnerFinishes.load(), 1);
    EXPECT_EQ(gJoins.load(), 1);  // the inner finish did not join under the outer one
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    EXPECT_EQ(GetAccountData().loginWakeEvent, nullptr);
    EXPECT_EQ(Norvo_GetLoginStatus(), 9);
    std::lock_guard<std::mutex> g(gReentryLock);
    for (const std::string& line : gReentryLines) {
        EXPECT_EQ(line.find("Join:"), std::string::npos) << line;
    }
}

// --- a finish inside the join of a start that failed ---

struct LoginStartJoinCase {
    const char* name;
    bool throughALogLine;  // else the game's join function itself finishes
};
class FinishInsideAFailedLoginStartsJoin : public LoginTest,
                                           public ::testing::WithParamInterface<LoginStartJoinCase> {};

TEST_P(FinishInsideAFailedLoginStartsJoin, OnlySignalsAndTheStartJoinsAndReleasesOnce) {
    const LoginStartJoinCase c = GetParam();
    {
        std::lock_guard<std::mutex> g(gReentryLock);
        gReentryLines.clear();
    }
    gInnerFinishes = 0;
    gJoins = 0;
    if (c.throughALogLine) {
        SetInsideJoin([] { Norvo_SetPasswordLoginOTP(""); });
    } else {
        SetInsideJoin([] {
            ++gInnerFinishes;
            Norvo_FinishLoginSequence();
        });
    }
    if (c.throughALogLine) NorvoLog::SetLogCallback(&FinishOnTheJoinsLine);
    // The thread signals its start too late: the start gives up and joins.
    GetAccountTiming().loginStartHandshakeMs = 100;
    gStartDelayMs = 400;
    EXPECT_FALSE(Norvo_StartLoginSequence());
    gStartDelayMs = 0;
    Lines::Install();
    EXPECT_EQ(gInnerFinishes.load(), 1);
    EXPECT_EQ(gJoins.load(), 1);  // the inner finish did not join under the start
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    EXPECT_EQ(GetAccountData().loginWakeEvent, nullptr);
    EXPECT_EQ(GetAccountData().subSeqDoneEvent, nullptr);
    {
        std::lock_guard<std::mutex> g(gReentryLock);
        for (const std::string& line : gReentryLines) {
            EXPECT_EQ(line.find("Join:"), std::string::npos) << line;
        }
    }
    // Nothing is left behind: the next start runs.
    GetAccountTiming().loginStartHandshakeMs = 3000;
    ASSERT_TRUE(Norvo_StartLoginSequence()) << Lines::Dump();
    EXPECT_TRUE(WaitStatus(2)) << Lines::Dump();
}

INSTANTIATE_TEST_SUITE_P(Callers, FinishInsideAFailedLoginStartsJoin,
                         ::testing::Values(LoginStartJoinCase{"TheGamesJoin", false},
                                           LoginStartJoinCase{"ALogLine", true}),
                         [](const ::testing::TestParamInfo<LoginStartJoinCase>& info) { return info.param.name; });

// --- starts ---

TEST_F(LoginTest, AStartFailsCleanlyWithoutItsEventsOrItsHandshake) {
    for (int failing = 1; failing <= 5; ++failing) {
        SetLoginEventFaultForTest(failing);
        EXPECT_FALSE(Norvo_StartLoginSequence());
        EXPECT_EQ(GetAccountData().loginThread, nullptr);
        EXPECT_EQ(GetAccountData().loginWakeEvent, nullptr);
        EXPECT_EQ(Norvo_GetLoginStatus(), 0);
    }
    SetLoginEventFaultForTest(0);
    EXPECT_EQ(Lines::Count("Cannot create LoginDruxAccountThread thread.\n"), 5u);

    EXPECT_TRUE(LoginCalls().empty());  // a start without its thread told nothing

    GetAccountTiming().loginStartHandshakeMs = 100;
    gStartDelayMs = 400;
    EXPECT_FALSE(Norvo_StartLoginSequence());
    // The late thread ran, saw the cancel and said so: the game's read agrees.
    EXPECT_EQ(LoginCalls(), (std::vector<int>{1, 9}));
    EXPECT_EQ(Norvo_GetLoginStatus(), 9);
    EXPECT_EQ(GetAccountData().loginThread, nullptr);
    gStartDelayMs = 0;
    GetAccountTiming().loginStartHandshakeMs = 3000;
    EXPECT_TRUE(Norvo_StartLoginSequence());
    EXPECT_FALSE(Norvo_StartLoginSequence());
    EXPECT_TRUE(Lines::Has("Login sequence is already started.\n"));
}

TEST_F(LoginTest, ANotUseForALoginThatNeverStartedIsNotInherited) {
    {
        LoginSequence seq;
        ASSERT_TRUE(seq.Prepare());
        ASSERT_TRUE(Norvo_NotifyLoginAppResult(1));
        EXPECT_FALSE(Norvo_NotifyLoginAppResult(1));
        EXPECT_TRUE(Lines::Has("Result is already set.\n"));
        seq.Finish();
    }
    ASSERT_TRUE(Norvo_StartLoginSequence());
    ASSERT_TRUE(WaitStatus(2)) << Lines::Dump();
    FinishLoginSequence();

    // Given while prepared, it is for the start the sequence makes.
    LoginSequence seq;
    ASSERT_TRUE(seq.Prepare());
    EXPECT_FALSE(Norvo_NotifyLoginAppResult(0));
    EXPECT_TRUE(Lines::Has("NotifyLoginAppResult: StartLoginSequence() is not succeeded.\n"));
    ASSERT_TRUE(Norvo_NotifyLoginAppResult(1));
    seq.Start();
    ASSERT_TRUE(WaitStatus(8)) << Lines::Dump();
    seq.Update(nullptr, nullptr);
    EXPECT_EQ(seq.result, AuthSeqSucceeded);
}

}  // namespace
}  // namespace account_test

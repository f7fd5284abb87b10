// The logout thread against the mock account service: a logout that the
// service confirms, every step's failure with its status and what it leaves
// of the credentials, a finish during each request, the refusals of the
// start, and status callbacks that finish or shut down on the thread itself.
#include <windows.h>

#include <algorithm>
#include <atomic>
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
#include "account/credentials.h"
#include "account/login.h"
#include "account/logout.h"
#include "account_support.h"
#include "core/host_threads.h"
#include "core/log.h"
#include "include/norvo_account.h"
#include "upload/lifecycle.h"
#include "upload/upload_state.h"

namespace account_test {
namespace {

using namespace NorvoAccount;


std::mutex gToldLock;
std::vector<int> gTold;
std::function<void(int)> gOnLogout;

void OnLogout(int32_t status) {
    {
        std::lock_guard<std::mutex> g(gToldLock);
        gTold.push_back(status);
    }
    if (gOnLogout) gOnLogout(status);
}
std::vector<int> Told() {
    std::lock_guard<std::mutex> g(gToldLock);
    return gTold;
}

bool WaitFor(const std::function<bool()>& done, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}

std::string Str(const char* text) { return text ? text : "<null>"; }

size_t gVerdictsBefore = 0;

// The account endpoints each request of the logout reaches, in order.
std::vector<int> ApisCalled() {
    std::vector<int> out;
    const picojson::array verdicts = Verdicts();
    for (size_t i = gVerdictsBefore; i < verdicts.size(); ++i) {
        const picojson::value& v = verdicts[i];
        const picojson::object& o = v.get<picojson::object>();
        auto it = o.find("api");
        if (it != o.end() && it->second.is<double>()) out.push_back(static_cast<int>(it->second.get<double>()));
    }
    return out;
}

bool SavedEntryExists() {
    std::string token, client;
    bool notSaved = false;
    const bool loaded = LoadLoginCredentialsImpl(token, client, &notSaved);
    SecureClear(token);
    SecureClear(client);
    return loaded && !notSaved;
}

constexpr int kJwt = 2, kAuthInfo = 5, kLogout = 8, kToken = 10;
constexpr const char* kClient = "norvo-password-client";

class LogoutTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        NorvoCore::SetHostThreadFunctions(CreateHostThread, JoinHostThread, DeleteHostThread);
        {
            std::lock_guard<std::mutex> g(gToldLock);
            gTold.clear();
        }
        gOnLogout = nullptr;
        gStartDelayMs = 0;
        SetInsideJoin(nullptr);
        gVerdictsBefore = 0;
        ASSERT_TRUE(InitializeDruxAccount());
        GetAccountTiming().transportRetryMs = 20;
        Norvo_SetLogoutStatusCallback(&OnLogout);
        DeleteSavedLoginCredentialsImpl();
    }
    void TearDown() override {
        gOnLogout = nullptr;
        FinishLogoutSequence();
        ShutdownDruxAccount();
        DeleteSavedLoginCredentialsImpl();
        Norvo_SetLogoutStatusCallback(nullptr);
        GetAccountState().LogoutStatus = 0;
        AccountTest::TearDown();
    }

    // The credentials a login leaves, cached and saved; returns the refresh token.
    std::string CacheAndSaveCredentials() {
        TokenInfo tokens = Login();
        {
            NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
            UpdateLoginCredentialsInLock(tokens.refreshToken.c_str(), kClient, true);
        }
        EXPECT_TRUE(SaveLoginCredentialsImpl(tokens.refreshToken.c_str(), kClient));
        // Only the logout's own requests count from here.
        gVerdictsBefore = Verdicts().size();
        return tokens.refreshToken;
    }
    static bool WaitStatus(int status) {
        return WaitFor([status] { return Norvo_GetLogoutStatus() == status; });
    }
    // Waits for the thread's end and joins it.
    static int Finished() {
        WaitFor([] { int s = Norvo_GetLogoutStatus(); return s >= 2; });
        Norvo_FinishLogoutSequence();
        return Norvo_GetLogoutStatus();
    }
};

TEST_F(LogoutTest, ASuccessfulLogoutForgetsTheCredentialsAndTellsOneFinalValue) {
    CacheAndSaveCredentials();
    EXPECT_TRUE(Norvo_CanStartLogoutSequence());
    ASSERT_TRUE(Norvo_StartLogoutSequence()) << Lines::Dump();
    EXPECT_FALSE(Norvo_CanStartLogoutSequence());
    EXPECT_FALSE(Norvo_StartLogoutSequence());
    EXPECT_TRUE(Lines::Has("WARNING: CanStartLogoutSequenceImpl: Logout sequence is already started.\n"));
    EXPECT_FALSE(Norvo_StartLoginSequence());
    EXPECT_TRUE(Lines::Has("Logout sequence is in progress.\n"));
    EXPECT_EQ(Finished(), 2) << Lines::Dump();
    EXPECT_EQ(Told(), (std::vector<int>{1, 2}));
    EXPECT_EQ(ApisCalled(), (std::vector<int>{kJwt, kAuthInfo, kToken, kLogout}));
    EXPECT_TRUE(Lines::Has("LogoutDruxAccountThread: Logout sequence is succeeded.\n"));
    EXPECT_EQ(Norvo_GetLoginRefreshToken(), nullptr);
    EXPECT_EQ(Norvo_GetLoginTokenClientID(), nullptr);
    EXPECT_FALSE(SavedEntryExists());
    // The value stays; nothing is left to log out with.
    Norvo_FinishLogoutSequence();
    EXPECT_EQ(Norvo_GetLogoutStatus(), 2);
    EXPECT_FALSE(Norvo_CanStartLogoutSequence());
    EXPECT_FALSE(Norvo_StartLogoutSequence());
    EXPECT_TRUE(Lines::Has("ERROR: CanStartLogoutSequenceImpl: Login credentials are unavailable.\n"));
    EXPECT_EQ(Norvo_GetLogoutStatus(), 2);
}

// --- each step's failure ---

enum class Left { Untouched, Dropped, NewToken };
struct StepCase {
    const char* name;
    int api;
    const char* forms;
    int status;
    std::vector<int> apis;
    Left left;
    const char* line;
};
class LogoutSteps : public LogoutTest, public ::testing::WithParamInterface<StepCase> {};

const char* kDrops = R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])";

TEST_P(LogoutSteps, EndWithTheirStatusAndLeaveTheCredentialsAsTheRefreshLeftThem) {
    const StepCase c = GetParam();
    const std::string token = CacheAndSaveCredentials();
    QueueForms(static_cast<AccountApi>(c.api), c.forms);
    ASSERT_TRUE(Norvo_StartLogoutSequence()) << Lines::Dump();
    EXPECT_EQ(Finished(), c.status) << Lines::Dump();
    EXPECT_EQ(Told(), (std::vector<int>{1, c.status}));
    std::vector<int> apis = ApisCalled();
    // A dropped request is sent again; its endpoint counts once here.
    apis.erase(std::unique(apis.begin(), apis.end()), apis.end());
    EXPECT_EQ(apis, c.apis);
    EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    switch (c.left) {
        case Left::Untouched:
            EXPECT_EQ(Str(Norvo_GetLoginRefreshToken()), token);
            EXPECT_STREQ(Norvo_GetLoginTokenClientID(), kClient);
            EXPECT_TRUE(SavedEntryExists());
            break;
        case Left::Dropped:
            EXPECT_EQ(Norvo_GetLoginRefreshToken(), nullptr);
            EXPECT_EQ(Norvo_GetLoginTokenClientID(), nullptr);
            EXPECT_FALSE(SavedEntryExists());
            break;
        case Left::NewToken: {
            const std::vector<std::string> issued = Issued("refresh_token");
            ASSERT_FALSE(issued.empty());
            EXPECT_EQ(Str(Norvo_GetLoginRefreshToken()), issued.back());
            EXPECT_NE(issued.back(), token);
            EXPECT_STREQ(Norvo_GetLoginTokenClientID(), kClient);
            EXPECT_FALSE(SavedEntryExists());
            EXPECT_TRUE(Norvo_CanStartLogoutSequence());
            break;
        }
    }
}

const std::vector<int> kToJwt = {kJwt}, kToAuth = {kJwt, kAuthInfo}, kToToken = {kJwt, kAuthInfo, kToken},
                       kAll = {kJwt, kAuthInfo, kToken, kLogout};

INSTANTIATE_TEST_SUITE_P(
    Steps, LogoutSteps,
    ::testing::Values(
        StepCase{"JwtKeyHttpError", kJwt, R"([{"status":500,"json":{}}])", 8, kToJwt, Left::Untouched,
                 "ERROR: operator (): CallJWTKeyApi() returns 7.\n"},
        StepCase{"JwtKeyFailCom", kJwt, kDrops, 7, kToJwt, Left::Untouched,
                 "ERROR: operator (): CallJWTKeyApi() returns 6.\n"},
        StepCase{"AuthInfoFailFormat", kAuthInfo, R"([{"body":"<html>proxy</html>"}])", 9, kToAuth,
                 Left::Untouched, "ERROR: operator (): CallAuthInfoApi() returns 8.\n"},
        StepCase{"RefreshRefusedIsAlreadyLoggedOut", kToken,
                 R"([{"status":403,"json":{"error":"@cfg:da_error_token_refused"}}])", 3, kToToken, Left::Dropped,
                 "operator (): CallAccessTokenRefreshApi() returns FailAuth. Already logged-out.\n"},
        StepCase{"RefreshBanned", kToken,
                 R"([{"status":403,"json":{"error":"@cfg:da_error_token_banned","error_description":"@cfg:da_error_token_banned_description"}}])",
                 5, kToToken, Left::Dropped, "ERROR: operator (): CallAccessTokenRefreshApi() returns 4.\n"},
        StepCase{"RefreshServerErrorKeepsThem", kToken, R"([{"status":500,"json":{"error":"busy"}}])", 8, kToToken,
                 Left::Untouched, "ERROR: operator (): CallAccessTokenRefreshApi() returns 7.\n"},
        StepCase{"RefreshFailComKeepsThem", kToken, kDrops, 7, kToToken, Left::Untouched,
                 "ERROR: operator (): CallAccessTokenRefreshApi() returns 6.\n"},
        StepCase{"LogoutHttpErrorKeepsTheNewToken", kLogout, R"([{"status":403,"json":{"error":"x"}}])", 8, kAll,
                 Left::NewToken, "ERROR: operator (): CallLogoutApi() returns 7.\n"},
        StepCase{"LogoutFailFormatKeepsTheNewToken", kLogout, R"([{"body":"not json"}])", 9, kAll,
                 Left::NewToken, "ERROR: operator (): CallLogoutApi() returns 8.\n"}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST(LogoutConversion, EveryResultHasItsStatusAndOnlyARefusalOfTheTokensMeansLoggedOut) {
    Lines::Install();
    struct Case {
        ApiResult result;
        int32_t failAuth;
        int32_t status;
        bool goOn;
        const char* line;
    } cases[] = {
        {ApiResult::Success, 3, -1, true, "operator (): Step() succeeded.\n"},
        {ApiResult::Pending, 3, 6, false, "ERROR: operator (): Step() returns 1.\n"},
        {ApiResult::Cancelled, 3, 4, false, "operator (): Step() cancelled.\n"},
        {ApiResult::FailAuth, 3, 3, false, "operator (): Step() returns FailAuth. Already logged-out.\n"},
        {ApiResult::FailAuth, 8, 8, false, "ERROR: operator (): Step() returns 3.\n"},
        {ApiResult::Banned, 3, 5, false, "ERROR: operator (): Step() returns 4.\n"},
        {ApiResult::Fail, 3, 6, false, "ERROR: operator (): Step() returns 5.\n"},
        {ApiResult::FailCom, 3, 7, false, "ERROR: operator (): Step() returns 6.\n"},
        {ApiResult::HttpError, 3, 8, false, "ERROR: operator (): Step() returns 7.\n"},
        {ApiResult::FailFormat, 3, 9, false, "ERROR: operator (): Step() returns 8.\n"},
        {static_cast<ApiResult>(42), 3, 6, false, "ERROR: ConvertToLogoutStatus: Argument is invalid. (src = 42)\n"},
    };
    for (const Case& c : cases) {
        Lines::Clear();
        int32_t status = -1;
        EXPECT_EQ(ConvertToLogoutStatus(status, c.result, "Step", c.failAuth), c.goOn) << static_cast<int>(c.result);
        EXPECT_EQ(status, c.status) << static_cast<int>(c.result);
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    Lines::Remove();
}

// --- a finish during each request ---

class LogoutFinishes : public LogoutTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogoutFinishes, DuringARequestCancelItAndKeepTheCredentials) {
    const int api = GetParam();
    const std::string token = CacheAndSaveCredentials();
    QueueForms(static_cast<AccountApi>(api), R"([{"stall_ms":800}])");
    ASSERT_TRUE(Norvo_StartLogoutSequence());
    ASSERT_TRUE(WaitFor([api] {
        const std::vector<int> apis = ApisCalled();
        return !apis.empty() && apis.back() == api;
    })) << Lines::Dump();
    Sleep(50);
    Norvo_FinishLogoutSequence();
    EXPECT_EQ(GetAccountData().logoutThread, nullptr);
    EXPECT_EQ(Norvo_GetLogoutStatus(), 4) << Lines::Dump();
    EXPECT_EQ(Told(), (std::vector<int>{1, 4}));
    EXPECT_EQ(ApisCalled().back(), api);  // no later step was tried
    // Cancelled in the refresh or later, the credentials are still there;
    // after a refresh they hold the new token.
    const char* cached = Norvo_GetLoginRefreshToken();
    ASSERT_NE(cached, nullptr);
    if (api == kLogout) {
        EXPECT_NE(std::string(cached), token);
        EXPECT_FALSE(SavedEntryExists());
    } else {
        EXPECT_EQ(std::string(cached), token);
        EXPECT_TRUE(SavedEntryExists());
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, LogoutFinishes, ::testing::Values(kJwt, kAuthInfo, kToken, kLogout),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                                 case kJwt: return std::string("JwtKey");
                                 case kAuthInfo: return std::string("AuthInfo");
                                 case kToken: return std::string("Refresh");
                                 default: return std::string("Logout");
                             }
                         });

TEST_F(LogoutTest, CredentialsGoneBeforeTheRefreshEndTheLogoutWithoutARequest) {
    CacheAndSaveCredentials();
    QueueForms(AccountApi::JWTKey, R"([{"jwtkey":"good","delay_ms":300}])");
    ASSERT_TRUE(Norvo_StartLogoutSequence());
    {
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
        UpdateLoginCredentialsInLock(nullptr, nullptr, true);
    }
    EXPECT_EQ(Finished(), 6);
    EXPECT_TRUE(Lines::Has("ERROR: LogoutDruxAccountThread: PerformAccessTokenRefreshApiCommon() done without API calling.\n"));
    EXPECT_EQ(ApisCalled(), (std::vector<int>{kJwt, kAuthInfo}));
    EXPECT_TRUE(SavedEntryExists());
}

TEST_F(LogoutTest, AStartIsRefusedForEachMissingCondition) {
    CacheAndSaveCredentials();
    struct Case {
        const char* name;
        std::function<void()> make, undo;
        const char* line;
    } cases[] = {
        {"client", [] { GetAccountData().clientSecret.clear(); },
         [] { GetAccountData().clientSecret = AccountTest::kClientSecret; },
         "ERROR: CanStartLogoutSequenceImpl: SetDruxAccountClientParam() is not succeeded.\n"},
        {"initialized", [] { NorvoUpload::UploadInitialized = false; }, [] { NorvoUpload::UploadInitialized = true; },
         "ERROR: CanStartLogoutSequenceImpl: Initialize() is not succeeded.\n"},
        {"sequence", [] { GetAccountState().AuthSeqState = 1; }, [] { GetAccountState().AuthSeqState = 0; },
         "ERROR: CanStartLogoutSequenceImpl: Server authentication sequence is in progress.\n"},
        {"prepared", [] { GetAccountState().LoginPrepared = true; }, [] { GetAccountState().LoginPrepared = false; },
         "ERROR: CanStartLogoutSequenceImpl: Preparing to perform login sequence.\n"},
    };
    for (const Case& c : cases) {
        Lines::Clear();
        c.make();
        EXPECT_FALSE(Norvo_CanStartLogoutSequence()) << c.name;
        EXPECT_TRUE(Lines::All().empty()) << c.name;  // the query logs nothing
        EXPECT_FALSE(Norvo_StartLogoutSequence()) << c.name;
        EXPECT_TRUE(Lines::Has(c.line)) << c.name << Lines::Dump();
        EXPECT_EQ(GetAccountData().logoutThread, nullptr);
        c.undo();
    }
    EXPECT_TRUE(Norvo_CanStartLogoutSequence());
    EXPECT_TRUE(Told().empty());
}

TEST_F(LogoutTest, AThreadThatSignalsItsStartTooLateLeavesTheStatusItsCallbacksTold) {
    CacheAndSaveCredentials();
    GetAccountTiming().loginStartHandshakeMs = 100;
    gStartDelayMs = 400;
    EXPECT_FALSE(Norvo_StartLogoutSequence());
    gStartDelayMs = 0;
    GetAccountTiming().loginStartHandshakeMs = 3000;
    EXPECT_EQ(GetAccountData().logoutThread, nullptr);
    EXPECT_EQ(GetAccountData().loginCancelEvent, nullptr);
    // The late thread ran, saw the cancel and said so: the game's read agrees.
    EXPECT_EQ(Told(), (std::vector<int>{1, 4}));
    EXPECT_EQ(Norvo_GetLogoutStatus(), 4);
    EXPECT_TRUE(ApisCalled().empty());
    EXPECT_TRUE(SavedEntryExists());
    // Nothing is left behind: the next start runs the whole logout.
    ASSERT_TRUE(Norvo_StartLogoutSequence()) << Lines::Dump();
    EXPECT_EQ(Finished(), 2) << Lines::Dump();
    EXPECT_EQ(Told(), (std::vector<int>{1, 4, 1, 2}));
}

// --- a finish inside the join of a start that failed ---

std::atomic<int> gInnerFinishes{0};
std::mutex gJoinLinesLock;
std::vector<std::string> gJoinLines;
bool FinishOnTheJoinsLine(int32_t, const char* line) {
    const std::string text = line ? line : "";
    {
        std::lock_guard<std::mutex> g(gJoinLinesLock);
        gJoinLines.push_back(text);
    }
    if (text.find("SetPasswordLoginOTP: Argument is empty.") != std::string::npos) {
        ++gInnerFinishes;
        Norvo_FinishLogoutSequence();
    }
    return true;
}

struct LogoutStartJoinCase {
    const char* name;
    bool throughALogLine;  // else the game's join function itself finishes
};
class FinishInsideAFailedLogoutStartsJoin : public LogoutTest,
                                            public ::testing::WithParamInterface<LogoutStartJoinCase> {};

TEST_P(FinishInsideAFailedLogoutStartsJoin, OnlySignalsAndTheStartJoinsAndReleasesOnce) {
    const LogoutStartJoinCase c = GetParam();
    CacheAndSaveCredentials();
    {
        std::lock_guard<std::mutex> g(gJoinLinesLock);
        gJoinLines.clear();
    }
    gInnerFinishes = 0;
    gJoins = 0;
    if (c.throughALogLine) {
        // The game's join calls an export that logs, and its log
        // callback finishes the logout.
        SetInsideJoin([] { Norvo_SetPasswordLoginOTP(""); });
    } else {
        SetInsideJoin([] {
            ++gInnerFinishes;
            Norvo_FinishLogoutSequence();
        });
    }
    if (c.throughALogLine) NorvoLog::SetLogCallback(&FinishOnTheJoinsLine);
    // The thread signals its start too late: the start gives up and joins.
    GetAccountTiming().loginStartHandshakeMs = 100;
    gStartDelayMs = 400;
    EXPECT_FALSE(Norvo_StartLogoutSequence());
    gStartDelayMs = 0;
    GetAccountTiming().loginStartHandshakeMs = 3000;
    Lines::Install();
    EXPECT_EQ(gInnerFinishes.load(), 1);
    EXPECT_EQ(gJoins.load(), 1);  // the inner finish did not join under the start
    EXPECT_EQ(GetAccountData().logoutThread, nullptr);
    EXPECT_EQ(GetAccountData().loginCancelEvent, nullptr);
    EXPECT_EQ(Told(), (std::vector<int>{1, 4}));
    {
        std::lock_guard<std::mutex> g(gJoinLinesLock);
        for (const std::string& line : gJoinLines) {
            EXPECT_EQ(line.find("Join:"), std::string::npos) << line;
        }
    }
    // Nothing is left behind: the next start runs the whole logout.
    ASSERT_TRUE(Norvo_StartLogoutSequence()) << Lines::Dump();
    EXPECT_EQ(Finished(), 2) << Lines::Dump();
}

INSTANTIATE_TEST_SUITE_P(Callers, FinishInsideAFailedLogoutStartsJoin,
                         ::testing::Values(LogoutStartJoinCase{"TheGamesJoin", false},
                                           LogoutStartJoinCase{"ALogLine", true}),
                         [](const ::testing::TestParamInfo<LogoutStartJoinCase>& info) { return info.param.name; });

// --- callbacks on the logout thread ---

TEST_F(LogoutTest, CallbacksOnTheLogoutThreadMayFinishOrShutDown) {
    CacheAndSaveCredentials();
    std::atomic<int> returned{0};
    gOnLogout = [&returned](int s) {
        if (!IsOnLogoutThread()) return;
        NorvoUpload::ShutdownLogging();
        Norvo_FinishLogoutSequence();
        if (s == 1) Norvo_StartLoginSequence();
        ++returned;
    };
    ASSERT_TRUE(Norvo_StartLogoutSequence());
    ASSERT_TRUE(WaitFor([&returned] { return returned.load() == 2; })) << Lines::Dump();
    EXPECT_TRUE(Lines::Has("ShutdownLogging: Cannot call on DALogoutThread.\n"));
    EXPECT_NE(GetAccountData().lock, nullptr);
    Norvo_FinishLogoutSequence();  // the host's finish joins
    EXPECT_EQ(GetAccountData().logoutThread, nullptr);
    EXPECT_EQ(Told(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(SavedEntryExists());
}

TEST_F(LogoutTest, AShutdownOnTheHostThreadJoinsALogoutThatStalls) {
    CacheAndSaveCredentials();
    QueueForms(AccountApi::Token, R"([{"stall_ms":800}])");
    ASSERT_TRUE(Norvo_StartLogoutSequence());
    ASSERT_TRUE(WaitFor([] { return !ApisCalled().empty() && ApisCalled().back() == kToken; }));
    NorvoUpload::ShutdownLogging();
    EXPECT_EQ(GetAccountData().logoutThread, nullptr);
    EXPECT_EQ(GetAccountData().lock, nullptr);
    EXPECT_EQ(Norvo_GetLogoutStatus(), 4);
    EXPECT_EQ(Told(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(SavedEntryExists());
    ASSERT_TRUE(https::Initialize());
    NorvoUpload::UploadInitialized = true;
    refusalsExpected = true;
}

// The form field `name` of a URL-encoded body, decoded.
std::string FormField(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    size_t at = body.compare(0, key.size(), key) == 0 ? 0 : body.find("&" + key);
    if (at == std::string::npos) return "<missing>";
    at += body[at] == '&' ? key.size() + 1 : key.size();
    std::string out;
    for (size_t i = at; i < body.size() && body[i] != '&'; ++i) {
        if (body[i] == '%' && i + 2 < body.size()) {
            out.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(body[i] == '+' ? ' ' : body[i]);
        }
    }
    return out;
}

// The logout thread takes the credentials by copy: the token and client ID the
// game was handed stay as they were until the game reads them again, while the
// thread's refresh goes out with the new ones.
TEST_F(LogoutTest, TheRefreshLeavesTheCredentialsTheGameHoldsUntilItReadsAgain) {
    const std::string token = CacheAndSaveCredentials();
    const char* heldToken = Norvo_GetLoginRefreshToken();
    const char* heldClient = Norvo_GetLoginTokenClientID();
    ASSERT_EQ(Str(heldToken), token);
    ASSERT_STREQ(heldClient, kClient);
    // Credentials of another login, issued to the service's other client.
    const std::string newToken = Login().refreshToken;
    const std::string newClient = "norvo-device-client";
    ASSERT_NE(newToken, token);
    gVerdictsBefore = Verdicts().size();
    // The change lands after the start's own checks, while the key request is held.
    QueueForms(AccountApi::JWTKey, R"([{"jwtkey":"good","delay_ms":300}])");
    QueueForms(AccountApi::Token, R"([{"stall_ms":800}])");
    ASSERT_TRUE(Norvo_StartLogoutSequence()) << Lines::Dump();
    {
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
        UpdateLoginCredentialsInLock(newToken.c_str(), newClient.c_str(), true);
    }
    ASSERT_TRUE(WaitFor([] { return !ApisCalled().empty() && ApisCalled().back() == kToken; })) << Lines::Dump();
    Sleep(50);
    EXPECT_EQ(Str(heldToken), token);
    EXPECT_STREQ(heldClient, kClient);
    Norvo_FinishLogoutSequence();
    EXPECT_EQ(Norvo_GetLogoutStatus(), 4) << Lines::Dump();
    EXPECT_EQ(Str(heldToken), token);
    EXPECT_STREQ(heldClient, kClient);
    const std::vector<mock::Entry> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(FormField(requests.back().body, "refresh_token"), newToken);
    EXPECT_EQ(FormField(requests.back().body, "client_id"), newClient);
    // Cancelled during the refresh, the credentials stay: the game's next read
    // takes them, in the same buffers.
    EXPECT_EQ(Norvo_GetLoginRefreshToken(), heldToken);
    EXPECT_EQ(Str(heldToken), newToken);
    EXPECT_EQ(Norvo_GetLoginTokenClientID(), heldClient);
    EXPECT_EQ(Str(heldClient), newClient);
}

}  // namespace
}  // namespace account_test

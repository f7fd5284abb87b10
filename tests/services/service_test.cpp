// The reward and external-link client against the mock service: the JWT key
// and its check and cache, the game's flow through the exports, the answers
// of the fetch, cancellation, the shutdown, and the frame thread that never
// waits for a key request.
#include <windows.h>

#include <cstring>

#include "account/account_data.h"
#include "include/norvo_services.h"
#include "service_support.h"
#include "services/external_link.h"
#include "services/reward_client.h"
#include "services/vessa.h"
#include "upload/lifecycle.h"

using namespace service_test;
using Vessa::ServiceApiResult;

namespace {

int32_t Fetch() {
    EXPECT_TRUE(Norvo_StartRewardFetchApi()) << LogDump();
    EXPECT_TRUE(WaitUntilDone(&Norvo_WaitRewardApi));
    return Norvo_GetRewardFetchApiResult();
}

std::chrono::milliseconds Since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

struct KeyCase {
    const char* name;
    const char* form;
    ServiceApiResult result;
    const char* line;
};

const KeyCase kKeyCases[] = {
    {"Good", R"({"jwtkey":"good"})", ServiceApiResult::Success, ""},
    {"WrongHash", R"({"jwtkey":"wrong"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: hash is unmatched.\n"},
    {"Hash127", R"({"jwtkey":"short"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: hash is invalid format.\n"},
    {"Hash129", R"({"jwtkey":"long"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: hash is invalid format.\n"},
    {"HashNotHex", R"({"jwtkey":"nonhex"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: hash is unmatched.\n"},
    {"NoKey", R"({"jwtkey":"no_key"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: key is invalid.\n"},
    {"NumericKey", R"({"jwtkey":"numeric_key"})", ServiceApiResult::DataInvalid,
     "ERROR: GetJsonObjectValue: \"key\" value is an unexpected type.\n"},
    // The service does not wrap its answers: a "data" member is no key.
    {"DataWrapped", R"({"jwtkey":"data"})", ServiceApiResult::DataInvalid,
     "ERROR: GetJsonObjectValue: \"key\" key is not found.\n"},
    {"EmptyKey", R"({"jwtkey":"empty_key"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: key is invalid.\n"},
    {"NoHash", R"({"jwtkey":"no_hash"})", ServiceApiResult::DataInvalid, "ERROR: CallJWTKeyApi: hash is invalid.\n"},
    {"Status401", R"({"status":401,"json":{"error":"x"}})", ServiceApiResult::Unauthorized,
     "WARNING: CallJWTKeyApi: Vessa::CallApiCommon() returns 4.\n"},
    {"Status503", R"({"status":503,"body":""})", ServiceApiResult::Maintenance,
     "CallApiCommon: Server maintenance is in progress.\n"},
    {"Status500", R"({"status":500,"json":{"error":"x"}})", ServiceApiResult::ResponseInvalid,
     "WARNING: CallJWTKeyApi: Vessa::CallApiCommon() returns 7.\n"},
    // The parser's error text would quote the key that follows.
    {"BrokenJson", R"({"body":"{\"key\":\"sk-secret-follows\" \"hash\":1}"})", ServiceApiResult::DataInvalid,
     "ERROR: CallApiCommon: parse error : syntax error at line 1\n"},
    {"NumberBeyondDouble", R"({"body":"{\"key\":\"k\",\"hash\":1e400}"})", ServiceApiResult::DataInvalid,
     "ERROR: CallApiCommon: parse error : number out of range\n"},
};

class JwtKeyAnswers : public ServiceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(JwtKeyAnswers, AreCheckedBeforeTheKeyIsCached) {
    const KeyCase& c = GetParam();
    secrets.push_back("sk-secret-follows");
    QueueForms("jwtkey", std::string("[") + c.form + "]");
    NorvoCore::ZEvent cancel;
    https::Https request;
    std::string key = "untouched";
    EXPECT_EQ(Vessa::CallJWTKeyApi(key, &cancel, &request), c.result) << LogDump();
    if (*c.line) {
        EXPECT_TRUE(Logged(c.line)) << LogDump();
    }
    EXPECT_EQ(Requests("jwtkey"), 1);
    if (c.result == ServiceApiResult::Success) {
        EXPECT_EQ(Vessa::GetVessaData().jwtKey, key);
        // Cached: no second request.
        std::string again;
        EXPECT_EQ(Vessa::CallJWTKeyApi(again, &cancel, &request), ServiceApiResult::Success);
        EXPECT_EQ(again, key);
        EXPECT_EQ(Requests("jwtkey"), 1);
    } else {
        EXPECT_EQ(key, "untouched");
        EXPECT_TRUE(Vessa::GetVessaData().jwtKey.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ServiceKey, JwtKeyAnswers, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace

TEST_F(ServiceTest, GameFlowFetchGrantSubmitAndExternalLinks) {
    NorvoAccount::GetAccountState().AccountDevMode = 1;
    const uint32_t count0 = Norvo_GetRewardsUpdateCount();
    ASSERT_TRUE(Norvo_StartRewardFetchApi()) << LogDump();
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 0);
    EXPECT_EQ(Norvo_GetRewardsUpdateCount(), count0 + 1);
    ASSERT_TRUE(WaitUntilDone(&Norvo_WaitRewardApi));
    ASSERT_EQ(Norvo_GetRewardFetchApiResult(), 1) << LogDump();
    EXPECT_EQ(Norvo_GetRewardsUpdateCount(), count0 + 2);
    EXPECT_EQ(Norvo_GetTwitchRewardAuthResult(), 1u);

    // The lists of the mock's default answer, through the exports.
    ASSERT_EQ(Norvo_GetGeneralRewards_Size(), 2);
    GeneralRewardInfo g{};
    Norvo_GetGeneralRewards_At(1, &g);
    EXPECT_STREQ(g.incentiveId, "gen-2/x");
    EXPECT_EQ(g.incentiveType, 3u);
    EXPECT_EQ(g.rewardStatus, 2u);
    GeneralRewardInfo untouched{"x", 9, 9};
    for (int32_t bad : {-1, 2, INT32_MAX}) {
        Norvo_GetGeneralRewards_At(bad, &untouched);
        EXPECT_STREQ(untouched.incentiveId, "x");
    }
    Norvo_GetGeneralRewards_At(0, nullptr);
    ASSERT_EQ(Norvo_GetTwitchRewards_Size(), 1);
    EXPECT_STREQ(Norvo_GetTwitchRewards_IncentiveID(0), "tw-1");
    EXPECT_EQ(Norvo_GetTwitchRewards_IncentiveID(-1), nullptr);
    EXPECT_EQ(Norvo_GetTwitchRewards_IncentiveID(1), nullptr);
    EXPECT_EQ(Norvo_GetTwitchRewards_Drops_Size(0), 2);
    EXPECT_EQ(Norvo_GetTwitchRewards_Drops_Size(1), 0);
    unsigned char raw[16];
    std::memset(raw, 0xAB, sizeof raw);
    Norvo_GetTwitchRewards_Drops_At(0, 1, reinterpret_cast<TwitchDropInfo*>(raw));
    TwitchDropInfo drop;
    std::memcpy(&drop, raw, sizeof drop);
    EXPECT_STREQ(drop.benefitId, "bn-2");
    EXPECT_EQ(drop.rewardStatus, 3u);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(raw[i], 0xAB) << "padding byte " << i << " was written";
    TwitchDropInfo before{"y", 5};
    Norvo_GetTwitchRewards_Drops_At(0, 2, &before);
    Norvo_GetTwitchRewards_Drops_At(1, 0, &before);
    EXPECT_STREQ(before.benefitId, "y");

    // Granted rewards, then the submit.
    EXPECT_FALSE(Norvo_AddGrantedGeneralReward("nope"));
    EXPECT_TRUE(Logged("ERROR: AddGrantedGeneralReward: Incentive ID is not found.\n"));
    EXPECT_FALSE(Norvo_AddGrantedGeneralReward(""));
    EXPECT_FALSE(Norvo_AddGrantedTwitchReward(nullptr));
    EXPECT_TRUE(Norvo_AddGrantedGeneralReward("gen-2/x"));
    EXPECT_TRUE(Norvo_AddGrantedGeneralReward("gen-1"));
    EXPECT_FALSE(Norvo_AddGrantedGeneralReward("gen-1"));
    EXPECT_TRUE(Logged("WARNING: AddGrantedGeneralReward: Incentive ID is already added.\n"));
    EXPECT_TRUE(Norvo_AddGrantedTwitchReward("bn-2"));
    ASSERT_TRUE(Norvo_StartRewardSubmitApi()) << LogDump();
    EXPECT_FALSE(Norvo_StartRewardSubmitApi());
    EXPECT_TRUE(Logged("WARNING: StartRewardSubmitApi: Submit thread is already started.\n"));
    EXPECT_FALSE(Norvo_StartRewardFetchApi());
    EXPECT_TRUE(Logged("ERROR: StartRewardFetchApi: Cannot call while any thread is running.\n"));
    EXPECT_FALSE(Norvo_AddGrantedTwitchReward("bn-1"));
    EXPECT_TRUE(Logged("ERROR: AddGrantedTwitchReward: Cannot call while Submit thread is running.\n"));
    EXPECT_EQ(Norvo_GetRewardSubmitApiResult(), 0);
    ASSERT_TRUE(WaitUntilDone(&Norvo_WaitRewardApi));
    EXPECT_EQ(Norvo_GetRewardSubmitApiResult(), 1) << LogDump();
    // A successful submit empties the granted sets; the lists stay.
    EXPECT_FALSE(Norvo_StartRewardSubmitApi());
    EXPECT_TRUE(Logged("WARNING: StartRewardSubmitApi: No granted rewards have been added.\n"));
    EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 2);

    // The external links, beside the cached key.
    ASSERT_TRUE(Norvo_StartExternalLinkCheckApi()) << LogDump();
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 0);
    EXPECT_EQ(Norvo_GetExternalLinkStatus("steam"), 0);
    ASSERT_TRUE(WaitUntilDone(&Norvo_WaitExternalLinkApi));
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 1) << LogDump();
    EXPECT_EQ(Norvo_GetExternalLinkStatus("steam"), 2);
    EXPECT_EQ(Norvo_GetExternalLinkStatus("twitch"), 1);
    EXPECT_EQ(Norvo_GetExternalLinkStatus("epic"), 0);
    EXPECT_TRUE(Logged("WARNING: GetExternalLinkStatus: \"epic\" is unsupported service.\n"));
    EXPECT_EQ(Norvo_GetExternalLinkStatus(nullptr), 0);
    EXPECT_EQ(Requests("jwtkey"), 1);

    // What the service received: the CRM ID as subject, "PC" for the
    // platform "Windows", the submit body byte for byte.
    bool sawSubmit = false;
    for (const picojson::value& v : Verdicts()) {
        const picojson::object& o = v.get<picojson::object>();
        EXPECT_EQ(o.at("env").get<double>(), 1.0);
        if (o.at("api").get<std::string>() == "jwtkey") continue;
        EXPECT_EQ(o.at("sub").get<std::string>(), kCrmId) << v.serialize();
        EXPECT_EQ(o.at("pf").get<std::string>(), "PC");
        if (o.at("api").get<std::string>() == "submit") {
            sawSubmit = true;
            EXPECT_EQ(o.at("fields").serialize(), R"({"d_incentive_id":["gen-1","gen-2\/x"],"twitch_benefit_id":["bn-2"]})");
        }
    }
    EXPECT_TRUE(sawSubmit);
}

TEST_F(ServiceTest, FetchAnswersAndFailuresPublishNothing) {
    const struct {
        const char* forms;
        int32_t result;
        const char* line;
    } cases[] = {
        {R"([{"status":401,"json":{}}])", 4, "WARNING: CallApiCommon: HTTP status code is 401: {}\n"},
        {R"([{"status":503,"body":"later"}])", 3, "CallApiCommon: Server maintenance is in progress.\n"},
        {R"([{"status":500,"body":"oops"}])", 7, "ERROR: RewardFetchThread: PerformThread() returns 7.\n"},
        {R"([{"body":"not json"}])", 8, "ERROR: CallApiCommon: parse error : "},
        {R"([{"body":"{\"twitch_auth_status\":1e400}"}])", 8, "ERROR: CallApiCommon: parse error : number out of range\n"},
        {R"([{"json":{"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":1,"reward_status":9}]}}])",
         8, "ERROR: CallRewardFetchApi: d_incentive_list[0].reward_status is invalid value. (9)\n"},
        {R"([{"drop":"before_answer"},{"drop":"before_answer"},{"default":true}])", 1,
         "CallApiCommon: HTTPS request is failed. Retrying... (2)\n"},
        {R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])", 6,
         "WARNING: CallApiCommon: HTTPS request is failed.\n"},
    };
    ASSERT_EQ(Fetch(), 1);
    for (const auto& c : cases) {
        ClearLog();
        QueueForms("fetch", c.forms);
        const uint32_t count = Norvo_GetRewardsUpdateCount();
        EXPECT_EQ(Fetch(), c.result) << c.forms << LogDump();
        EXPECT_TRUE(Logged(c.line)) << c.forms << LogDump();
        if (c.result != 1) {
            EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 0) << c.forms;
            EXPECT_EQ(Norvo_GetTwitchRewards_Size(), 0);
            EXPECT_EQ(Norvo_GetRewardsUpdateCount(), count + 1);
            EXPECT_FALSE(Norvo_AddGrantedGeneralReward("gen-1"));
            EXPECT_TRUE(Logged("ERROR: AddGrantedGeneralReward: Fetch thread is not succeeded.\n"));
        } else {
            EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 2);
            EXPECT_EQ(Norvo_GetRewardsUpdateCount(), count + 2);
        }
    }
    // A 401 does not drop the cached key.
    EXPECT_EQ(Requests("jwtkey"), 1);
}

TEST_F(ServiceTest, KeyIsSharedCachedAndRenewedWithNewParameters) {
    ASSERT_TRUE(Norvo_StartExternalLinkCheckApi());
    ASSERT_TRUE(Norvo_StartRewardFetchApi());
    ASSERT_TRUE(WaitUntilDone(&Norvo_WaitRewardApi));
    ASSERT_TRUE(WaitUntilDone(&Norvo_WaitExternalLinkApi));
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 1) << LogDump();
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 1);
    EXPECT_EQ(Requests("jwtkey"), 1);
    EXPECT_EQ(Fetch(), 1);
    EXPECT_EQ(Requests("jwtkey"), 1);
    // New parameters drop the key; the mock expects the new client.
    MockCall(true, "/services/client", R"({"client_id":"other-client","client_secret":"other-secret-42"})");
    secrets.push_back("other-secret-42");
    ASSERT_TRUE(Norvo_SetServiceClientParam("other-client", "other-secret-42"));
    EXPECT_EQ(Fetch(), 1) << LogDump();
    EXPECT_EQ(Requests("jwtkey"), 2);
    MockCall(true, "/services/client", R"({"client_id":"norvo-svc-client","client_secret":"norvo-svc-client-secret"})");

    EXPECT_FALSE(Norvo_SetServiceClientParam(nullptr, "s"));
    EXPECT_TRUE(Logged("ERROR: SetServiceClientParam: Argument is null.\n"));
    EXPECT_FALSE(Norvo_SetServiceClientParam("id", ""));
    EXPECT_TRUE(Logged("ERROR: SetServiceClientParam: Argument is empty.\n"));
    EXPECT_TRUE(Norvo_SetServiceClientParam("\nid", "\nsecret"));
}

TEST_F(ServiceTest, CancelDuringADelayedAnswerIsPrompt) {
    QueueForms("fetch", R"([{"default":true,"delay_ms":8000}])");
    ASSERT_TRUE(Norvo_StartRewardFetchApi());
    Sleep(500);
    EXPECT_TRUE(Norvo_WaitRewardApi());
    const auto t0 = Clock::now();
    EXPECT_TRUE(Norvo_CancelRewardApi());
    // Within the HTTPS client's closing wait (3 s), not the answer's 8 s.
    EXPECT_LT(Since(t0).count(), 3500);
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 2);
    EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 0);
    EXPECT_FALSE(Norvo_CancelRewardApi());
    EXPECT_FALSE(Norvo_WaitRewardApi());
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 2);
}

TEST_F(ServiceTest, FrameThreadNeverWaitsForAStalledKeyRequest) {
    QueueForms("jwtkey", R"([{"jwtkey":"good","delay_ms":6000}])");
    ASSERT_TRUE(Norvo_StartExternalLinkCheckApi());
    Sleep(300);
    ASSERT_TRUE(Norvo_StartRewardFetchApi());
    Sleep(100);
    const auto t0 = Clock::now();
    EXPECT_TRUE(Norvo_WaitRewardApi());
    EXPECT_TRUE(Norvo_WaitExternalLinkApi());
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 0);
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 0);
    EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 0);
    EXPECT_EQ(Norvo_GetExternalLinkStatus("steam"), 0);
    EXPECT_TRUE(Norvo_SetServiceClientParam(kClientId, kClientSecret));
    EXPECT_LT(Since(t0).count(), 200);
    // The fetch only waits for the other worker's key request: its cancel is prompt.
    const auto t1 = Clock::now();
    EXPECT_TRUE(Norvo_CancelRewardApi());
    EXPECT_LT(Since(t1).count(), 200);
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 2);
    EXPECT_TRUE(Logged("CallJWTKeyApi: Waiting for the JWT key is cancelled.\n")) << LogDump();
    const auto t2 = Clock::now();
    EXPECT_TRUE(Norvo_CancelExternalLinkApi());
    EXPECT_LT(Since(t2).count(), 3500);
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 2);
    EXPECT_EQ(Norvo_GetExternalLinkStatus("steam"), 0);
    EXPECT_TRUE(Logged("WARNING: GetExternalLinkStatus: ExternalLinkCheck thread is not succeeded.\n"));
    // The stalled key was requested before the parameters were set again: not kept.
    EXPECT_TRUE(Vessa::GetVessaData().jwtKey.empty());
}

TEST_F(ServiceTest, ShutdownWithWorkersRunningCancelsThemAndDropsTheKey) {
    ASSERT_EQ(Fetch(), 1);
    ASSERT_FALSE(Vessa::GetVessaData().jwtKey.empty());
    QueueForms("fetch", R"([{"default":true,"delay_ms":8000}])");
    QueueForms("link", R"([{"default":true,"delay_ms":8000}])");
    ASSERT_TRUE(Norvo_StartRewardFetchApi());
    ASSERT_TRUE(Norvo_StartExternalLinkCheckApi());
    Sleep(300);
    const auto t0 = Clock::now();
    NorvoUpload::ShutdownLogging();
    EXPECT_LT(Since(t0).count(), 7000);
    EXPECT_EQ(RewardClient::GetRewardData().thread, nullptr);
    EXPECT_EQ(ExternalLink::GetExternalLinkData().thread, nullptr);
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 2);
    EXPECT_EQ(Norvo_GetExternalLinkCheckApiResult(), 2);
    EXPECT_TRUE(Vessa::GetVessaData().jwtKey.empty());
    EXPECT_FALSE(Norvo_CancelRewardApi());
    // Nothing initialized: every start refuses.
    EXPECT_FALSE(Norvo_StartRewardFetchApi());
    EXPECT_TRUE(Logged("ERROR: StartRewardFetchApi: Initialize() is not succeeded.\n"));
    // The session closed with the logging; the fixture's mock calls need one.
    ASSERT_TRUE(https::Initialize());
}

TEST_F(ServiceTest, StartsRefuseWithoutWhatTheyNeed) {
    refusalsExpected = true;
    // No event: a worker could be neither polled nor cancelled.
    Vessa::SetCancelEventMakerForTest([] {
        std::unique_ptr<NorvoCore::ZEvent> e(new NorvoCore::ZEvent());
        e->Close();
        return e;
    });
    EXPECT_FALSE(Norvo_StartRewardFetchApi());
    EXPECT_TRUE(Logged("ERROR: StartRewardFetchApi: Cannot create Fetch thread.\n"));
    EXPECT_FALSE(Norvo_StartExternalLinkCheckApi());
    EXPECT_TRUE(Logged("ERROR: StartExternalLinkCheckApi: Cannot create ExternalLinkCheck thread.\n"));
    EXPECT_FALSE(Norvo_WaitRewardApi());
    Vessa::SetCancelEventMakerForTest(nullptr);

    // A CRM ID that changed since the fetch start.
    ASSERT_EQ(Fetch(), 1);
    ASSERT_TRUE(Norvo_AddGrantedGeneralReward("gen-1"));
    {
        NorvoAccount::DruxAccountData& account = NorvoAccount::GetAccountData();
        NorvoCore::ZMutex::ScopedLock guard(account.lock.get());
        account.crmId.Set("crm-someone-else");
    }
    EXPECT_FALSE(Norvo_StartRewardSubmitApi());
    EXPECT_TRUE(Logged("ERROR: StartRewardSubmitApi: CRM ID is different from when StartRewardFetchApi() was called.\n"));
    NorvoAccount::GetAccountState().DruxAccountStatus = 0;
    EXPECT_FALSE(Norvo_StartExternalLinkCheckApi());
    EXPECT_TRUE(Logged("ERROR: StartExternalLinkCheckApi: CRM ID is not available.\n"));

    // Dummy statuses: no traffic at all.
    NorvoAccount::GetAccountState().DruxAccountStatus = static_cast<int32_t>(NorvoAccount::DruxAccountStatus::Linked);
    const int before = Requests("fetch");
    NorvoCore::ZEvent cancel;
    https::Https request;
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 2;
    EXPECT_EQ(Vessa::CallApiCommon(nullptr, &cancel, &request, 1, "https://localhost:1/x", nullptr, 0, nullptr),
              ServiceApiResult::RequestFailed);
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 3;
    EXPECT_EQ(Vessa::CallApiCommon(nullptr, &cancel, &request, 1, "https://localhost:1/x", nullptr, 0, nullptr),
              ServiceApiResult::ResponseInvalid);
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 0;
    EXPECT_EQ(Requests("fetch"), before);

    // A fetch whose worker already succeeded, then cancelled: nothing published.
    ASSERT_TRUE(Norvo_StartRewardFetchApi());
    while (RewardClient::GetRewardState().rewardThreadRunning.load()) Sleep(5);
    EXPECT_FALSE(Norvo_StartRewardFetchApi());
    EXPECT_TRUE(Logged("WARNING: StartRewardFetchApi: Fetch thread is already started.\n"));
    EXPECT_TRUE(Norvo_CancelRewardApi());
    EXPECT_EQ(Norvo_GetRewardFetchApiResult(), 2);
    EXPECT_EQ(Norvo_GetGeneralRewards_Size(), 0);
}

// The JWT key, link status and auth-info requests against the mock account
// service: what the service received (it verifies signature, credentials and
// every JWT) and what each answer gives.
#include <windows.h>

#include "account/account_data.h"
#include "account/account_text.h"
#include "account_support.h"
#include "upload/upload_state.h"
#include "core/global_values.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

std::vector<std::string> HeaderNames(const mock::Entry& e) {
    std::vector<std::string> names;
    for (const mock::Header& h : e.headers) {
        std::string low = h.name;
        for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (low == "content-type" || low == "authorization" || low == "x-da-signature" || low == "user-agent")
            names.push_back(low);
    }
    return names;
}

struct KeyCase {
    const char* name;
    const char* form;
    ApiResult result;
    const char* line;  // "" when none is required
};

const KeyCase kKeyCases[] = {
    {"Good", R"({"jwtkey":"good"})", ApiResult::Success, ""},
    {"UpperCaseHash", R"({"jwtkey":"upper"})", ApiResult::Success, ""},
    {"DataWrapped", R"({"jwtkey":"data"})", ApiResult::Success, ""},
    {"WrongHash", R"({"jwtkey":"wrong"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: hash is unmatched.\n"},
    {"Hash127", R"({"jwtkey":"short"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: hash is invalid format.\n"},
    {"Hash129", R"({"jwtkey":"long"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: hash is invalid format.\n"},
    {"HashNotHex", R"({"jwtkey":"nonhex"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: hash is unmatched.\n"},
    {"EmptyKey", R"({"jwtkey":"empty_key"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: key is invalid.\n"},
    {"NumericKey", R"({"jwtkey":"numeric_key"})", ApiResult::FailFormat,
     "ERROR: GetJsonObjectValue: \"key\" value is an unexpected type.\n"},
    {"NoHash", R"({"jwtkey":"no_hash"})", ApiResult::FailFormat, "ERROR: CallJWTKeyApi: hash is invalid.\n"},
    {"NoKey", R"({"json":{"hash":"00"}})", ApiResult::FailFormat, "ERROR: GetJsonObjectValue: \"key\" key is not found.\n"},
    {"Status500", R"({"status":500,"json":{"error":"x"}})", ApiResult::HttpError,
     "WARNING: CallJWTKeyApi: CallApiCommon() returns 7.\n"},
};

class JwtKeyAnswers : public AccountTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(JwtKeyAnswers, AreCheckedBeforeTheKeyIsTaken) {
    const KeyCase& c = GetParam();
    QueueForms(AccountApi::JWTKey, std::string("[") + c.form + "]");
    std::string key = "untouched";
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), c.result) << Lines::Dump();
    if (*c.line) {
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    const std::vector<std::string> issued = Issued("key");
    if (c.result == ApiResult::Success) {
        ASSERT_EQ(issued.size(), 1u);
        EXPECT_EQ(key, issued[0]);
    } else {
        EXPECT_EQ(key, "untouched");
    }
    const auto entries = Requests();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, "POST");
    EXPECT_TRUE(entries[0].body.empty());
    EXPECT_EQ(HeaderNames(entries[0]),
              (std::vector<std::string>{"content-type", "authorization", "x-da-signature", "user-agent"}));
    EXPECT_EQ(entries[0].HeaderValue("Authorization"), "Basic bm9ydm8tdGVzdC1jbGllbnQ6bm9ydm8tdGVzdC1jbGllbnQtc2VjcmV0");
}

INSTANTIATE_TEST_SUITE_P(Forms, JwtKeyAnswers, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

using JwtKey = AccountTest;

TEST_F(JwtKey, EachEnvironmentSignsWithItsOwnKeys) {
    for (int env : {1, 2}) {
        GetAccountState().AccountDevMode = env;
        std::string key;
        EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Success) << env << Lines::Dump();
        // The key of one environment is refused in another (the service binds it).
        InfoIdResult result;
        EXPECT_EQ(CallInfoIdApi(true, &cancel, &request, key, result), DruxAccountStatus::NotLinked) << Lines::Dump();
    }
    const auto entries = Requests();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_NE(entries[0].path.find("/cfg/da/e1/h1/dom/p2/"), std::string::npos);
    EXPECT_NE(entries[2].path.find("/cfg/da/e2/h1/dom/p2/"), std::string::npos);
}

TEST_F(JwtKey, PreconditionsSendNothing) {
    std::string key = "untouched";
    GetAccountData().clientSecret.clear();
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallJWTKeyApi: SetDruxAccountClientParam() is not succeeded.\n"));
    GetAccountData().clientSecret = kClientSecret;
    NorvoLog::GetGlobalValues()->project.clear();
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallJWTKeyApi: SetAppInformations() is not succeeded.\n"));
    EXPECT_EQ(key, "untouched");
    EXPECT_TRUE(Requests().empty());
}

struct InfoCase {
    const char* name;
    bool first;
    const char* form;  // "" = the service's own answer for a player not linked
    DruxAccountStatus status;
    const char* value;
    const char* accountType;
    const char* line;
};

const InfoCase kInfoCases[] = {
    {"FirstNotLinked", true, "", DruxAccountStatus::NotLinked,
     "https://link.norvo.test/l/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "", ""},
    {"LaterNotLinkedNeedsNoUrl", false, "", DruxAccountStatus::NotLinked, "", "", ""},
    {"Linked", false, R"({"json":{"status":2,"crmid":"CRM-1","account_type":"full"}})", DruxAccountStatus::Linked,
     "CRM-1", "full", ""},
    {"LinkedFraction", false, R"({"json":{"status":2.7,"crmid":"CRM-2"}})", DruxAccountStatus::Linked, "CRM-2", "", ""},
    {"LinkedTypeEmpty", false, R"({"json":{"status":2,"crmid":"C","account_type":""}})", DruxAccountStatus::Linked,
     "C", "", ""},
    {"LinkedTypeNumber", false, R"({"json":{"status":2,"crmid":"C","account_type":4}})", DruxAccountStatus::Linked,
     "C", "", "ERROR: GetJsonObjectValue: \"account_type\" value is an unexpected type.\n"},
    {"DataNotObject", false, R"({"json":{"status":3,"data":7}})", DruxAccountStatus::RecentlyUnlinked, "", "", ""},
    {"Banned", true, R"({"json":{"status":9}})", DruxAccountStatus::Banned, "", "", ""},
    {"StatusString", false, R"({"json":{"status":"2","crmid":"C"}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: status is invalid.\n"},
    {"StatusUnknown", false, R"({"json":{"status":5}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: Unknown status value : 5\n"},
    {"StatusHuge", false, R"({"json":{"status":1e19}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: Unknown status value : 1e+19\n"},
    {"StatusBeyondInt32", false, R"({"json":{"status":4294967298}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: Unknown status value : "},
    {"UrlMissing", true, R"({"json":{"status":0}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: url is invalid.\n"},
    {"UrlEmpty", true, R"({"json":{"status":0,"url":""}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: url is empty.\n"},
    {"CrmIdMissing", false, R"({"json":{"status":2}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: crmid is invalid.\n"},
    {"CrmIdEmpty", false, R"({"json":{"status":2,"crmid":""}})", DruxAccountStatus::FailFormat, "", "",
     "ERROR: CallInfoIdApi: crmid is empty.\n"},
    {"Status403", false, R"({"status":403,"json":{"error":"x"}})", DruxAccountStatus::FailAuth, "", "",
     "WARNING: CallInfoIdApi: CallApiCommon() returns 7.\n"},
    {"NotJson", false, R"({"body":"oops"})", DruxAccountStatus::FailFormat, "", "", ""},
    {"Dropped", false, R"({"drop":"before_answer"})", DruxAccountStatus::FailCom, "", "", ""},
};

class InfoIdAnswers : public AccountTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoIdAnswers, GiveTheLinkStatus) {
    const InfoCase& c = GetParam();
    for (bool signedPoll : {false, true}) {
        const std::string key = signedPoll ? IssuedKey() : std::string();
        const AccountApi api = static_cast<AccountApi>((c.first ? 0 : 1) + (signedPoll ? 3 : 0));
        // Three times, for the transport retries of a dropped answer.
        const std::string form = c.form;
        if (*c.form) QueueForms(api, "[" + form + "," + form + "," + form + "]");
        Lines::Clear();
        InfoIdResult result;
        result.value = "stale";
        result.accountType = "stale";
        EXPECT_EQ(CallInfoIdApi(c.first, &cancel, &request, key, result), c.status) << signedPoll << Lines::Dump();
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(result.accountType, c.accountType);
        if (*c.line) {
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
        const mock::Entry last = Requests().back();
        EXPECT_EQ(HeaderNames(last).size(), signedPoll ? 4u : 3u);
        EXPECT_NE(last.path.find("/p" + std::to_string(static_cast<int>(api)) + "/"), std::string::npos) << last.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, InfoIdAnswers, ::testing::ValuesIn(kInfoCases),
                         [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

using InfoId = AccountTest;

TEST_F(InfoId, FollowsThePlayersLinkStateAtTheService) {
    MockCall(true, "/account/link",
             std::string("{\"user\":\"") + kUserId + R"(","state":"linked","crmid":"crm-77","account_type":"std"})");
    InfoIdResult result;
    EXPECT_EQ(CallInfoIdApi(false, &cancel, &request, IssuedKey(), result), DruxAccountStatus::Linked);
    EXPECT_EQ(result.value, "crm-77");
    EXPECT_EQ(result.accountType, "std");
}

TEST_F(InfoId, TheDefaultKeyIsRefusedWhereTheIssuedKeyIsRequired) {
    refusalsExpected = true;
    InfoIdResult result;
    EXPECT_EQ(CallInfoIdApi(true, &cancel, &request, SelectDefaultJwtKey(0), result), DruxAccountStatus::FailAuth);
    const picojson::array verdicts = Verdicts();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(verdicts[0].get("ok").evaluate_as_boolean());
}

TEST_F(InfoId, NoUserIdSendsNothing) {
    NorvoLog::GetGlobalValues()->SetUserId("");
    InfoIdResult result;
    result.value = "stale";
    EXPECT_EQ(CallInfoIdApi(true, &cancel, &request, "", result), DruxAccountStatus::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallInfoIdApi: SetUserID() is not succeeded.\n"));
    EXPECT_EQ(result.value, "");
    NorvoUpload::UploadInitialized = false;
    NorvoLog::GetGlobalValues()->SetUserId(kUserId);
    EXPECT_EQ(CallInfoIdApi(true, &cancel, &request, "", result), DruxAccountStatus::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallInfoIdApi: MakeJWT() failed.\n"));
    EXPECT_TRUE(Requests().empty());
}

struct AuthCase {
    const char* name;
    const char* form;
    ApiResult result;
    uint32_t intervalMs;
    const char* line;
};

const AuthCase kAuthCases[] = {
    {"Default", "", ApiResult::Success, 5000, ""},
    {"Interval2_9", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":2.9}})", ApiResult::Success, 2000, ""},
    {"Interval45", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":45}})", ApiResult::Success, 30000, ""},
    {"IntervalNegative", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":-3}})", ApiResult::Success, 0, ""},
    {"IntervalZero", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":0}})", ApiResult::Success, 0, ""},
    {"IntervalHuge", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":1e300}})", ApiResult::Success, 30000, ""},
    {"IntervalAbsent", R"({"json":{"device_client_id":"d","password_client_id":"p"}})", ApiResult::Success, 5000, ""},
    {"IntervalString", R"({"json":{"device_client_id":"d","password_client_id":"p","interval":"9"}})", ApiResult::Success,
     5000, "ERROR: GetJsonObjectValue: \"interval\" value is an unexpected type.\n"},
    {"NoDeviceClient", R"({"json":{"password_client_id":"p"}})", ApiResult::FailFormat, 0,
     "ERROR: CallAuthInfoApi: device_client_id is invalid.\n"},
    {"NoPasswordClient", R"({"json":{"device_client_id":"d","password_client_id":3}})", ApiResult::FailFormat, 0,
     "ERROR: CallAuthInfoApi: password_client_id is invalid.\n"},
    {"Status401", R"({"status":401,"json":{}})", ApiResult::HttpError, 0, "WARNING: CallAuthInfoApi: CallApiCommon() returns 7.\n"},
};

class AuthInfoAnswers : public AccountTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthInfoAnswers, GiveTheClientIdsAndInterval) {
    const AuthCase& c = GetParam();
    const std::string key = IssuedKey();
    if (*c.form) QueueForms(AccountApi::AuthInfo, std::string("[") + c.form + "]");
    AuthInfo info;
    info.deviceClientId = "stale";
    info.intervalMs = 1;
    EXPECT_EQ(CallAuthInfoApi(&cancel, &request, key, info), c.result) << Lines::Dump();
    EXPECT_EQ(info.intervalMs, c.intervalMs);
    if (c.result == ApiResult::Success) {
        EXPECT_EQ(info.deviceClientId, *c.form ? "d" : kDeviceClientId);
        EXPECT_EQ(info.passwordClientId, *c.form ? "p" : kPasswordClientId);
    } else {
        EXPECT_TRUE(info.deviceClientId.empty() && info.passwordClientId.empty());
    }
    if (*c.line) {
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    EXPECT_EQ(HeaderNames(Requests().back()),
              (std::vector<std::string>{"content-type", "authorization", "x-da-signature", "user-agent"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, AuthInfoAnswers, ::testing::ValuesIn(kAuthCases),
                         [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

TEST_F(AccountTest, AuthInfoWithoutAKeySendsNothing) {
    AuthInfo info;
    info.deviceClientId = "stale";
    EXPECT_EQ(CallAuthInfoApi(&cancel, &request, "", info), ApiResult::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallAuthInfoApi: Argument is empty.\n"));
    EXPECT_TRUE(info.deviceClientId.empty());
    EXPECT_TRUE(Requests().empty());
}

}  // namespace

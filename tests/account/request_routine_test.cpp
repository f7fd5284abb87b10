// The one request routine of the account client: transport retries, the one
// 429 retry, the status rule of each form, parsing and the "data" member, the
// dummy statuses and cancelling, seen through the requests that use it.
#include <windows.h>

#include <cstring>
#include <thread>

#include "account/account_data.h"
#include "account/account_timing.h"
#include "account_support.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

using Routine = AccountTest;
using std::chrono::milliseconds;

const char* kDrop = R"({"drop":"before_answer"})";

TEST_F(Routine, TransportFailuresAreSentAtMostThreeTimes) {
    QueueForms(AccountApi::JWTKey, std::string("[") + kDrop + "," + kDrop + "," + kDrop + "," + kDrop + "]");
    std::string key = "untouched";
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::FailCom);
    EXPECT_EQ(key, "untouched");
    EXPECT_EQ(Requests().size(), 3u);
    EXPECT_TRUE(Lines::Has("CallApiCommon: HTTPS request is failed. Retrying... (1)\n"));
    EXPECT_TRUE(Lines::Has("CallApiCommon: HTTPS request is failed. Retrying... (2)\n"));
    EXPECT_TRUE(Lines::Has("WARNING: CallApiCommon: HTTPS request is failed.\n"));
    EXPECT_TRUE(Lines::Has("WARNING: CallJWTKeyApi: CallApiCommon() returns 6.\n"));
    const auto entries = Requests();
    EXPECT_GE(entries[1].time - entries[0].time, 0.09);
}

TEST_F(Routine, A429RetryDoesNotResetTheTransportCount) {
    // fail, 429, fail, fail: the third transport failure ends it.
    QueueForms(AccountApi::JWTKey,
               std::string("[") + kDrop + R"(,{"status":429,"json":{}},)" + kDrop + "," + kDrop + R"(,{"jwtkey":"good"}])");
    std::string key;
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::FailCom) << Lines::Dump();
    EXPECT_EQ(Requests().size(), 4u);
    EXPECT_TRUE(Lines::Has("CallApiCommon: HTTP status code is 429. Retrying... (1)\n"));
}

TEST_F(Routine, One429IsRetriedAfterItsWait) {
    QueueForms(AccountApi::JWTKey, R"([{"status":429,"body":"slow down"},{"jwtkey":"good"}])");
    std::string key;
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Success) << Lines::Dump();
    EXPECT_FALSE(key.empty());
    const auto entries = Requests();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_GE(entries[1].time - entries[0].time, 0.29);
}

TEST_F(Routine, ASecond429IsAStatusLikeAnyOther) {
    QueueForms(AccountApi::JWTKey, R"([{"status":429,"json":{"key":"k1"}},{"status":429,"json":{"key":"k2"}}])");
    std::string key;
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::HttpError);
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_TRUE(Lines::Has("WARNING: CallApiCommon: HTTP status code is 429: {\"key\":\"<masked, 2 bytes>\"}\n"))
        << Lines::Dump();

    // Where the caller reads the status itself, the answer is returned.
    const std::string body = DeviceCodeBody();
    QueueForms(AccountApi::Token, R"([{"status":429,"json":{"error":"a"}},{"status":429,"json":{"error":"b"}}])");
    HttpHeader headers[] = {HttpHeader("Content-Type", "application/x-www-form-urlencoded"), MakeUserAgentHeader()};
    picojson::value out;
    EXPECT_EQ(CallApiCommon(out, false, &cancel, &request, AccountApi::Token, headers, 2, body.c_str()),
              ApiResult::Success);
    EXPECT_EQ(request.GetStatusCode(), 429u);
    EXPECT_EQ(out.serialize(), R"({"error":"b"})");
}

TEST_F(Routine, DataIsUnwrappedOnlyFromA2xxAnswer) {
    const std::string body = DeviceCodeBody();
    HttpHeader headers[] = {HttpHeader("Content-Type", "application/x-www-form-urlencoded"), MakeUserAgentHeader()};
    const struct {
        const char* form;
        const char* out;
    } cases[] = {
        {R"({"status":200,"json":{"data":{"a":1},"b":2}})", R"({"a":1})"},
        {R"({"status":201,"json":{"data":[1],"b":2}})", R"({"b":2,"data":[1]})"},
        {R"({"status":200,"json":{"data":"x"}})", R"({"data":"x"})"},
        {R"({"status":403,"json":{"data":{"a":1},"error":"e"}})", R"({"data":{"a":1},"error":"e"})"},
    };
    for (const auto& c : cases) {
        QueueForms(AccountApi::Token, std::string("[") + c.form + "]");
        picojson::value out;
        EXPECT_EQ(CallApiCommon(out, false, &cancel, &request, AccountApi::Token, headers, 2, body.c_str()),
                  ApiResult::Success);
        EXPECT_EQ(out.serialize(), c.out) << c.form;
    }
}

struct AnswerCase {
    const char* name;
    const char* form;
    ApiResult result;
    const char* line;
};

const AnswerCase kAnswerCases[] = {
    {"Status401", R"({"status":401,"json":{"error":"no"}})", ApiResult::HttpError,
     "WARNING: CallApiCommon: HTTP status code is 401: {\"error\":\"no\"}\n"},
    {"Status503Html", R"({"status":503,"body":"<html>busy</html>"})", ApiResult::HttpError,
     "WARNING: CallApiCommon: HTTP status code is 503: <masked, 17 bytes>\n"},
    {"RootArray", R"({"json":[1,2]})", ApiResult::FailFormat, "ERROR: CallApiCommon: JSON root is not an object.\n"},
    {"Empty", R"({"body":""})", ApiResult::FailFormat, "ERROR: CallApiCommon: parse error : "},
    {"NotJson", R"({"body":"<html>key=abc</html>"})", ApiResult::FailFormat, "ERROR: CallApiCommon: parse error : "},
    {"NumberBeyondDouble", R"({"body":"{\"key\":\"k\",\"n\":1e999}"})", ApiResult::FailFormat,
     "ERROR: CallApiCommon: parse error : number out of range\n"},
    {"MalformedWithKey", R"({"body":"{\"key\":\"leaked-key-0123456789\" x}"})", ApiResult::FailFormat,
     "ERROR: CallApiCommon: parse error : syntax error at line 1\n"},
};

class RoutineAnswers : public AccountTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RoutineAnswers, GiveTheirResultAndLine) {
    const AnswerCase& c = GetParam();
    secrets.push_back("leaked-key-0123456789");
    QueueForms(AccountApi::JWTKey, std::string("[") + c.form + "]");
    std::string key = "untouched";
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), c.result);
    EXPECT_EQ(key, "untouched");
    EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    EXPECT_EQ(Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, RoutineAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

struct SecretAnswerCase {
    const char* name;
    const char* form;
    const char* secret;
    const char* line;
};

// Answers that carry their secret in some other form than a plain string
// member: no log line may hold it.
const SecretAnswerCase kSecretAnswerCases[] = {
    {"TokenInAnArray", R"({"json":{"access_token":["tok-array-0123456789"],"n":1}})", "tok-array-0123456789",
     "CallApiCommon: Response: {\"access_token\":\"<masked, 24 bytes>\",\"n\":1}\n"},
    {"TokenInAnObject", R"({"json":{"data":{"refresh_token":{"v":"tok-object-0123456789"}}}})", "tok-object-0123456789",
     "CallApiCommon: Response: {\"data\":{\"refresh_token\":\"<masked, 29 bytes>\"}}\n"},
    {"RootArray", R"({"json":["tok-root-0123456789"]})", "tok-root-0123456789",
     "CallApiCommon: Response: <masked, 23 bytes>\n"},
    {"RootString", R"({"body":"\"tok-bare-0123456789\""})", "tok-bare-0123456789",
     "CallApiCommon: Response: <masked, 21 bytes>\n"},
    {"KeyGivenTwice", R"({"body":"{\"key\":\"tok-first-0123456789\",\"key\":\"tok-second-0123456789\"}"})",
     "tok-first-0123456789", "CallApiCommon: Response: {\"key\":\"<masked, 21 bytes>\"}\n"},
    {"ErrorStatus", R"({"status":500,"json":{"key":{"v":["tok-error-0123456789"]}}})", "tok-error-0123456789",
     "WARNING: CallApiCommon: HTTP status code is 500: {\"key\":\"<masked, 30 bytes>\"}\n"},
};

class RoutineSecretAnswers : public AccountTest, public ::testing::WithParamInterface<SecretAnswerCase> {};

TEST_P(RoutineSecretAnswers, ReachNoLogLine) {
    const SecretAnswerCase& c = GetParam();
    secrets.push_back(c.secret);  // every line is searched for it at the end
    if (std::strstr(c.form, "second")) secrets.push_back("tok-second-0123456789");
    QueueForms(AccountApi::JWTKey, std::string("[") + c.form + "]");
    std::string key;
    CallJWTKeyApi(&cancel, &request, key);
    EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    EXPECT_EQ(key.find("tok-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Forms, RoutineSecretAnswers, ::testing::ValuesIn(kSecretAnswerCases),
                         [](const ::testing::TestParamInfo<SecretAnswerCase>& info) { return info.param.name; });

TEST_F(Routine, DummyStatusesSendNothing) {
    const struct {
        int dummy;
        bool userDependent;
        ApiResult result;
        const char* line;
    } cases[] = {
        {1, true, ApiResult::Banned, "CallApiCommon: [DUMMY] DRUX Account is banned.\n"},
        {2, false, ApiResult::FailCom, "CallApiCommon: [DUMMY] HTTPS request is failed.\n"},
        {3, true, ApiResult::HttpError, "CallApiCommon: [DUMMY] HTTPS response is invalid.\n"},
    };
    for (const auto& c : cases) {
        GetAccountState().DummyDruxAccountStatus = c.dummy;
        Lines::Clear();
        TokenInfo tokens;
        TokenErrorInfo error;
        std::string key;
        const ApiResult result = c.userDependent
                                     ? CallTokenApiCommon(&cancel, &request, "a=b", true, tokens, error)
                                     : CallJWTKeyApi(&cancel, &request, key);
        EXPECT_EQ(result, c.result) << c.dummy;
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    EXPECT_TRUE(Requests().empty());
    // Banned only stands in for the endpoints that act for a player.
    GetAccountState().DummyDruxAccountStatus = 1;
    std::string key;
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Success);
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(Routine, ACancelDuringThe429WaitReturnsAtOnce) {
    ResetAccountTiming();  // the shipped 3000 ms
    QueueForms(AccountApi::JWTKey, R"([{"status":429,"json":{}}])");
    std::thread canceller([&] {
        for (int i = 0; i < 500 && !Lines::Has("Retrying... (1)"); ++i) Sleep(5);
        Sleep(50);
        cancel.Signal();
    });
    std::string key;
    const auto start = Clock::now();
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Cancelled);
    const auto spent = Clock::now() - start;
    canceller.join();
    EXPECT_LT(spent, milliseconds(2000));
    EXPECT_TRUE(Lines::Has("CallApiCommon: Retrying HTTPS request is cancelled. (HTTP 429)\n"));
    EXPECT_TRUE(Lines::Has("CallJWTKeyApi: CallApiCommon() cancelled.\n"));
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(Routine, ACancelDuringTheTransportRetryWaitReturnsAtOnce) {
    GetAccountTiming().transportRetryMs = 3000;
    QueueForms(AccountApi::JWTKey, std::string("[") + kDrop + "]");
    std::thread canceller([&] {
        for (int i = 0; i < 500 && !Lines::Has("Retrying... (1)"); ++i) Sleep(5);
        cancel.Signal();
    });
    std::string key;
    const auto start = Clock::now();
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Cancelled);
    canceller.join();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(Lines::Has("CallApiCommon: Retrying HTTPS request is cancelled. (COM error)\n"));
}

TEST_F(Routine, ACancelDuringARequestIsSeenWithinOnePollSlice) {
    QueueForms(AccountApi::JWTKey, R"([{"json":{},"delay_ms":4000}])");
    Clock::time_point signalled;
    std::thread canceller([&] {
        for (int i = 0; i < 1000 && Requests().empty(); ++i) Sleep(5);
        Sleep(100);
        signalled = Clock::now();
        cancel.Signal();
    });
    std::string key;
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Cancelled);
    canceller.join();
    const auto seen = Lines::First("CallApiCommon: HTTPS request is cancelled.\n");
    ASSERT_NE(seen, Clock::time_point()) << Lines::Dump();
    EXPECT_LT(seen - signalled, milliseconds(60));
}

TEST_F(Routine, AnEventThatCouldNotBeMadeSendsNothing) {
    NorvoCore::ZEvent broken;
    broken.Close();
    std::string key;
    const auto start = Clock::now();
    EXPECT_EQ(CallJWTKeyApi(&broken, &request, key), ApiResult::Fail);
    EXPECT_EQ(CallJWTKeyApi(nullptr, &request, key), ApiResult::Fail);
    EXPECT_LT(Clock::now() - start, milliseconds(500));
    EXPECT_TRUE(Requests().empty());
}

}  // namespace

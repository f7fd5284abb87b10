// getAccessToken against the configured mock token server: each scripted
// answer's result, flags, geographic fields and log line; reuse, forcing,
// spacing, stopping, and a bcrypt failure that must not become a request.
#include <windows.h>

#include "core/global_values.h"
#include "core/https/https.h"
#include "telemetry_support.h"
#include "upload/access_token.h"
#include "upload/message_data.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

using namespace telemetry_test;
using NorvoUpload::getAccessToken;

namespace {

struct TokenCase {
    const char* name;
    const char* form;        // one queued answer (JSON), or "" for the server's own success
    bool token;              // a token is returned
    bool ng;
    const char* line;        // a line that must be logged
    const char* country;     // expected geo_country afterwards ("" = left as it was: "before")
    const char* region;
};

const TokenCase kTokenCases[] = {
    {"Issued", "", true, false, "getAccessToken: AccessToken is gotten. (time = ", "JP", "13"},
    {"NgAlone", R"({"raw":"NG"})", false, true, "WARNING: getAccessToken: NG response\n", "before", "before"},
    {"NgColon", R"({"raw":"NG:"})", false, true, "WARNING: getAccessToken: NG response\n", "before", "before"},
    {"NgReason", R"({"raw":"NG:maintenance"})", false, true, "WARNING: getAccessToken: NG response: maintenance\n",
     "before", "before"},
    {"Status401", R"({"status":401,"body":"denied"})", false, true,
     "WARNING: getAccessToken: HTTP status code is 401. Cannot get AccessToken.\n", "before", "before"},
    {"Status500", R"({"status":500,"body":"oops"})", false, true,
     "WARNING: getAccessToken: HTTP status code is 500. Cannot get AccessToken.\n", "before", "before"},
    // The body of a parse error may hold a token: it is logged masked.
    {"NotJson", R"({"raw":"<html>tok-in-html</html>"})", false, true, "getAccessToken: response: <masked, 24 bytes>\n",
     "before", "before"},
    {"NumberBeyondDouble", R"({"raw":"{\"access_token\":\"tok-big-1\",\"n\":1e999}"})", false, true,
     "WARNING: getAccessToken: parse error: number out of range\n", "before", "before"},
    {"NotObject", R"({"raw":"[1,2]"})", false, true,
     "WARNING: getAccessToken: invalid format: root element is not object.\n", "before", "before"},
    {"NoToken", R"({"token":{"country":"FR"}})", false, true,
     "WARNING: getAccessToken: invalid format: \"access_token\" is not contained.\n", "before", "before"},
    {"TokenNotString", R"({"token":{"access_token":5}})", false, true,
     "WARNING: getAccessToken: invalid format: \"access_token\" is not string.\n", "before", "before"},
    {"Dropped", R"({"drop":"before_answer"})", false, false,
     "WARNING: getAccessToken: HTTPS request is failed. Cannot get AccessToken.\n", "before", "before"},
    {"GeoNumberIgnored", R"({"token":{"access_token":"tok-geo-1","country":81,"region":"27"}})", true, false,
     "getAccessToken: AccessToken is gotten.", "before", "27"},
    {"Delayed", R"({"token":{"access_token":"tok-late-1"},"delay_ms":300})", true, false,
     "getAccessToken: AccessToken is gotten.", "before", "before"},
};

class TokenAnswers : public TelemetryTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenAnswers, GiveTheResultFlagsFieldsAndLine) {
    const TokenCase c = GetParam();
    secrets = {"tok-geo-1", "tok-late-1", "tok-in-html", "tok-big-1"};
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    values->geo_country = "before";
    values->geo_region = "before";
    if (*c.form) QueueForms(kTokenPath, std::string("[") + c.form + "]");
    https::Https request;
    bool aborted = true, ng = !c.ng;
    const char* token = getAccessToken(request, true, &aborted, &ng, nullptr);
    EXPECT_EQ(token != nullptr, c.token) << Lines::Dump();
    EXPECT_FALSE(aborted);
    EXPECT_EQ(ng, c.ng);
    EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    EXPECT_EQ(values->geo_country, c.country);
    EXPECT_EQ(values->geo_region, c.region);
    EXPECT_EQ(Verdicts(kTokenPath), 1u);
    if (c.token) {
        EXPECT_EQ(NorvoUpload::GetMessageData().accessToken, token);
        EXPECT_TRUE(Lines::Has("getAccessToken: AccessToken: <masked, "));
    } else {
        EXPECT_EQ(NorvoUpload::GetMessageData().accessTokenTime.load(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TokenAnswers, ::testing::ValuesIn(kTokenCases),
                         [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

using AccessToken = TelemetryTest;

TEST_F(AccessToken, UnencodedPlusIsASpaceAndTheIssuedFieldsAreStored) {
    secrets = {"tok a b"};
    QueueForms(kTokenPath, R"([{"raw":"{\"access_token\":\"tok+a+b\",\"city\":\"Kyoto\",\"ipaddr\":\"198.51.100.2\"}"}])");
    https::Https request;
    bool aborted = false, ng = false;
    const char* token = getAccessToken(request, true, &aborted, &ng, nullptr);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "tok a b");
    EXPECT_EQ(NorvoLog::GetGlobalValues()->geo_city, "Kyoto");
    EXPECT_EQ(NorvoLog::GetGlobalValues()->user_ip, "198.51.100.2");
}

TEST_F(AccessToken, ReuseMakesNoRequestAndForcingGoesAtOnce) {
    https::Https request;
    bool aborted = false, ng = false;
    const std::string first = getAccessToken(request, false, &aborted, &ng, nullptr);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Verdicts(kTokenPath), 1u);
    // Young enough: the stored token, no request, no spacing wait.
    const char* again = getAccessToken(request, false, &aborted, &ng, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(Verdicts(kTokenPath), 1u);
    // Forced right after a success: a new request at once.
    const auto start = std::chrono::steady_clock::now();
    const std::string forced = getAccessToken(request, true, &aborted, &ng, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_NE(forced, first);
    EXPECT_EQ(Verdicts(kTokenPath), 2u);
    EXPECT_FALSE(Lines::Has("for retry."));
}

TEST_F(AccessToken, AgedTokenIsRenewedAndAFailureSpacesTheNextAttempt) {
    // The token clock is driven by the test; waits stay real.
    std::atomic<int64_t> clock{1000LL * 10000000};
    NorvoUpload::GetUploadTiming().tokenClock = [&clock] { return clock.load(); };
    https::Https request;
    bool aborted = false, ng = false;
    ASSERT_NE(getAccessToken(request, false, &aborted, &ng, nullptr), nullptr);
    clock += 3589LL * 10000000;
    ASSERT_NE(getAccessToken(request, false, &aborted, &ng, nullptr), nullptr);
    EXPECT_EQ(Verdicts(kTokenPath), 1u);
    clock += 1LL * 10000000;  // 3,590 s old: renewed
    ASSERT_NE(getAccessToken(request, false, &aborted, &ng, nullptr), nullptr);
    EXPECT_EQ(Verdicts(kTokenPath), 2u);

    // A failure, then a call 2 s later: 3,000 ms of waiting first.
    QueueForms(kTokenPath, R"([{"drop":"before_answer"}])");
    EXPECT_EQ(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    clock += 2LL * 10000000;
    Lines::Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(Lines::Has("getAccessToken: Wait 3000 msec. for retry.\n")) << Lines::Dump();
    EXPECT_GE(waited, std::chrono::milliseconds(2950));
    EXPECT_EQ(Verdicts(kTokenPath), 4u);

    // A failure, then a call 6 s later: at once.
    QueueForms(kTokenPath, R"([{"drop":"before_answer"}])");
    EXPECT_EQ(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    clock += 6LL * 10000000;
    Lines::Clear();
    EXPECT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    EXPECT_FALSE(Lines::Has("for retry.")) << Lines::Dump();
}

TEST_F(AccessToken, StopDuringTheSpacingWaitAborts) {
    std::atomic<int64_t> clock{5000LL * 10000000};
    NorvoUpload::GetUploadTiming().tokenClock = [&clock] { return clock.load(); };
    QueueForms(kTokenPath, R"([{"drop":"before_answer"}])");
    https::Https request;
    bool aborted = false, ng = false;
    EXPECT_EQ(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    NorvoUpload::GetMessageData().stopEvent->Signal();
    EXPECT_EQ(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(ng);
    EXPECT_TRUE(Lines::Has("getAccessToken: Abort waiting because the game requested that exiting the logging.\n"));
    EXPECT_EQ(Verdicts(kTokenPath), 1u);
}

TEST_F(AccessToken, StopDuringAStalledRequestClosesItWithinTheClosingWait) {
    QueueForms(kTokenPath, R"([{"token":{"access_token":"tok-never"},"delay_ms":8000}])");
    secrets = {"tok-never"};
    https::Https request;
    bool aborted = false, ng = false;
    std::atomic<int> steps{0};
    std::thread stopper([] {
        Sleep(400);
        NorvoUpload::GetMessageData().stopEvent->Signal();
    });
    const auto start = std::chrono::steady_clock::now();
    const char* token = getAccessToken(request, true, &aborted, &ng, [&steps] {
        ++steps;
        return steps.load() >= 50;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(token, nullptr);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(Lines::Has("getAccessToken: Abort HTTPS request because the game requested that exiting the logging.\n"));
    EXPECT_LT(took, std::chrono::milliseconds(400 + 3000 + 600));
    // The step function ran while the request was waited for, and stopped once it reported completion.
    EXPECT_EQ(steps.load(), 50);
}

TEST_F(AccessToken, FailedBcryptIsAFailedAttemptWithoutARequest) {
    // What a failed hash used to become: the failure marker padded to 60.
    NorvoUpload::GetUploadTiming().bcrypt = [](const char*) { return std::string("*0") + std::string(58, '\0'); };
    https::Https request;
    bool aborted = false, ng = false;
    EXPECT_EQ(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    EXPECT_FALSE(aborted);
    EXPECT_FALSE(ng);
    EXPECT_TRUE(Lines::Has("WARNING: getAccessToken: MakeBcryptHash() failed. Cannot get AccessToken.\n"));
    EXPECT_EQ(Verdicts(kTokenPath), 0u);
    // It was an attempt: the next one is spaced.
    EXPECT_FALSE(NorvoUpload::AccessTokenFirstAttempt);
}

TEST_F(AccessToken, EachEnvironmentHasItsOwnEndpoint) {
    https::Https request;
    bool aborted = false, ng = false;
    for (uint32_t env = 0; env < 3; ++env) {
        NorvoUpload::AccessEndpointDevMode = env;
        EXPECT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr) << env;
        const std::string path = "/cfg/token/" + std::to_string(env);
        EXPECT_EQ(Verdicts(path), 1u) << path;
    }
    NorvoUpload::AccessEndpointDevMode = 0;
    EXPECT_EQ(NorvoUpload::GetAccessTokenUrl(3), "");
    EXPECT_EQ(NorvoUpload::GetAccessTokenUrl(-1), "");
}

}  // namespace

// The device authorization and the four token grants against the mock
// account service, which rebuilds every form body byte for byte from its
// fields and checks the client IDs, codes and tokens it issued.
#include <windows.h>

#include <climits>

#include "account_support.h"
#include "core/platform/clock.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

constexpr int64_t kSecond = 10000000;

struct DeviceAuthCase {
    const char* name;
    const char* form;
    ApiResult result;
    uint32_t intervalMs;
    int64_t expiresSeconds;  // -1: saturated
    const char* line;
};

const char* const kAnswerHead = R"({"json":{"device_code":"@issue:device_code","user_code":"UC-9","verification_uri_complete":"https://v.test/a")";

const DeviceAuthCase kDeviceAuthCases[] = {
    {"Default", "", ApiResult::Success, 5000, 900, ""},
    {"Interval7", ",\"expires_in\":600,\"interval\":7}}", ApiResult::Success, 7000, 600, ""},
    {"Interval45", ",\"expires_in\":600,\"interval\":45}}", ApiResult::Success, 30000, 600, ""},
    {"IntervalNegative", ",\"expires_in\":600,\"interval\":-3}}", ApiResult::Success, 0, 600, ""},
    {"IntervalFraction", ",\"expires_in\":600,\"interval\":2.9}}", ApiResult::Success, 2000, 600, ""},
    {"NoInterval", ",\"expires_in\":600}}", ApiResult::Success, 5000, 600, ""},
    {"ExpiresZero", ",\"expires_in\":0}}", ApiResult::Success, 5000, 0, ""},
    {"ExpiresNegative", ",\"expires_in\":-20}}", ApiResult::Success, 5000, 0, ""},
    {"ExpiresHalf", ",\"expires_in\":0.5}}", ApiResult::Success, 5000, 0, ""},
    {"ExpiresHuge", ",\"expires_in\":1e300}}", ApiResult::Success, 5000, -1, ""},
    {"NoExpires", "}}", ApiResult::FailFormat, 0, 0, "ERROR: CallMailLoginInfoApi: expires_in is invalid.\n"},
};

class DeviceAuthorization : public AccountTest, public ::testing::WithParamInterface<DeviceAuthCase> {};

TEST_P(DeviceAuthorization, GivesCodesExpiryAndInterval) {
    const DeviceAuthCase& c = GetParam();
    if (*c.form) QueueForms(AccountApi::MailLoginInfo, std::string("[") + kAnswerHead + c.form + "]");
    AuthInfo auth;
    auth.deviceClientId = kDeviceClientId;
    MailLoginInfo info;
    info.userCode = "stale";
    const int64_t before = static_cast<int64_t>(GetClockIncludingSuspend());
    EXPECT_EQ(CallMailLoginInfoApi(&cancel, &request, auth, info), c.result) << Lines::Dump();
    const int64_t after = static_cast<int64_t>(GetClockIncludingSuspend());
    if (*c.line) {
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    if (c.result != ApiResult::Success) {
        EXPECT_TRUE(info.deviceCode.empty() && info.userCode.empty());
        return;
    }
    EXPECT_EQ(info.deviceCode, Issued("device_code").back());
    EXPECT_FALSE(info.userCode.empty());
    EXPECT_FALSE(info.verificationUriComplete.empty());
    EXPECT_EQ(info.intervalMs, c.intervalMs);
    if (c.expiresSeconds < 0) {
        EXPECT_EQ(info.expiry, INT64_MAX);
    } else {
        EXPECT_GE(info.expiry, before + c.expiresSeconds * kSecond);
        EXPECT_LE(info.expiry, after + c.expiresSeconds * kSecond);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceAuthorization, ::testing::ValuesIn(kDeviceAuthCases),
                         [](const ::testing::TestParamInfo<DeviceAuthCase>& info) { return info.param.name; });

using OAuth = AccountTest;

TEST_F(OAuth, DeviceAuthorizationRefusals) {
    const struct {
        const char* form;
        ApiResult result;
        const char* line;
    } cases[] = {
        {R"({"json":{"user_code":"u","verification_uri_complete":"v","expires_in":5}})", ApiResult::FailFormat,
         "ERROR: CallMailLoginInfoApi: device_code is invalid.\n"},
        {R"({"json":{"device_code":"","user_code":"u","verification_uri_complete":"v","expires_in":5}})",
         ApiResult::FailFormat, "ERROR: CallMailLoginInfoApi: device_code is invalid.\n"},
        {R"({"json":{"device_code":"d","user_code":"","verification_uri_complete":"v","expires_in":5}})",
         ApiResult::FailFormat, "ERROR: CallMailLoginInfoApi: user_code is invalid.\n"},
        {R"({"json":{"device_code":"d","user_code":"u","verification_uri_complete":1,"expires_in":5}})",
         ApiResult::FailFormat, "ERROR: CallMailLoginInfoApi: verification_uri_complete is invalid.\n"},
        {R"({"status":403,"json":{"error":"x"}})", ApiResult::HttpError,
         "WARNING: CallMailLoginInfoApi: CallApiCommon() returns 7.\n"},
    };
    AuthInfo auth;
    auth.deviceClientId = kDeviceClientId;
    for (const auto& c : cases) {
        QueueForms(AccountApi::MailLoginInfo, std::string("[") + c.form + "]");
        Lines::Clear();
        MailLoginInfo info;
        EXPECT_EQ(CallMailLoginInfoApi(&cancel, &request, auth, info), c.result);
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
        EXPECT_TRUE(info.deviceCode.empty());
    }
    auth.deviceClientId.clear();
    MailLoginInfo info;
    const size_t sent = Requests().size();
    EXPECT_EQ(CallMailLoginInfoApi(&cancel, &request, auth, info), ApiResult::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallMailLoginInfoApi: Argument is empty.\n"));
    EXPECT_EQ(Requests().size(), sent);
}

struct GrantCase {
    const char* name;
    const char* form;
    ApiResult result;
    bool expired;
    const char* line;
};

const GrantCase kDeviceGrantCases[] = {
    {"Tokens", "", ApiResult::Success, false, ""},
    {"Pending", R"({"status":403,"json":{"error":"@cfg:da_error_device_code_pending"}})", ApiResult::Pending, false,
     "CallMailLoginTokenApi: HTTP status code is 403 (Pending): {\"error\":\"test_auth_pending\"}\n"},
    {"Expired", R"({"status":403,"json":{"error":"@cfg:da_error_device_code_expired"}})", ApiResult::HttpError, true,
     "CallMailLoginTokenApi: HTTP status code is 403 (Expired): "},
    {"Other403", R"({"status":403,"json":{"error":"slow_down"}})", ApiResult::HttpError, false,
     "WARNING: CallMailLoginTokenApi: HTTP status code is 403: {\"error\":\"slow_down\"}\n"},
    {"Banned500",
     R"({"status":500,"json":{"error":"@cfg:da_error_token_banned","error_description":"@cfg:da_error_token_banned_description"}})",
     ApiResult::Banned, false, "WARNING: CallTokenApiCommon: HTTP status code is 500 (Banned): "},
    {"Banned403",
     R"({"status":403,"json":{"error":"@cfg:da_error_token_banned","error_description":"@cfg:da_error_token_banned_description"}})",
     ApiResult::Banned, false, "WARNING: CallMailLoginTokenApi: CallTokenApiCommon() returns 4.\n"},
    {"BannedCodeOtherDescription",
     R"({"status":403,"json":{"error":"@cfg:da_error_token_banned","error_description":"other"}})",
     ApiResult::HttpError, false, "WARNING: CallMailLoginTokenApi: HTTP status code is 403: "},
    {"Refused403", R"({"status":403,"json":{"error":"@cfg:da_error_token_refused"}})", ApiResult::FailAuth, false,
     "WARNING: CallTokenApiCommon: HTTP status code is 403 (FailAuth): "},
    {"Refused500", R"({"status":500,"json":{"error":"@cfg:da_error_token_refused"}})", ApiResult::HttpError, false,
     "WARNING: CallMailLoginTokenApi: HTTP status code is 500: "},
    {"NoErrorMember", R"({"status":400,"json":{"error_description":"x"}})", ApiResult::FailFormat, false,
     "WARNING: CallTokenApiCommon: HTTP status code is 400 (FailFormat): "},
    {"NoIdToken", R"({"json":{"access_token":"@issue:access_token","refresh_token":"@issue:refresh_token","expires_in":60}})",
     ApiResult::FailFormat, false, "ERROR: CallTokenApiCommon: id_token is invalid.\n"},
    {"NoRefreshToken", R"({"json":{"access_token":"@issue:access_token","id_token":"@issue:id_token","expires_in":60}})",
     ApiResult::FailFormat, false, "ERROR: CallTokenApiCommon: refresh_token is invalid.\n"},
    {"EmptyAccessToken",
     R"({"json":{"access_token":"","refresh_token":"@issue:refresh_token","id_token":"@issue:id_token","expires_in":60}})",
     ApiResult::FailFormat, false, "ERROR: CallTokenApiCommon: access_token is invalid.\n"},
    {"ExpiresString",
     R"({"json":{"access_token":"@issue:access_token","refresh_token":"@issue:refresh_token","id_token":"@issue:id_token","expires_in":"60"}})",
     ApiResult::FailFormat, false, "ERROR: CallTokenApiCommon: expires_in is invalid.\n"},
    {"MalformedWithTokens", R"({"body":"{\"access_token\":\"at-leak-0123456789\",\"refresh_token\":"})",
     ApiResult::FailFormat, false, "WARNING: CallMailLoginTokenApi: CallTokenApiCommon() returns 8.\n"},
};

class DeviceCodeGrant : public AccountTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(DeviceCodeGrant, ClassifiesTheAnswer) {
    const GrantCase& c = GetParam();
    secrets.push_back("at-leak-0123456789");
    const std::string body = DeviceCodeBody();
    if (*c.form) QueueForms(AccountApi::Token, std::string("[") + c.form + "]");
    TokenInfo tokens;
    tokens.accessToken = "stale";
    bool expired = !c.expired;
    const int64_t before = static_cast<int64_t>(GetClockIncludingSuspend());
    EXPECT_EQ(CallMailLoginTokenApi(&cancel, &request, body, tokens, &expired), c.result) << Lines::Dump();
    EXPECT_EQ(expired, c.expired);
    if (*c.line) {
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    if (c.result == ApiResult::Success) {
        EXPECT_EQ(tokens.accessToken, Issued("access_token").back());
        EXPECT_EQ(tokens.refreshToken, Issued("refresh_token").back());
        EXPECT_GE(tokens.expiry, before + 3600 * kSecond);
        EXPECT_LE(tokens.expiry, static_cast<int64_t>(GetClockIncludingSuspend()) + 3600 * kSecond);
    } else {
        EXPECT_TRUE(tokens.accessToken.empty() && tokens.refreshToken.empty());
        EXPECT_EQ(tokens.expiry, 0);
    }
    // The expired flag may be left out.
    if (c.expired) {
        QueueForms(AccountApi::Token, std::string("[") + c.form + "]");
        EXPECT_EQ(CallMailLoginTokenApi(&cancel, &request, body, tokens, nullptr), ApiResult::HttpError);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceCodeGrant, ::testing::ValuesIn(kDeviceGrantCases),
                         [](const ::testing::TestParamInfo<GrantCase>& info) { return info.param.name; });

TEST_F(OAuth, DeviceCodeBodyIsWipedWhenItCannotBeMade) {
    std::string body;
    ASSERT_TRUE(MakeMailLoginTokenApiBody(kDeviceClientId, "code/with+chars", body));
    EXPECT_EQ(body, "client_id=norvo-device-client&device_code=code%2Fwith%2Bchars"
                    "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    const char* buffer = body.data();
    const size_t capacity = body.capacity();
    EXPECT_FALSE(MakeMailLoginTokenApiBody("", "code", body));
    EXPECT_TRUE(Lines::Has("ERROR: MakeMailLoginTokenApiBody: Argument is empty.\n"));
    ASSERT_EQ(body.data(), buffer);
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
    TokenInfo tokens;
    EXPECT_EQ(CallMailLoginTokenApi(&cancel, &request, "", tokens, nullptr), ApiResult::Fail);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(OAuth, PasswordGrantAndItsOneTimePassword) {
    // Plain success.
    TokenInfo tokens = Login();
    EXPECT_EQ(tokens.accessToken, Issued("access_token").back());

    // A second factor asked for: the MFA token comes out and opens the OTP grant.
    QueueForms(AccountApi::Token, R"([{"status":403,"json":{"error":"@cfg:da_error_mfa_required","mfa_token":"@issue:mfa_token"}}])");
    std::string mfa = "stale";
    EXPECT_EQ(CallPasswordLoginTokenApi(&cancel, &request, kPasswordClientId, "player@norvo.test", kPassword, tokens, mfa),
              ApiResult::Pending);
    EXPECT_EQ(mfa, Issued("mfa_token").back());
    EXPECT_TRUE(tokens.accessToken.empty());
    EXPECT_TRUE(Lines::Has("CallPasswordLoginTokenApi: HTTP status code is 403 (Additional): ")) << Lines::Dump();
    EXPECT_EQ(CallPasswordLoginOTPTokenApi(&cancel, &request, kPasswordClientId, mfa, "123456", tokens),
              ApiResult::Success)
        << Lines::Dump();
    EXPECT_EQ(tokens.accessToken, Issued("access_token").back());

    // A wrong one-time password.
    QueueForms(AccountApi::Token, R"([{"status":403,"json":{"error":"@cfg:da_error_token_refused"}}])");
    EXPECT_EQ(CallPasswordLoginOTPTokenApi(&cancel, &request, kPasswordClientId, mfa, "000000", tokens),
              ApiResult::FailAuth);
    EXPECT_TRUE(Lines::Has("WARNING: CallPasswordLoginOTPTokenApi: CallTokenApiCommon() returns 3.\n"));

    // MFA asked for without a token to go on with.
    QueueForms(AccountApi::Token, R"([{"status":403,"json":{"error":"@cfg:da_error_mfa_required"}}])");
    Lines::Clear();
    EXPECT_EQ(CallPasswordLoginTokenApi(&cancel, &request, kPasswordClientId, "player@norvo.test", kPassword, tokens, mfa),
              ApiResult::FailFormat);
    EXPECT_TRUE(mfa.empty());
    EXPECT_TRUE(Lines::Has("WARNING: CallPasswordLoginTokenApi: HTTP status code is 403 (FailFormat): "));
    EXPECT_TRUE(Lines::Has("WARNING: CallPasswordLoginTokenApi: mfa_token is invalid or not found.\n"));

    // A refused password.
    QueueForms(AccountApi::Token, R"([{"status":403,"json":{"error":"@cfg:da_error_token_refused"}}])");
    EXPECT_EQ(CallPasswordLoginTokenApi(&cancel, &request, kPasswordClientId, "player@norvo.test", kPassword, tokens, mfa),
              ApiResult::FailAuth);
    QueueForms(AccountApi::Token, R"([{"status":400,"json":{"error":"invalid_request"}}])");
    EXPECT_EQ(CallPasswordLoginTokenApi(&cancel, &request, kPasswordClientId, "player@norvo.test", kPassword, tokens, mfa),
              ApiResult::HttpError);
    EXPECT_TRUE(Lines::Has("WARNING: CallPasswordLoginTokenApi: HTTP status code is 400: "));
}

TEST_F(OAuth, GrantArgumentsAreCheckedBeforeSending) {
    TokenInfo tokens;
    std::string mfa;
    const struct {
        const char* client;
        const char* user;
        const char* password;
    } passwordCases[] = {{"", "u", "p"}, {"c", "", "p"}, {"c", "u", ""}};
    for (const auto& c : passwordCases) {
        EXPECT_EQ(CallPasswordLoginTokenApi(&cancel, &request, c.client, c.user, c.password, tokens, mfa), ApiResult::Fail);
    }
    EXPECT_EQ(CallPasswordLoginOTPTokenApi(&cancel, &request, "c", "", "1", tokens), ApiResult::Fail);
    EXPECT_EQ(CallPasswordLoginOTPTokenApi(&cancel, &request, "c", "m", "", tokens), ApiResult::Fail);
    tokens.refreshToken = "rt";
    EXPECT_EQ(CallAccessTokenRefreshApi(&cancel, &request, "", tokens), ApiResult::Fail);
    EXPECT_EQ(tokens.refreshToken, "rt");
    EXPECT_EQ(Lines::Count("Argument is empty.\n"), 6u) << Lines::Dump();
    EXPECT_TRUE(Requests().empty());
}

TEST_F(OAuth, RefreshKeepsTheRefreshTokenUnlessANewOneComes) {
    TokenInfo tokens = Login();
    const std::string firstRefresh = tokens.refreshToken;
    ASSERT_FALSE(firstRefresh.empty());

    EXPECT_EQ(CallAccessTokenRefreshApi(&cancel, &request, kPasswordClientId, tokens), ApiResult::Success) << Lines::Dump();
    EXPECT_EQ(tokens.accessToken, Issued("access_token").back());
    EXPECT_EQ(tokens.refreshToken, Issued("refresh_token").back());
    EXPECT_NE(tokens.refreshToken, firstRefresh);
    const std::string secondRefresh = tokens.refreshToken;

    for (const char* noNewToken :
         {R"({"json":{"access_token":"@issue:access_token","id_token":"@issue:id_token","expires_in":60}})",
          R"({"json":{"access_token":"@issue:access_token","refresh_token":"","id_token":"@issue:id_token","expires_in":60}})"}) {
        QueueForms(AccountApi::Token, std::string("[") + noNewToken + "]");
        EXPECT_EQ(CallAccessTokenRefreshApi(&cancel, &request, kPasswordClientId, tokens), ApiResult::Success);
        EXPECT_EQ(tokens.refreshToken, secondRefresh);
        EXPECT_EQ(tokens.accessToken, Issued("access_token").back());
    }

    QueueForms(AccountApi::Token, R"([{"status":403,"json":{"error":"@cfg:da_error_token_refused"}}])");
    EXPECT_EQ(CallAccessTokenRefreshApi(&cancel, &request, kPasswordClientId, tokens), ApiResult::FailAuth);
    EXPECT_TRUE(Lines::Has("WARNING: CallAccessTokenRefreshApi: CallTokenApiCommon() returns FailAuth.\n"));
    EXPECT_TRUE(tokens.accessToken.empty());
    EXPECT_EQ(tokens.expiry, 0);
    EXPECT_EQ(tokens.refreshToken, secondRefresh);
}

TEST_F(OAuth, RecordsAreWipedToTheirCapacity) {
    TokenInfo tokens;
    tokens.accessToken.assign(300, 'a');
    tokens.accessToken.resize(10);
    const char* buffer = tokens.accessToken.data();
    const size_t capacity = tokens.accessToken.capacity();
    tokens.Clear();
    ASSERT_EQ(tokens.accessToken.data(), buffer);
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

}  // namespace

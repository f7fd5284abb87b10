// Device registration, verification and logout against the mock account
// service, which checks the bearer token it issued and the exact JSON body.
#include <windows.h>

#include "account_support.h"
#include "core/global_values.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

using Device = AccountTest;

TEST_F(Device, RegistrationBodyAndAnswers) {
    const TokenInfo tokens = Login();
    for (bool byMail : {false, true}) {
        EXPECT_EQ(CallRegisterDeviceApi(&cancel, &request, tokens.accessToken, "dev-1", "PC/1 \"home\"", "Windows 10",
                                        byMail),
                  ApiResult::Success)
            << Lines::Dump();
        EXPECT_EQ(Requests().back().body,
                  std::string("{\"auth_method\":\"") + (byMail ? "email" : "password") +
                      R"(","device_id":"dev-1","device_name":"PC\/1 \"home\"","device_os":"Windows 10","title":"norvoAccountTest"})");
    }
    const struct {
        const char* form;
        ApiResult result;
        const char* line;
    } cases[] = {
        {R"({"status":403,"json":{"error":"@cfg:da_error_device_verification_required"}})", ApiResult::Pending,
         "CallRegisterDeviceApi: HTTP status code is 403 (Additional): {\"error\":\"tvreq\"}\n"},
        {R"({"status":403,"json":{"error":"other"}})", ApiResult::HttpError,
         "WARNING: CallRegisterDeviceApi: HTTP status code is 403: {\"error\":\"other\"}\n"},
        {R"({"status":403,"json":{"message":"no"}})", ApiResult::FailFormat,
         "WARNING: CallRegisterDeviceApi: HTTP status code is 403 (FailFormat): "},
        {R"({"status":401,"json":{"error":"@cfg:da_error_device_verification_required"}})", ApiResult::HttpError,
         "WARNING: CallRegisterDeviceApi: HTTP status code is 401: "},
        {R"({"status":403,"body":"denied"})", ApiResult::FailFormat,
         "WARNING: CallRegisterDeviceApi: CallApiCommon() returns 8.\n"},
    };
    for (const auto& c : cases) {
        QueueForms(AccountApi::RegisterDevice, std::string("[") + c.form + "]");
        Lines::Clear();
        EXPECT_EQ(CallRegisterDeviceApi(&cancel, &request, tokens.accessToken, "dev-1", "PC", "Windows 10", false),
                  c.result)
            << c.form;
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    const size_t sent = Requests().size();
    for (int empty = 0; empty < 4; ++empty) {
        EXPECT_EQ(CallRegisterDeviceApi(&cancel, &request, empty == 0 ? "" : tokens.accessToken, empty == 1 ? "" : "d",
                                        empty == 2 ? "" : "n", empty == 3 ? "" : "o", false),
                  ApiResult::Fail);
    }
    EXPECT_EQ(Requests().size(), sent);
}

TEST_F(Device, VerificationPolls) {
    const TokenInfo tokens = Login();
    const std::string body = MakeVerifyDeviceApiBody("dev-1");
    EXPECT_EQ(body, R"({"device_id":"dev-1","title":"norvoAccountTest"})");
    EXPECT_EQ(MakeVerifyDeviceApiBody(""), R"({"device_id":"","title":"norvoAccountTest"})");
    QueueForms(AccountApi::VerifyDevice,
               R"([{"status":403,"json":{"error":"@cfg:da_error_device_verification_pending"}},{"body":"not json"},{"status":403,"json":{"error":"@cfg:da_error_device_verification_required"}}])");
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, tokens.accessToken, body), ApiResult::Pending);
    EXPECT_TRUE(Lines::Has("CallVerifyDeviceApi: HTTP status code is 403 (Pending): {\"error\":\"tvpen\"}\n"));
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, tokens.accessToken, body), ApiResult::FailFormat);
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, tokens.accessToken, body), ApiResult::HttpError);
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, tokens.accessToken, body), ApiResult::Success);
    EXPECT_EQ(Requests().back().body, body);
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, tokens.accessToken, ""), ApiResult::Fail);
    EXPECT_EQ(CallVerifyDeviceApi(&cancel, &request, "", body), ApiResult::Fail);

    NorvoLog::GetGlobalValues()->project.clear();
    EXPECT_EQ(MakeVerifyDeviceApiBody("dev-1"), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeVerifyDeviceApiBody: SetAppInformations() is not succeeded.\n"));
}

TEST_F(Device, Logout) {
    const TokenInfo tokens = Login();
    EXPECT_EQ(CallLogoutApi(&cancel, &request, tokens.accessToken), ApiResult::Success) << Lines::Dump();
    EXPECT_EQ(Requests().back().body, R"({"title":"norvoAccountTest"})");
    QueueForms(AccountApi::Logout, R"([{"status":403,"json":{"error":"x"}}])");
    EXPECT_EQ(CallLogoutApi(&cancel, &request, tokens.accessToken), ApiResult::HttpError);
    EXPECT_TRUE(Lines::Has("WARNING: CallApiCommon: HTTP status code is 403: {\"error\":\"x\"}\n"));
    EXPECT_TRUE(Lines::Has("WARNING: CallLogoutApi: CallApiCommon() returns 7.\n"));
    EXPECT_EQ(CallLogoutApi(&cancel, &request, ""), ApiResult::Fail);
    NorvoLog::GetGlobalValues()->project.clear();
    EXPECT_EQ(CallLogoutApi(&cancel, &request, tokens.accessToken), ApiResult::Fail);
    EXPECT_TRUE(Lines::Has("ERROR: CallLogoutApi: SetAppInformations() is not succeeded.\n"));
}

}  // namespace

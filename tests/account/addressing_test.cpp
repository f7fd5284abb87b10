// Endpoint addresses, the request signature, the account JWT and the link
// status of a request result. The mock account service checks the signature
// with Python's hmac and every JWT with PyJWT on each request of the other
// tests; here the forms are pinned down.
#include <windows.h>

#include <set>

#include "account/account_data.h"
#include "account/account_text.h"
#include "account_support.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/platform/clock.h"
#include "upload/upload_state.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

using Addressing = AccountTest;

TEST_F(Addressing, EveryEndpointIsPrefixEnvironmentLabelDomainAndPath) {
    const struct {
        AccountApi api;
        int label;
        const char* path;
        bool user;
    } cases[] = {
        {AccountApi::InfoIdFirst, 0, "/p0/norvoAccountTest/info/first", true},
        {AccountApi::InfoId, 0, "/p1/norvoAccountTest/info", true},
        {AccountApi::JWTKey, 1, "/p2/jwt-key", false},
        {AccountApi::InfoIdFirstSigned, 1, "/p3/norvoAccountTest/info/first", true},
        {AccountApi::InfoIdSigned, 1, "/p4/norvoAccountTest/info", true},
        // Only the first "$" stands for the project.
        {AccountApi::AuthInfo, 1, "/p5/norvoAccountTest/auth-info/$", false},
        {AccountApi::RegisterDevice, 1, "/p6/device/register", true},
        {AccountApi::VerifyDevice, 1, "/p7/device/verify", true},
        {AccountApi::Logout, 1, "/p8/logout", true},
        {AccountApi::MailLoginInfo, 2, "/p9/oauth/device/code", false},
        {AccountApi::Token, 2, "/p10/oauth/token", true},
    };
    for (int env : {0, 1, 2}) {
        GetAccountState().AccountDevMode = env;
        for (const auto& c : cases) {
            EXPECT_EQ(MakeApiEndpoint(c.api), BaseUrl(env, c.label) + c.path) << static_cast<int>(c.api);
            EXPECT_EQ(IsUserDependentApi(c.api), c.user) << static_cast<int>(c.api);
        }
        EXPECT_EQ(MakeApiAudienceUrl(), BaseUrl(env, 0));
    }
    EXPECT_TRUE(Lines::All().empty()) << Lines::Dump();
}

TEST_F(Addressing, FailuresAreLoggedAndEmpty) {
    const AccountApi unknown = static_cast<AccountApi>(11);
    EXPECT_EQ(MakeApiEndpoint(unknown), "");
    EXPECT_TRUE(Lines::Has("ERROR: GetApiSubDomain: Unknown API.\n"));
    EXPECT_TRUE(Lines::Has("ERROR: MakeApiEndpoint: GetApiSubDomain() failed.\n"));
    EXPECT_FALSE(IsUserDependentApi(unknown));
    EXPECT_TRUE(Lines::Has("ERROR: IsUserDependentApi: Unknown API.\n"));

    EXPECT_EQ(MakeApiBaseUrl(nullptr), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeApiBaseUrl: Argument is null.\n"));
    const std::string base = BaseUrl(0, 0);
    EXPECT_EQ(MakeApiBaseUrl(""), base.substr(0, base.size() - 7) + "/dom");

    // A mode outside the three environments has no environment part.
    GetAccountState().AccountDevMode = 3;
    EXPECT_EQ(MakeApiBaseUrl("/h1"), "https:///h1/dom");

    GetAccountState().AccountDevMode = 0;
    NorvoLog::GetGlobalValues()->project.clear();
    Lines::Clear();
    EXPECT_EQ(MakeApiEndpoint(AccountApi::InfoId), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeApiEndpoint: SetAppInformations() is not succeeded.\n"));
    EXPECT_EQ(MakeApiEndpoint(AccountApi::Token), BaseUrl(0, 2) + "/p10/oauth/token");
}

TEST_F(Addressing, ResultsMapToLinkStatuses) {
    const std::pair<ApiResult, DruxAccountStatus> cases[] = {
        {ApiResult::Success, DruxAccountStatus::Checking},   {ApiResult::Pending, DruxAccountStatus::Checking},
        {ApiResult::Cancelled, DruxAccountStatus::Cancelled}, {ApiResult::FailAuth, DruxAccountStatus::FailAuth},
        {ApiResult::Banned, DruxAccountStatus::Banned},       {ApiResult::Fail, DruxAccountStatus::Fail},
        {ApiResult::FailCom, DruxAccountStatus::FailCom},     {ApiResult::HttpError, DruxAccountStatus::FailAuth},
        {ApiResult::FailFormat, DruxAccountStatus::FailFormat},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertToDruxAccountStatus(c.first), c.second);
    EXPECT_EQ(ConvertToDruxAccountStatus(static_cast<ApiResult>(9)), DruxAccountStatus::None);
    EXPECT_TRUE(Lines::Has("ERROR: ConvertToDruxAccountStatus: Argument is invalid. (src = 9)\n"));
}

using Signature = AccountTest;

TEST_F(Signature, ValueIsSecondsAndLowerCaseHexOfTheSecondsAndProject) {
    const std::string key = SelectSignatureKey(0);
    const std::string value = MakeXDASignatureHeaderValue(key, 1700000123);
    ASSERT_EQ(value.size(), std::string("t=1700000123,v1=").size() + 128) << value;
    EXPECT_EQ(value.rfind("t=1700000123,v1=", 0), 0u);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef", 16), std::string::npos) << value;
    // Another project or another second signs another text.
    EXPECT_NE(MakeXDASignatureHeaderValue(key, 1700000124).substr(16), value.substr(16));
    NorvoLog::GetGlobalValues()->project = "other";
    EXPECT_NE(MakeXDASignatureHeaderValue(key, 1700000123), value);

    const uint64_t before = GetUnixTimeMicroseconds() / 1000000;
    const std::string now = MakeXDASignatureHeaderValue(key, 0);
    const uint64_t seconds = std::stoull(now.substr(2, now.find(',') - 2));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 2);
}

TEST_F(Signature, NoKeyOrNoProjectMakesNoHeader) {
    EXPECT_EQ(MakeXDASignatureHeaderValue("", 5), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeXDASignatureHeaderValue: Argument is empty.\n"));
    const HttpHeader good = MakeXDASignatureHeader(0);
    EXPECT_EQ(good.name, "x-da-signature");
    for (int mode : {3, -1}) {
        GetAccountState().AccountDevMode = mode;
        const HttpHeader none = MakeXDASignatureHeader(0);
        EXPECT_TRUE(none.name.empty() && none.value.empty());
    }
    GetAccountState().AccountDevMode = 0;
    NorvoLog::GetGlobalValues()->project.clear();
    Lines::Clear();
    EXPECT_TRUE(MakeXDASignatureHeader(0).name.empty());
    EXPECT_TRUE(Lines::Has("ERROR: MakeXDASignatureHeaderValue: SetAppInformations() is not succeeded.\n"));
    EXPECT_EQ(SelectSignatureKey(3), "");
}

TEST_F(Signature, RequestsAreNotSentUnsigned) {
    // Without a signature key the JWT-key and auth-info requests stop
    // before anything goes out.
    GetAccountState().AccountDevMode = 5;
    std::string key = "untouched";
    EXPECT_EQ(CallJWTKeyApi(&cancel, &request, key), ApiResult::Fail);
    EXPECT_EQ(key, "untouched");
    EXPECT_TRUE(Lines::Has("ERROR: CallJWTKeyApi: MakeXDASignatureHeader() failed.\n")) << Lines::Dump();
    AuthInfo info;
    EXPECT_EQ(CallAuthInfoApi(&cancel, &request, "some-key-0123456789", info), ApiResult::Fail);
    EXPECT_TRUE(Requests().empty());
}

using Jwt = AccountTest;

std::string Segment(const std::string& token, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
    const size_t end = token.find('.', start);
    return token.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(Jwt, HeaderPayloadAndSignatureSegments) {
    const std::string key(70, 'k');
    const std::string token = MakeJWT(0, key, kUserId, 1700000000);
    ASSERT_FALSE(token.empty()) << Lines::Dump();
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(Segment(token, 0), NorvoConfig::Get(NorvoConfig::Id::da_jwt_header));
    const std::string payload = MakeJwtPayloadText(MakeApiAudienceUrl(), false, 1700000000,
                                                   NorvoConfig::Get(NorvoConfig::Id::da_jwt_issuer), kUserId, kProject, 0);
    EXPECT_EQ(Segment(token, 1), EncodeBase64Url(payload.data(), payload.size()));
    EXPECT_EQ(Segment(token, 2).size(), 86u);
    EXPECT_EQ(MakeJWT(0, key, kUserId, 1700000000), token);
    EXPECT_NE(MakeJWT(0, key + "x", kUserId, 1700000000), token);
    EXPECT_TRUE(Lines::Has("MakeJWT: DRUX Account JWT: <masked, "));

    // An empty key signs with the default key of the current environment.
    EXPECT_EQ(MakeJWT(0, "", kUserId, 5), MakeJWT(0, SelectDefaultJwtKey(0), kUserId, 5));
    GetAccountState().AccountDevMode = 1;
    EXPECT_EQ(MakeJWT(0, "", kUserId, 5), MakeJWT(0, SelectDefaultJwtKey(1), kUserId, 5));
    EXPECT_NE(SelectDefaultJwtKey(0), SelectDefaultJwtKey(1));
    EXPECT_EQ(SelectDefaultJwtKey(3), "");

    // A client token names no player, whatever the id.
    const std::string client = MakeJWT(1, key, nullptr, 9);
    const std::string clientPayload = MakeJwtPayloadText(MakeApiAudienceUrl(), true, 9,
                                                         NorvoConfig::Get(NorvoConfig::Id::da_jwt_issuer), "", kProject, 0);
    EXPECT_EQ(Segment(client, 1), EncodeBase64Url(clientPayload.data(), clientPayload.size()));
}

TEST_F(Jwt, RefusalsInTheirOrder) {
    const struct {
        const char* id;
        const char* line;
    } ids[] = {{nullptr, "ERROR: MakeJWT: Argument is null.\n"}, {"", "ERROR: MakeJWT: Argument is empty.\n"}};
    for (const auto& c : ids) {
        Lines::Clear();
        EXPECT_EQ(MakeJWT(0, "k", c.id, 0), "");
        EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    }
    NorvoUpload::UploadInitialized = false;
    Lines::Clear();
    EXPECT_EQ(MakeJWT(1, "k", nullptr, 0), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeJWT: Initialize() is not succeeded.\n"));
    NorvoUpload::UploadInitialized = true;
    // No default key outside the three environments: nothing is signed.
    GetAccountState().AccountDevMode = 4;
    Lines::Clear();
    EXPECT_EQ(MakeJWT(0, "", kUserId, 0), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeJWT: Argument is empty.\n")) << Lines::Dump();
    GetAccountState().AccountDevMode = 0;
    NorvoLog::GetGlobalValues()->project.clear();
    Lines::Clear();
    EXPECT_EQ(MakeJWT(0, "k", kUserId, 0), "");
    EXPECT_TRUE(Lines::Has("ERROR: MakeJWT: SetAppInformations() is not succeeded.\n"));
}

TEST_F(Jwt, UserAgeGoesIntoTheToken) {
    std::set<std::string> payloads;
    for (uint32_t age : {0u, 1u, 2u, 3u}) {
        NorvoUpload::UserAge = age;
        payloads.insert(Segment(MakeJWT(0, "k", kUserId, 77), 1));
    }
    // 0 and 3 both give "", 1 and 2 their own text.
    EXPECT_EQ(payloads.size(), 3u);
}

}  // namespace

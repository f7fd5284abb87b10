// The account client's windows-free text work: masking bodies for the log,
// numbers from a server, parse errors, and the JWT payload text. Also run
// natively under the sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "account/account_text.h"

using namespace NorvoAccount;

namespace {

struct MaskCase {
    const char* body;
    const char* shown;
};

const MaskCase kMaskCases[] = {
    // Secret members are masked wherever they sit; the rest stays readable.
    {R"({"access_token":"abc/def","expires_in":3600,"token_type":"Bearer"})",
     R"({"access_token":"<masked, 7 bytes>","expires_in":3600,"token_type":"Bearer"})"},
    {R"({"data":{"key":"k1k2k3","hash":"00ff"},"n":[{"refresh_token":"rt"}]})",
     R"({"data":{"hash":"<masked, 4 bytes>","key":"<masked, 6 bytes>"},"n":[{"refresh_token":"<masked, 2 bytes>"}]})"},
    {R"({"error":"e","error_description":"d","mfa_token":"m+t"})",
     R"({"error":"e","error_description":"d","mfa_token":"<masked, 3 bytes>"})"},
    {R"({"device_code":"dc","user_code":"UC-1","id_token":"x.y.z"})",
     R"({"device_code":"<masked, 2 bytes>","id_token":"<masked, 5 bytes>","user_code":"UC-1"})"},
    // Whatever a secret member holds is masked as a whole: an array of
    // tokens, an object around the key, a number; null and booleans stay.
    {R"({"access_token":["abc123"],"expires_in":60})", R"({"access_token":"<masked, 10 bytes>","expires_in":60})"},
    {R"({"refresh_token":{"v":"xyz"}})", R"({"refresh_token":"<masked, 11 bytes>"})"},
    {R"({"data":{"key":{"k":["a","b"]},"user":"u"}})", R"({"data":{"key":"<masked, 15 bytes>","user":"u"}})"},
    {R"({"otp":123456,"password_reset":true,"secret":null})",
     R"({"otp":"<masked, 6 bytes>","password_reset":true,"secret":null})"},
    // A member given twice: only the copy the parser keeps is shown, masked.
    {R"({"access_token":"first","access_token":"second"})", R"({"access_token":"<masked, 6 bytes>"})"},
    // JSON that is not an object: its length only.
    {R"([{"access_token":"abc"}])", "<masked, 24 bytes>"},
    {R"(["tok-abc","tok-def"])", "<masked, 21 bytes>"},
    {R"("bare-token")", "<masked, 12 bytes>"},
    {"12345", "<masked, 5 bytes>"},
    // Form bodies keep only their public fields.
    {"client_id=cid&device_code=a%2Bb&grant_type=urn%3Ax",
     "client_id=cid&device_code=<masked, 5 bytes>&grant_type=urn%3Ax"},
    {"client_id=c&grant_type=g&realm=crm-user-db&username=me%40x&password=p%26w&scope=openid+offline_access",
     "client_id=c&grant_type=g&realm=crm-user-db&username=<masked, 6 bytes>&password=<masked, 5 bytes>"
     "&scope=openid+offline_access"},
    {"client_id=c&grant_type=refresh_token&refresh_token=rt1", "client_id=c&grant_type=refresh_token&refresh_token=<masked, 3 bytes>"},
    // Anything else: its length only, even when it is nearly JSON.
    {R"({"access_token":"abc")", "<masked, 21 bytes>"},
    {"<html>access_token=abc</html>", "<masked, 29 bytes>"},
    {R"({"n":1e999,"access_token":"abc"})", "<masked, 32 bytes>"},
    {"", "<masked, 0 bytes>"},
    {"plain text", "<masked, 10 bytes>"},
};

class MaskBody : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskBody, ShowsOnlyWhatIsNotSecret) { EXPECT_EQ(MaskBodyForLog(GetParam().body), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(AccountText, MaskBody, ::testing::ValuesIn(kMaskCases));

TEST(AccountTextMask, NullBodyIsEmpty) { EXPECT_EQ(MaskBodyForLog(nullptr), "<masked, 0 bytes>"); }

TEST(AccountTextNumbers, IntervalsAreDecidedOnTheDouble) {
    const struct {
        double seconds;
        uint32_t ms;
    } cases[] = {{7, 7000}, {2.9, 2000}, {29.99, 29000}, {30, 30000}, {45, 30000}, {1e300, 30000},
                 {0.5, 0},  {0, 0},      {-3, 0},        {-1e300, 0}, {1, 1000}};
    for (const auto& c : cases) EXPECT_EQ(IntervalMsFromSeconds(c.seconds), c.ms) << c.seconds;
}

TEST(AccountTextNumbers, ExpiryAddsWholeSecondsAndSaturates) {
    const int64_t start = 1000;
    EXPECT_EQ(ExpiryFromSeconds(start, 900), start + 9000000000LL);
    EXPECT_EQ(ExpiryFromSeconds(start, 900.7), start + 9000000000LL);
    for (double none : {0.0, 0.5, -5.0, -1e300}) EXPECT_EQ(ExpiryFromSeconds(start, none), start) << none;
    EXPECT_EQ(ExpiryFromSeconds(start, 1e300), INT64_MAX);
    EXPECT_EQ(ExpiryFromSeconds(INT64_MAX - 5, 1), INT64_MAX);
    EXPECT_EQ(ExpiryFromSeconds(start, 9.2e11), start + 9200000000000000000LL);
    EXPECT_EQ(ExpiryFromSeconds(start, 9.3e11), INT64_MAX);
}

TEST(AccountTextNumbers, StatusMustFitThirtyTwoBits) {
    int32_t status = -7;
    EXPECT_TRUE(StatusFromNumber(2.7, &status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(StatusFromNumber(-0.5, &status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(StatusFromNumber(2147483647.0, &status));
    EXPECT_EQ(status, INT32_MAX);
    for (double out : {2147483648.0, -2147483649.0, 1e19, -1e300}) {
        status = 5;
        EXPECT_FALSE(StatusFromNumber(out, &status)) << out;
        EXPECT_EQ(status, 5);
    }
}

TEST(AccountTextParse, ErrorsNeverQuoteTheInput) {
    picojson::value v;
    const std::string error = ParseAnswer(R"({"access_token":"secret-tok" oops})", v);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("secret-tok"), std::string::npos) << error;
    EXPECT_TRUE(v.is<picojson::null>());
    EXPECT_EQ(ParseErrorForLog("syntax error at line 1 near: abc"), "syntax error at line 1");
    EXPECT_EQ(ParseAnswer(R"({"expires_in":1e999,"access_token":"t"})", v), "number out of range");
    EXPECT_FALSE(ParseAnswer("", v).empty());
    EXPECT_EQ(ParseAnswer(R"({"a":1e300})", v), "");
    EXPECT_TRUE(v.is<picojson::object>());
}

TEST(AccountTextParse, DeepNestingIsRefusedInsteadOfRecursedInto) {
    for (const char* open : {"{\"a\":", "[", "[{\"a\":"}) {
        std::string deep;
        for (int i = 0; i < 60000; ++i) deep += open;
        picojson::value v;
        EXPECT_EQ(ParseAnswer(deep.c_str(), v), "syntax error at line 1") << open;
        EXPECT_TRUE(v.is<picojson::null>());
        EXPECT_EQ(MaskBodyForLog(deep.c_str()), MaskedText(deep.size()));
    }
    // A hundred levels of objects and arrays still parse; one more does not.
    std::string nested = "1";
    for (int i = 0; i < 50; ++i) nested = "{\"a\":[" + nested + "]}";
    picojson::value v;
    EXPECT_EQ(ParseAnswer(nested.c_str(), v), "");
    EXPECT_FALSE(ParseAnswer(("[" + nested + "]").c_str(), v).empty());
}

TEST(AccountTextParse, WipeEmptiesEveryString) {
    picojson::value v;
    ASSERT_EQ(ParseAnswer(R"({"a":"x","b":[{"c":"yy"}],"n":1})", v), "");
    WipeJsonStrings(v);
    EXPECT_EQ(v.serialize(), R"({"a":"","b":[{"c":""}],"n":1})");
}

TEST(AccountTextJwt, PayloadHoldsElevenClaimsInKeyOrder) {
    const std::string user = MakeJwtPayloadText("https://a.test/h0/dom", false, 1700000000, "https://iss.test/",
                                                 "0123-4567", "proj/x", 1);
    EXPECT_EQ(user,
              R"({"aud":["https:\/\/a.test\/h0\/dom"],"cls":"","exp":1700000600,"iat":1700000000,)"
              R"("iss":"https:\/\/iss.test\/","pf":"WIN","pfid":"0123-4567","sub":"0123-4567","tid":"0123-4567",)"
              R"("tit":"proj\/x","ust":"1"})");
    const std::string client =
        MakeJwtPayloadText("https://a.test", true, 5, "https://iss.test/", "ignored", "p", 0);
    EXPECT_EQ(client, R"({"aud":["https:\/\/a.test"],"cls":"1","exp":605,"iat":5,"iss":"https:\/\/iss.test\/",)"
                      R"("pf":"WIN","pfid":"","sub":"","tid":"","tit":"p","ust":""})");
    for (uint32_t age : {0u, 3u, 99u}) {
        EXPECT_NE(MakeJwtPayloadText("a", false, 1, "i", "u", "p", age).find(R"("ust":"")"), std::string::npos);
    }
    EXPECT_NE(MakeJwtPayloadText("a", false, 1, "i", "u", "p", 2).find(R"("ust":"2")"), std::string::npos);
}

}  // namespace

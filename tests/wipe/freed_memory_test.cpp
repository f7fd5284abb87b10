// No copy of a secret is left in freed memory by the parsing of an answer,
// its masking for the log, or the signing of a JWT. Every heap block is
// searched for the secret as it is freed, on every thread, while a watch is
// armed around the call.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/account_text.h"
#include "core/codec/encoders.h"
#include "core/codec/json_parse.h"
#include "core/platform/bcrypt_hash.h"
#include "core/secure_clear.h"

namespace {

std::atomic<bool> gWatching{false};
std::atomic<int> gHits{0};
const std::string* gNeedle = nullptr;  // set only while not watching

void Inspect(const void* block, size_t size) {
    if (!block || !gWatching.load(std::memory_order_acquire)) return;
    const char* begin = static_cast<const char*>(block);
    const char* end = begin + size;
    if (std::search(begin, end, gNeedle->begin(), gNeedle->end()) != end) gHits.fetch_add(1);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (p) Inspect(p, _msize(p));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t size) noexcept {
    Inspect(p, size);
    std::free(p);
}
void operator delete[](void* p, size_t size) noexcept { operator delete(p, size); }

namespace {

// How many freed blocks held the needle while `work` ran.
template <class Work>
int FreedCopies(const std::string& needle, Work work) {
    gNeedle = &needle;
    gHits = 0;
    gWatching.store(true, std::memory_order_release);
    work();
    gWatching.store(false, std::memory_order_release);
    return gHits.load();
}

std::string Secret(char first, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(first + i % 23);
    return text;
}

struct AnswerCase {
    const char* name;
    std::string text;    // the answer
    std::string needle;  // a secret inside it, or its front
};

std::vector<AnswerCase> AnswerCases() {
    const std::string a = Secret('A', 40), b = Secret('a', 40), c = Secret('B', 40), d = Secret('b', 40);
    const std::string longToken = Secret('C', 300);
    return {
        {"DuplicateMember", R"({"access_token":")" + a + R"(","access_token":"later"})", a},
        {"DuplicateInsideData", R"({"data":{"refresh_token":{"v":")" + b + R"("},"refresh_token":null}})", b},
        {"DuplicateArray", R"({"key":[")" + c + R"("],"key":"k"})", c},
        {"DuplicateInAnArray", R"([{"otp":")" + d + R"(","otp":1}])", d},
        // A long string grows while it is read; the front of the token must
        // not stay behind in the smaller buffers.
        {"LongToken", R"({"id_token":")" + longToken + R"("})", longToken.substr(0, 40)},
        {"LongTokenAfterASyntaxError", R"({"n":1 x,"refresh_token":")" + longToken + R"("})",
         longToken.substr(0, 40)},
    };
}

class FreedAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FreedAnswer, ParsingLeavesNoCopy) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(FreedCopies(c.needle, [&] {
                  picojson::value root;
                  NorvoCore::ParseJson(c.text.data(), c.text.data() + c.text.size(), root);
                  NorvoCore::WipeJsonStrings(root);
              }),
              0);
}

TEST_P(FreedAnswer, MaskingForTheLogLeavesNoCopy) {
    const AnswerCase& c = GetParam();
    std::string shown;
    EXPECT_EQ(FreedCopies(c.needle, [&] { shown = NorvoAccount::MaskBodyForLog(c.text.c_str()); }), 0);
    EXPECT_EQ(shown.find(c.needle), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Answers, FreedAnswer, ::testing::ValuesIn(AnswerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(FreedJwt, SigningLeavesNoCopyOfTheSignature) {
    const std::string header = "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9";
    const std::string payload = R"({"aud":["https:\/\/a.test"],"iat":5,"sub":"player-1"})";
    const std::string key(64, 'k');
    const std::string signedPart = header + "." + ::EncodeBase64Url(payload.data(), payload.size());
    std::vector<uint8_t> mac =
        Signature::MakeHmacSha2(signedPart.data(), signedPart.size(), key.data(), static_cast<uint32_t>(key.size()));
    ASSERT_EQ(mac.size(), 64u);
    const std::string signature = ::EncodeBase64Url(mac.data(), mac.size());
    std::string token;
    EXPECT_EQ(FreedCopies(signature, [&] { token = NorvoAccount::SignJwt("SignTest", header, payload, key); }), 0);
    EXPECT_EQ(token, signedPart + "." + signature);
    NorvoCore::SecureClear(token);
}

}  // namespace

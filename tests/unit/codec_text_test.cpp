// base64/base64url, the URL form encoding and hexadecimal text. Built for
// Windows and natively under sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/encoders.h"
#include "tests/unit/log_capture.h"

using Bytes = std::vector<uint8_t>;

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* padded;
        const char* unpadded;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        const size_t n = std::string(c.in).size();
        EXPECT_EQ(EncodeBase64(c.in, n, false), c.padded) << c.in;
        EXPECT_EQ(EncodeBase64(c.in, n, true), c.unpadded) << c.in;
        EXPECT_EQ(EncodeBase64Url(c.in, n), c.unpadded) << c.in;
    }
    EXPECT_EQ(EncodeBase64(nullptr, 3, false), "");
    EXPECT_EQ(EncodeBase64Url(nullptr, 3), "");
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
    const uint8_t fbff[] = {0xFB, 0xFF};
    EXPECT_EQ(EncodeBase64(fbff, 2, false), "+/8=");
    EXPECT_EQ(EncodeBase64Url(fbff, 2), "-_8");
    const uint8_t tail[] = {0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(EncodeBase64(tail, 6, false), "++++////");
    EXPECT_EQ(EncodeBase64Url(tail, 6), "----____");

    // Every byte value at every position of a group, against a plain
    // character-at-a-time reference.
    static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b + round));
    for (size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
        std::string expected;
        for (size_t i = 0; i < len; i += 3) {
            const uint32_t v = (uint32_t(all[i]) << 16) | (i + 1 < len ? uint32_t(all[i + 1]) << 8 : 0) |
                               (i + 2 < len ? all[i + 2] : 0);
            expected += kStd[v >> 18];
            expected += kStd[(v >> 12) & 63];
            expected += i + 1 < len ? kStd[(v >> 6) & 63] : '=';
            expected += i + 2 < len ? kStd[v & 63] : '=';
        }
        EXPECT_EQ(EncodeBase64(all.data(), len, false), expected) << len;
        std::string url = expected;
        for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        while (!url.empty() && url.back() == '=') url.pop_back();
        EXPECT_EQ(EncodeBase64Url(all.data(), len), url) << len;
    }
}

TEST(UrlForm, EncodeKeepsUnreservedAndEscapesTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a b", "a+b"},
        {"a&b=c", "a%26b%3Dc"},
        {"~-._AZaz09", "~-._AZaz09"},
        {"\xE3\x81\x82", "%E3%81%82"},
        {"/+%", "%2F%2B%25"},
        {"\x01\x7f\xff", "%01%7F%FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

TEST(UrlForm, DecodeAndMalformedEscapes) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b", "a b"},
        {"%2f%2F", "//"},
        {"%E3%81%82", "\xE3\x81\x82"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"100%", "100%"},
        {"x%2", "x%2"},
        {"%+41", "% 41"},
        {"%00a", std::string("\0a", 2)},
    };
    for (const Case& c : cases) {
        const Bytes got = urlDecode(c.in);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.out) << c.in;
    }
}

TEST(UrlForm, AllBytesRoundTrip) {
    std::string text;
    for (int b = 1; b < 256; ++b) text.push_back(static_cast<char>(b));
    const std::string encoded = urlEncode(text.c_str());
    for (char ch : encoded) EXPECT_TRUE(ch == '%' || ch == '+' || isalnum(static_cast<unsigned char>(ch)) ||
                                        ch == '-' || ch == '.' || ch == '_' || ch == '~') << ch;
    const Bytes decoded = urlDecode(encoded.c_str());
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
    // The NUL byte travels as %00.
    const Bytes nul = urlDecode("%00");
    EXPECT_EQ(nul, Bytes{0});
}

TEST(Hex, ToHex) {
    EXPECT_EQ(ConvertToHexString({}), "");
    EXPECT_EQ(ConvertToHexString({0x00, 0x0a, 0xff, 0x7f}), "000aff7f");
}

TEST(Hex, FromHexAndRefusals) {
    LogCapture log;
    EXPECT_EQ(ConvertFromHexString("0aFF"), (Bytes{0x0A, 0xFF}));
    EXPECT_EQ(ConvertFromHexString(""), Bytes{});
    EXPECT_TRUE(log.Taken().empty());

    EXPECT_EQ(ConvertFromHexString("abc"), Bytes{});
    EXPECT_EQ(log.Taken(), std::vector<std::string>{"ERROR: ConvertFromHexString: String length is odd. (length = 3)\n"});

    // Only two hex digits make a byte; what strtoul would accept is refused.
    for (const char* bad : {"zz", " f", "-1", "+a", "0x", "a\n", "00zz", "0g"}) {
        log.Clear();
        EXPECT_EQ(ConvertFromHexString(bad), Bytes{}) << bad;
        const auto lines = log.Taken();
        ASSERT_EQ(lines.size(), 1u) << bad;
        EXPECT_EQ(lines[0].rfind("ERROR: ConvertFromHexString: Argument is not a hex string.", 0), 0u) << lines[0];
    }
    // The text (a key, perhaps) never reaches the log.
    log.Clear();
    EXPECT_EQ(ConvertFromHexString("5ec7e75ec7e7q1"), Bytes{});
    for (const auto& l : log.Taken()) EXPECT_EQ(l.find("5ec7e7"), std::string::npos) << l;

    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    std::string upper = ConvertToHexString(all);
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ConvertFromHexString(ConvertToHexString(all)), all);
    EXPECT_EQ(ConvertFromHexString(upper), all);
}

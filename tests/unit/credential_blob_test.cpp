// The stored form of the login credentials: its layout, its round trip and
// the parser's refusals of altered, truncated and foreign blobs. Built for
// Windows and natively under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "account/credential_blob.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/platform/bcrypt_hash.h"
#include "tests/unit/log_capture.h"

using NorvoAccount::MakeLoginCredentials;
using NorvoAccount::ParseLoginCredentials;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Suffix() { return NorvoConfig::Get(NorvoConfig::Id::credential_tag_key_suffix); }

// A blob put together by hand: any length field, any texts (masked as
// stored) and a tag under the given title id and suffix.
Bytes Forge(uint32_t lengthField, const std::string& token, const std::string& clientId, const std::string& title,
            const std::string& suffix) {
    Bytes blob;
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(lengthField >> shift));
    for (size_t i = 0; i < token.size(); ++i) blob.push_back(static_cast<uint8_t>(token[i] ^ clientId[i % clientId.size()]));
    for (size_t j = 0; j < clientId.size(); ++j) blob.push_back(static_cast<uint8_t>(clientId[j] ^ title[j % title.size()]));
    const std::string key = title + suffix;
    const Bytes tag = Signature::MakeHmacSha2(blob.data(), blob.size(), key.data(), static_cast<uint32_t>(key.size()));
    blob.insert(blob.end(), tag.begin(), tag.end());
    return blob;
}

Bytes Make(const char* token, const char* clientId) {
    Bytes blob;
    EXPECT_TRUE(MakeLoginCredentials(token, clientId, blob));
    return blob;
}

class LoginCredentialBlob : public ::testing::Test {
protected:
    void SetUp() override {
        saved = NorvoLog::GetGlobalValues()->project;
        SetTitle("TitleX");
    }
    void TearDown() override { SetTitle(saved); }
    static void SetTitle(const std::string& title) { NorvoLog::GetGlobalValues()->project = title; }
    std::string saved;
};

}  // namespace

TEST_F(LoginCredentialBlob, LayoutOfATenByteTokenWithAThreeByteClientId) {
    // A title id shorter than the client ID, so that its mask repeats too.
    const std::string token = "0123456789", clientId = "abc", title = "Ti";
    SetTitle(title);
    LogCapture log;
    const Bytes blob = Make(token.c_str(), clientId.c_str());
    ASSERT_EQ(blob.size(), 81u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{0x0A, 0x00, 0x00, 0x00}));
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(blob[4 + i], static_cast<uint8_t>(token[i] ^ clientId[i % 3])) << i;
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(blob[14 + j], static_cast<uint8_t>(clientId[j] ^ title[j % 2])) << j;
    // The tag covers exactly the 17 bytes before it, under title id + suffix.
    EXPECT_EQ(blob, Forge(10, token, clientId, title, Suffix()));
    EXPECT_TRUE(log.Taken().empty());
}

TEST_F(LoginCredentialBlob, RoundTripsEveryPrintableText) {
    std::string printable;
    for (int c = 0x20; c <= 0x7E; ++c) printable.push_back(static_cast<char>(c));
    struct Case {
        std::string token, clientId, title;
    } cases[] = {
        {"a", "b", "T"},
        {"0123456789", "abc", "TitleX"},
        {"short", "a-client-id-much-longer-than-the-token", "T"},
        {printable, " ~", "title with spaces"},
        {std::string(1535, 'r'), std::string(255, 'c'), std::string(64, 't')},
    };
    for (const Case& c : cases) {
        SetTitle(c.title);
        LogCapture log;
        const Bytes blob = Make(c.token.c_str(), c.clientId.c_str());
        EXPECT_EQ(blob.size(), c.token.size() + c.clientId.size() + 68);
        std::string token = "stale", clientId = "stale";
        EXPECT_TRUE(ParseLoginCredentials(blob, token, clientId)) << c.token;
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(clientId, c.clientId);
        EXPECT_TRUE(log.Taken().empty()) << log.All();
    }
}

TEST_F(LoginCredentialBlob, MalformedBlobsAreRefusedWithBothOutputsEmpty) {
    const std::string title = "TitleX";
    const std::string suffix = Suffix();
    const Bytes good = Forge(5, "token", "cid", title, suffix);  // 76 bytes
    const std::string size = "Invalid data found. (Size)";
    const std::string unmatched = "Signature is unmatched.";
    struct Case {
        const char* name;
        std::function<Bytes()> blob;
        std::string message;
        std::string parseTitle;
    } cases[] = {
        {"empty", [] { return Bytes{}; }, "Argument is empty.", title},
        {"no title id", [&] { return good; }, "SetAppInformations() is not succeeded.", ""},
        // Too short to hold a tag: refused before any signature is computed.
        {"67 bytes", [] { return Bytes(67, 0x41); }, size, title},
        {"70 bytes, wrong tag", [] { return Bytes(70, 0x01); }, unmatched, title},
        {"tag byte flipped", [&] { Bytes b = good; b.back() ^= 0x01; return b; }, unmatched, title},
        {"body byte flipped", [&] { Bytes b = good; b[6] ^= 0x20; return b; }, unmatched, title},
        {"length field altered", [&] { Bytes b = good; b[0] = 4; return b; }, unmatched, title},
        {"last byte cut", [&] { return Bytes(good.begin(), good.end() - 1); }, unmatched, title},
        {"first byte cut", [&] { return Bytes(good.begin() + 1, good.end()); }, unmatched, title},
        {"made under another title id", [&] { return Forge(5, "token", "cid", "Other", suffix); }, unmatched, title},
        {"made under another key suffix", [&] { return Forge(5, "token", "cid", title, suffix + "x"); }, unmatched, title},
        // Correctly signed, but the length field leaves no room for a client ID.
        {"length field 0", [&] { return Forge(0, "token", "cid", title, suffix); }, size, title},
        {"length field covers both texts", [&] { return Forge(8, "token", "cid", title, suffix); }, size, title},
        {"length field beyond the blob", [&] { return Forge(0xFFFFFFFFu, "token", "cid", title, suffix); }, size, title},
        // The token is not looked at once the client ID is refused.
        {"client ID with a control character", [&] { return Forge(2, "\x7F\x01", "a\x01" "c", title, suffix); },
         "Invalid data found. (ClientID)", title},
        {"client ID not ASCII", [&] { return Forge(3, "tok", "\xC3\xA9", title, suffix); },
         "Invalid data found. (ClientID)", title},
        {"token with DEL", [&] { return Forge(3, "ab\x7F", "xy", title, suffix); }, "Invalid data found. (Token)", title},
        {"token with NUL", [&] { return Forge(3, std::string("a\0b", 3), "xy", title, suffix); },
         "Invalid data found. (Token)", title},
    };
    for (const Case& c : cases) {
        const Bytes blob = c.blob();
        SetTitle(c.parseTitle);
        LogCapture log;
        std::string token = "stale-token", clientId = "stale-client";
        EXPECT_FALSE(ParseLoginCredentials(blob, token, clientId)) << c.name;
        EXPECT_EQ(token, "") << c.name;
        EXPECT_EQ(clientId, "") << c.name;
        EXPECT_EQ(log.Taken(), std::vector<std::string>{"ERROR: ParseLoginCredentials: " + c.message + "\n"}) << c.name;
        SetTitle(title);
    }
}

TEST_F(LoginCredentialBlob, MakeRefusesWhatCouldNeverLoadBack) {
    struct Case {
        const char* token;
        const char* clientId;
        std::string title;
        std::string message;
    } cases[] = {
        {nullptr, "cid", "TitleX", "Argument is null."},
        {"token", nullptr, "TitleX", "Argument is null."},
        {"", "cid", "TitleX", "Argument is empty."},
        {"token", "", "TitleX", "Argument is empty."},
        {"token", "cid", "", "SetAppInformations() is not succeeded."},
        {"tok\ten", "cid", "TitleX", "Argument is not printable ASCII."},
        {"token", "ci\x7F", "TitleX", "Argument is not printable ASCII."},
        {"token", "caf\xC3\xA9", "TitleX", "Argument is not printable ASCII."},
        {"tok\x80", "cid", "TitleX", "Argument is not printable ASCII."},
    };
    for (const Case& c : cases) {
        SetTitle(c.title);
        LogCapture log;
        Bytes blob(100, 0xAA);
        EXPECT_FALSE(MakeLoginCredentials(c.token, c.clientId, blob)) << c.message;
        EXPECT_TRUE(blob.empty());
        EXPECT_EQ(log.Taken(), std::vector<std::string>{"ERROR: MakeLoginCredentials: " + c.message + "\n"});
    }
}

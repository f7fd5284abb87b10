// The native builds' software HMAC-SHA512, which the credential blob's
// sanitizer tests sign with, against published answers (RFC 4231).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/encoders.h"
#include "core/platform/bcrypt_hash.h"

namespace {
std::string Mac(const std::vector<uint8_t>& key, const std::string& data) {
    static const uint8_t dummy = 0;
    return ConvertToHexString(Signature::MakeHmacSha2(data.data(), data.size(), key.empty() ? &dummy : key.data(),
                                                      static_cast<uint32_t>(key.size())));
}
}  // namespace

TEST(HmacSha512Software, MatchesPublishedAnswers) {
    const std::string jefe = "Jefe";
    EXPECT_EQ(Mac(std::vector<uint8_t>(20, 0x0b), "Hi There"),
              "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
              "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
    EXPECT_EQ(Mac(std::vector<uint8_t>(jefe.begin(), jefe.end()), "what do ya want for nothing?"),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    // A key longer than a block is hashed first.
    EXPECT_EQ(Mac(std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
              "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
    EXPECT_EQ(Mac({}, ""),
              "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
              "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47");
}

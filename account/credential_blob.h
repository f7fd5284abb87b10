#pragma once
// The stored form of the login credentials: the refresh token masked with its
// client ID, the client ID masked with the title id, and an HMAC-SHA512 tag
// under a key made of the title id and a configured suffix. The tag is what
// makes a foreign or altered entry fail to load; the masks only keep the
// texts from being readable at a glance.
// No windows.h: also built natively for the sanitizer tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NorvoAccount {

// Bytes around the two texts: the 32-bit length of the refresh token in
// front and the tag behind.
constexpr size_t kLoginCredentialsLengthFieldSize = 4;
constexpr size_t kLoginCredentialsTagSize = 64;
constexpr size_t kLoginCredentialsOverhead = kLoginCredentialsLengthFieldSize + kLoginCredentialsTagSize;

// Builds the blob for the title id of the shared values. Only printable
// ASCII is taken, as only that loads back. On failure the vector is wiped
// and empty.
bool MakeLoginCredentials(const char* refreshToken, const char* tokenClientId, std::vector<uint8_t>& blob);

// Checks size, tag, the length field and then that both texts are printable
// ASCII; on failure both texts are wiped and empty. foundBad (may be null):
// the blob itself was refused, as opposed to a failure to check it.
bool ParseLoginCredentials(const std::vector<uint8_t>& blob, std::string& refreshToken, std::string& tokenClientId,
                           bool* foundBad = nullptr);

}  // namespace NorvoAccount

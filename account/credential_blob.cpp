#include "account/credential_blob.h"

#include <exception>

#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

using NorvoCore::SecureClear;

bool IsPrintableAscii(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

bool IsPrintableAscii(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (!IsPrintableAscii(static_cast<uint8_t>(*p))) return false;
    }
    return true;
}

// The tag of the bytes before it, under the title id followed by the
// configured suffix; empty when the signature could not be made.
std::vector<uint8_t> MakeTag(const uint8_t* data, size_t length, const std::string& titleId) {
    std::string suffix = NorvoConfig::Get(NorvoConfig::Id::credential_tag_key_suffix);
    std::string key;
    std::vector<uint8_t> tag;
    try {
        // Sized once, so that no reallocation leaves an unwiped copy behind.
        key.reserve(titleId.size() + suffix.size());
        key.append(titleId).append(suffix);
        SecureClear(suffix);
        tag = Signature::MakeHmacSha2(data, length, key.data(), static_cast<uint32_t>(key.size()));
    } catch (...) {
        SecureClear(suffix);
        SecureClear(key);
        throw;
    }
    SecureClear(key);
    return tag;
}

// Compares every byte whatever the first difference, so that the time taken
// tells nothing about how much of a forged tag was right.
bool SameTag(const std::vector<uint8_t>& tag, const uint8_t* stored) {
    uint8_t difference = 0;
    for (size_t i = 0; i < kLoginCredentialsTagSize; ++i) difference |= static_cast<uint8_t>(tag[i] ^ stored[i]);
    return difference == 0;
}

}  // namespace

bool MakeLoginCredentials(const char* refreshToken, const char* tokenClientId, std::vector<uint8_t>& blob) {
    static const char kFunc[] = "MakeLoginCredentials";
    SecureClear(blob);
    try {
        if (!refreshToken || !tokenClientId) {
            Log(kFunc, LogError, "Argument is null.\n");
            return false;
        }
        if (!*refreshToken || !*tokenClientId) {
            Log(kFunc, LogError, "Argument is empty.\n");
            return false;
        }
        const std::string& titleId = NorvoLog::GetGlobalValues()->project;
        if (titleId.empty()) {
            Log(kFunc, LogError, "SetAppInformations() is not succeeded.\n");
            return false;
        }
        // The parser refuses anything else, so such an entry would be saved
        // and then never load.
        if (!IsPrintableAscii(refreshToken) || !IsPrintableAscii(tokenClientId)) {
            Log(kFunc, LogError, "Argument is not printable ASCII.\n");
            return false;
        }
        const size_t n = std::char_traits<char>::length(refreshToken);
        const size_t m = std::char_traits<char>::length(tokenClientId);
        const size_t p = titleId.size();
        // Sized once, so that no reallocation leaves an unwiped copy behind.
        blob.reserve(n + m + kLoginCredentialsOverhead);
        for (size_t shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(n >> shift));
        for (size_t i = 0; i < n; ++i) blob.push_back(static_cast<uint8_t>(refreshToken[i] ^ tokenClientId[i % m]));
        for (size_t j = 0; j < m; ++j) blob.push_back(static_cast<uint8_t>(tokenClientId[j] ^ titleId[j % p]));
        const std::vector<uint8_t> tag = MakeTag(blob.data(), blob.size(), titleId);
        if (tag.size() != kLoginCredentialsTagSize) {
            Log(kFunc, LogError, "Signature::MakeHmacSha2() failed.\n");
            SecureClear(blob);
            return false;
        }
        blob.insert(blob.end(), tag.begin(), tag.end());
        return true;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        SecureClear(blob);
        return false;
    }
}

bool ParseLoginCredentials(const std::vector<uint8_t>& blob, std::string& refreshToken, std::string& tokenClientId,
                           bool* foundBad) {
    static const char kFunc[] = "ParseLoginCredentials";
    bool bad = false;
    if (foundBad) *foundBad = false;
    SecureClear(refreshToken);
    SecureClear(tokenClientId);
    bool ok = false;
    try {
        const std::string& titleId = NorvoLog::GetGlobalValues()->project;
        const size_t size = blob.size();
        if (blob.empty()) {
            Log(kFunc, LogError, "Argument is empty.\n");
        } else if (titleId.empty()) {
            Log(kFunc, LogError, "SetAppInformations() is not succeeded.\n");
        } else if (size < kLoginCredentialsOverhead) {
            bad = true;
            Log(kFunc, LogError, "Invalid data found. (Size)\n");
        } else {
            const size_t signedLength = size - kLoginCredentialsTagSize;
            const std::vector<uint8_t> tag = MakeTag(blob.data(), signedLength, titleId);
            const uint32_t n = static_cast<uint32_t>(blob[0]) | static_cast<uint32_t>(blob[1]) << 8 |
                               static_cast<uint32_t>(blob[2]) << 16 | static_cast<uint32_t>(blob[3]) << 24;
            if (tag.size() != kLoginCredentialsTagSize) {
                Log(kFunc, LogError, "Signature::MakeHmacSha2() failed.\n");
            } else if (!SameTag(tag, blob.data() + signedLength)) {
                bad = true;
                Log(kFunc, LogError, "Signature is unmatched.\n");
            } else if (n == 0 || n >= size - kLoginCredentialsOverhead) {
                bad = true;
                Log(kFunc, LogError, "Invalid data found. (Size)\n");
            } else {
                const size_t m = size - kLoginCredentialsOverhead - n;
                const size_t p = titleId.size();
                const uint8_t* token = blob.data() + kLoginCredentialsLengthFieldSize;
                const uint8_t* clientId = token + n;
                // The client ID is the token's mask, so it is checked first.
                tokenClientId.reserve(m);
                bool clean = true;
                for (size_t j = 0; j < m && clean; ++j) {
                    const uint8_t byte = static_cast<uint8_t>(clientId[j] ^ static_cast<uint8_t>(titleId[j % p]));
                    clean = IsPrintableAscii(byte);
                    if (clean) tokenClientId.push_back(static_cast<char>(byte));
                }
                if (!clean) {
                    bad = true;
                    Log(kFunc, LogError, "Invalid data found. (ClientID)\n");
                } else {
                    refreshToken.reserve(n);
                    for (size_t i = 0; i < n && clean; ++i) {
                        const uint8_t byte =
                            static_cast<uint8_t>(token[i] ^ static_cast<uint8_t>(tokenClientId[i % m]));
                        clean = IsPrintableAscii(byte);
                        if (clean) refreshToken.push_back(static_cast<char>(byte));
                    }
                    if (!clean) {
                        bad = true;
                        Log(kFunc, LogError, "Invalid data found. (Token)\n");
                    } else {
                        ok = true;
                    }
                }
            }
        }
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        ok = false;
    }
    if (!ok) {
        SecureClear(refreshToken);
        SecureClear(tokenClientId);
        if (foundBad) *foundBad = bad;
    }
    return ok;
}

}  // namespace NorvoAccount

// Native builds (sanitizer tests) have no BCrypt: the signature comes from
// the software SHA-512 instead, with the same result as the Windows one.
#include <string>

#include "core/codec/encoders.h"
#include "core/codec/sha512.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/secure_clear.h"

namespace Signature {

std::vector<uint8_t> MakeHmacSha2(const void* data, size_t dataLength, const void* key, uint32_t keyLength) {
    static const char kFunc[] = "MakeHmacSha2";
    try {
        if (!data || !key) {
            Log(kFunc, LogError, "Argument is null.\n");
            return {};
        }
        Sha512Digest sha;
        std::string block(static_cast<const char*>(key), keyLength);
        if (block.size() > Sha512Digest::kBlockBytes) {
            std::vector<uint8_t> digest = sha.Hash(block);
            NorvoCore::SecureClear(block);
            block.assign(digest.begin(), digest.end());
            NorvoCore::SecureClear(digest);
        }
        block.resize(Sha512Digest::kBlockBytes, '\0');
        std::string inner(block), outer(block);
        for (size_t i = 0; i < block.size(); ++i) {
            inner[i] = static_cast<char>(inner[i] ^ 0x36);
            outer[i] = static_cast<char>(outer[i] ^ 0x5c);
        }
        NorvoCore::SecureClear(block);
        inner.append(static_cast<const char*>(data), dataLength);
        std::vector<uint8_t> innerDigest = sha.Hash(inner);
        NorvoCore::SecureClear(inner);
        outer.append(innerDigest.begin(), innerDigest.end());
        std::vector<uint8_t> mac = sha.Hash(outer);
        NorvoCore::SecureClear(outer);
        return mac;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return {};
    }
}

}  // namespace Signature

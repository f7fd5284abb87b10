#include "upload/bcrypt_hash.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/secure_clear.h"

namespace NorvoUpload {
namespace {

constexpr size_t kBcryptTextLength = 60;

}  // namespace

std::string MakeBcryptHashWithSalt(const char* password, const uint8_t (&salt)[16]) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // libxcrypt writes "$2b$10$" and bcrypt's own base-64 text of the salt.
    if (!crypt_gensalt_rn("$2b$", 10, reinterpret_cast<const char*>(salt), sizeof salt, setting,
                          static_cast<int>(sizeof setting))) {
        return std::string();
    }
    std::unique_ptr<crypt_data> data(new crypt_data());
    std::string text;
    const char* out = crypt_rn(password ? password : "", setting, data.get(), static_cast<int>(sizeof(crypt_data)));
    // A null result means a failure token ("*0", "*1") in the output area.
    if (out && out[0] != '*') {
        text.assign(out, strnlen(out, sizeof data->output));
        if (text.size() > kBcryptTextLength) {
            text.resize(kBcryptTextLength);
        } else if (text.size() < kBcryptTextLength) {
            text.clear();
        }
    }
    NorvoCore::SecureZero(data.get(), sizeof(crypt_data));
    NorvoCore::SecureZero(setting, sizeof setting);
    return text;
}

std::string MakeBcryptHash(const char* password) {
    srand(static_cast<unsigned>(time(nullptr)));
    uint8_t salt[16];
    for (uint8_t& b : salt) b = static_cast<uint8_t>(rand() & 0xFF);
    std::string text = MakeBcryptHashWithSalt(password, salt);
    NorvoCore::SecureZero(salt, sizeof salt);
    return text;
}

}  // namespace NorvoUpload

// Prints the library's bcrypt texts for the cases on stdin, one per line:
// "PASSWORD_HEX SALT_HEX" gives the text with that salt, "PASSWORD_HEX -"
// the text with the library's own salt. "-" as the password is the empty one.
#include <cstdio>
#include <cstring>
#include <string>

#include "upload/bcrypt_hash.h"

namespace {
bool Unhex(const char* hex, std::string& out) {
    out.clear();
    if (std::strcmp(hex, "-") == 0) return true;
    size_t n = std::strlen(hex);
    if (n % 2) return false;
    for (size_t i = 0; i < n; i += 2) {
        unsigned v;
        if (std::sscanf(hex + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}
}  // namespace

int main() {
    char pwhex[1100], salthex[100];
    while (std::scanf("%1099s %99s", pwhex, salthex) == 2) {
        std::string pw, salt;
        if (!Unhex(pwhex, pw)) return 2;
        std::string text;
        if (std::strcmp(salthex, "-") == 0) {
            text = NorvoUpload::MakeBcryptHash(pw.c_str());
        } else {
            if (!Unhex(salthex, salt) || salt.size() != 16) return 2;
            uint8_t bytes[16];
            std::memcpy(bytes, salt.data(), 16);
            text = NorvoUpload::MakeBcryptHashWithSalt(pw.c_str(), bytes);
        }
        std::printf("%s\n", text.empty() ? "FAILED" : text.c_str());
    }
    return 0;
}

#include "core/secure_clear.h"

namespace NorvoCore {

void SecureZero(void* data, size_t size) {
    if (!data) return;
    // Through a volatile pointer so that the stores are not dropped as dead.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void SecureClear(std::string& text) {
    if (text.capacity() > 0) {
        // Lengthened to the capacity first, so that bytes past the end of an
        // earlier, longer value are covered too (no reallocation happens).
        text.resize(text.capacity());
        SecureZero(&text[0], text.size());
    }
    text.clear();
}

void SecureClear(std::wstring& text) {
    if (text.capacity() > 0) {
        text.resize(text.capacity());
        SecureZero(&text[0], text.size() * sizeof(wchar_t));
    }
    text.clear();
}

void SecureClear(std::vector<uint8_t>& bytes) {
    if (bytes.capacity() > 0) {
        bytes.resize(bytes.capacity());
        SecureZero(bytes.data(), bytes.size());
    }
    bytes.clear();
}

}  // namespace NorvoCore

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

namespace {
template <class T>
void ClearVector(std::vector<T>& items) {
    if (items.capacity() > 0) {
        items.resize(items.capacity());
        SecureZero(items.data(), items.size() * sizeof(T));
    }
    items.clear();
}
}  // namespace

void SecureClear(std::vector<uint8_t>& bytes) { ClearVector(bytes); }
void SecureClear(std::vector<char>& bytes) { ClearVector(bytes); }
void SecureClear(std::vector<wchar_t>& units) { ClearVector(units); }

}  // namespace NorvoCore

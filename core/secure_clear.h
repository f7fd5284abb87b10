#pragma once
// The one way the library wipes memory that held a secret (tokens, keys,
// passwords, signatures, request bodies that carry one): zero bytes over the
// whole capacity, written so that the compiler cannot drop them as dead.
// No windows.h: also built natively for the sanitizer tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NorvoCore {

void SecureZero(void* data, size_t size);
// Zeroes the string's whole capacity, then empties it; the buffer stays allocated.
void SecureClear(std::string& text);
void SecureClear(std::wstring& text);
// Zeroes the vector's whole capacity, then empties it.
void SecureClear(std::vector<uint8_t>& bytes);
void SecureClear(std::vector<char>& bytes);
void SecureClear(std::vector<wchar_t>& units);

}  // namespace NorvoCore

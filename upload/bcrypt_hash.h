#pragma once
// The bcrypt text that proves a token request comes from the library.
#include <cstdint>
#include <string>

namespace NorvoUpload {

// bcrypt ("$2b$", cost 10) of a zero-terminated password with a salt drawn
// from the C library's generator seeded with the current time: 60 characters.
// When the hash method fails the result is empty (never a failure marker
// that could be mistaken for a proof).
std::string MakeBcryptHash(const char* password);

// The same with a given 16-byte salt.
std::string MakeBcryptHashWithSalt(const char* password, const uint8_t (&salt)[16]);

}  // namespace NorvoUpload

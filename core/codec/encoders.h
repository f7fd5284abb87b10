#pragma once
// Text encoders shared by the request builders and parsers: base64 and
// base64url, the URL form encoding and its decoding, hexadecimal text.
// No windows.h: this code also builds natively for the sanitizer tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Standard base64; without omitPadding a final group of one or two bytes is
// padded with "==" or "=". Null data gives the empty text.
std::string EncodeBase64(const void* data, size_t length, bool omitPadding);

// The URL-safe alphabet ("-" and "_"), never padded.
std::string EncodeBase64Url(const void* data, size_t length);

// Form encoding: unreserved characters kept, space as "+", every other byte
// as "%XX" (upper-case). The text must not be null.
std::string urlEncode(const char* text);

// "+" is a space, "%XX" (either case) a byte; a "%" not followed by two hex
// digits stays a "%". The text must not be null.
std::vector<uint8_t> urlDecode(const char* text);

// Each byte as two lower-case hex digits.
std::string ConvertToHexString(const std::vector<uint8_t>& bytes);

// Pairs of hex digits (either case) to bytes; anything else (odd length, a
// character that is not a hex digit) logs and gives an empty vector. The text
// may be a key, so it never reaches the log.
std::vector<uint8_t> ConvertFromHexString(const std::string& text);

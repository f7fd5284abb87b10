#pragma once
// A small software SHA-512 (FIPS 180-4) for digests that are sent as text.
// No windows.h: this code also builds natively for the sanitizer tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Sha512Digest {
public:
    static constexpr size_t kBlockWords = 16;
    static constexpr size_t kRounds = 80;
    static constexpr size_t kBlockBits = 1024;
    static constexpr size_t kBitsPerByte = 8;
    static constexpr size_t kHashWords = 8;
    static constexpr size_t kWordBytes = 8;
    static constexpr size_t kBlockBytes = kBlockBits / kBitsPerByte;

    Sha512Digest();

    // The 64-byte digest of the text's bytes. Starts from the initial state
    // each time, so an object may be reused.
    std::vector<uint8_t> Hash(const std::string& text);
    // The same digest as 128 lower-case hex characters.
    std::string HashToHex(const std::string& text);

private:
    void Reset();
    void Block(const uint8_t* block);

    uint64_t hash[kHashWords];
};

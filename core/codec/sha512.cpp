#include "core/codec/sha512.h"

#include <cinttypes>
#include <cstring>

namespace {

const uint64_t kInitial[Sha512Digest::kHashWords] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

const uint64_t kRoundConstants[Sha512Digest::kRounds] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

inline uint64_t Rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t LoadBigEndian(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < Sha512Digest::kWordBytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Sha512Digest::Sha512Digest() { Reset(); }

void Sha512Digest::Reset() { std::memcpy(hash, kInitial, sizeof hash); }

void Sha512Digest::Block(const uint8_t* block) {
    uint64_t w[kRounds];
    for (size_t t = 0; t < kBlockWords; ++t) w[t] = LoadBigEndian(block + t * kWordBytes);
    for (size_t t = kBlockWords; t < kRounds; ++t) {
        const uint64_t s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
        const uint64_t s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (size_t t = 0; t < kRounds; ++t) {
        const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
        const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

std::vector<uint8_t> Sha512Digest::Hash(const std::string& text) {
    Reset();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    const size_t length = text.size();
    size_t done = 0;
    for (; length - done >= kBlockBytes; done += kBlockBytes) Block(data + done);

    // The tail, one 0x80 byte, zeros, and the length in bits as a 128-bit
    // big-endian number; two blocks when fewer than 17 bytes are left.
    uint8_t tail[2 * kBlockBytes] = {};
    const size_t rest = length - done;
    if (rest) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    const size_t tailBytes = rest + 1 + 16 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const uint64_t bitsLow = static_cast<uint64_t>(length) << 3;
    const uint64_t bitsHigh = static_cast<uint64_t>(length) >> 61;
    for (size_t i = 0; i < kWordBytes; ++i) {
        tail[tailBytes - 1 - i] = static_cast<uint8_t>(bitsLow >> (8 * i));
        tail[tailBytes - 9 - i] = static_cast<uint8_t>(bitsHigh >> (8 * i));
    }
    Block(tail);
    if (tailBytes > kBlockBytes) Block(tail + kBlockBytes);

    std::vector<uint8_t> digest(kHashWords * kWordBytes);
    for (size_t i = 0; i < kHashWords; ++i)
        for (size_t b = 0; b < kWordBytes; ++b)
            digest[i * kWordBytes + b] = static_cast<uint8_t>(hash[i] >> (8 * (kWordBytes - 1 - b)));
    return digest;
}

std::string Sha512Digest::HashToHex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    const std::vector<uint8_t> digest = Hash(text);
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

#include "core/codec/encoders.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

const char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two output characters for every 12-bit value: half the lookups of a
// character-at-a-time encoder, which is what message bodies of tens of
// kilobytes per send want.
struct PairTable {
    char pairs[4096][2];
    explicit PairTable(const char* alphabet) {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = alphabet[i >> 6];
            pairs[i][1] = alphabet[i & 63];
        }
    }
};

const PairTable& StdPairs() {
    static const PairTable table(kBase64Std);
    return table;
}
const PairTable& UrlPairs() {
    static const PairTable table(kBase64Url);
    return table;
}

std::string Encode(const uint8_t* in, size_t length, const char* alphabet, const PairTable& table, bool pad) {
    if (!in || length == 0) return std::string();
    const size_t whole = length / 3;
    const size_t rest = length % 3;
    const size_t outLength = whole * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
    std::string out(outLength, '\0');
    char* o = &out[0];
    const uint8_t* p = in;
    for (size_t i = 0; i < whole; ++i, p += 3, o += 4) {
        const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        std::memcpy(o, table.pairs[v >> 12], 2);
        std::memcpy(o + 2, table.pairs[v & 0xfff], 2);
    }
    if (rest == 1) {
        o[0] = alphabet[p[0] >> 2];
        o[1] = alphabet[(p[0] & 0x03) << 4];
        if (pad) o[2] = o[3] = '=';
    } else if (rest == 2) {
        o[0] = alphabet[p[0] >> 2];
        o[1] = alphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
        o[2] = alphabet[(p[1] & 0x0f) << 2];
        if (pad) o[3] = '=';
    }
    return out;
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string EncodeBase64(const void* data, size_t length, bool omitPadding) {
    return Encode(static_cast<const uint8_t*>(data), length, kBase64Std, StdPairs(), !omitPadding);
}

std::string EncodeBase64Url(const void* data, size_t length) {
    return Encode(static_cast<const uint8_t*>(data), length, kBase64Url, UrlPairs(), false);
}

std::string urlEncode(const char* text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (!text) return out;
    out.reserve(std::strlen(text));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (IsUnreserved(*p)) {
            out.push_back(static_cast<char>(*p));
        } else if (*p == ' ') {
            out.push_back('+');
        } else {
            const char escape[3] = {'%', kDigits[*p >> 4], kDigits[*p & 0x0f]};
            out.append(escape, 3);
        }
    }
    return out;
}

std::vector<uint8_t> urlDecode(const char* text) {
    std::vector<uint8_t> out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '+') {
            out.push_back(' ');
        } else if (*p == '%') {
            // p[1] is read only when it exists (the NUL is not a hex digit),
            // so p[2] is read only inside the text.
            const int hi = HexValue(p[1]);
            const int lo = hi < 0 ? -1 : HexValue(p[2]);
            if (lo < 0) {
                out.push_back('%');
            } else {
                out.push_back(static_cast<uint8_t>((hi << 4) | lo));
                p += 2;
            }
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

std::string ConvertToHexString(const std::vector<uint8_t>& bytes) {
    try {
        std::string out;
        out.reserve(bytes.size() * 2);
        char buf[3];
        for (uint8_t b : bytes) {
            if (std::snprintf(buf, sizeof buf, "%02x", b) != 2) {
                Log("ConvertToHexString", LogError, "snprintf() failed.\n");
                return std::string();
            }
            out.append(buf, 2);
        }
        return out;
    } catch (...) {
        Log("ConvertToHexString", LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::vector<uint8_t> ConvertFromHexString(const std::string& text) {
    try {
        std::vector<uint8_t> out;
        if (text.size() % 2 != 0) {
            Log("ConvertFromHexString", LogError, "String length is odd. (length = %zu)\n", text.size());
            return out;
        }
        out.reserve(text.size() / 2);
        for (size_t i = 0; i < text.size(); i += 2) {
            // Exactly two hex digits: no sign, no blank, no "0x" that a
            // strtoul-style parse would let through.
            const int hi = HexValue(static_cast<unsigned char>(text[i]));
            const int lo = HexValue(static_cast<unsigned char>(text[i + 1]));
            if (hi < 0 || lo < 0) {
                Log("ConvertFromHexString", LogError, "Argument is not a hex string. (length = %zu)\n", text.size());
                return std::vector<uint8_t>();
            }
            out.push_back(static_cast<uint8_t>((hi << 4) | lo));
        }
        return out;
    } catch (...) {
        Log("ConvertFromHexString", LogError, "Exception occurred.\n");
        return std::vector<uint8_t>();
    }
}

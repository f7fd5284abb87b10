// Renders QR codes through the real DLL's exports and writes them as PNG files
// for an outside decoder. Reads cases from the file named by argv[1] (run in
// the output folder), one a line: "name ecl border scale hex-of-text".
// Prints "name n bytes" per case; no PNG when no code could be made.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/norvo_qr.h"
#include "tests/host/test_host.h"

namespace {
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    PutBE32(out, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// 8-bit RGBA PNG; `rows` top-down, each with its filter byte (0) in front.
// The zlib stream uses stored deflate blocks only.
std::string EncodePng(int width, int height, const std::string& rows) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    PutBE32(ihdr, static_cast<uint32_t>(width));
    PutBE32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    PutChunk(png, "IHDR", ihdr);

    std::string z("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (unsigned char c : rows) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    size_t pos = 0;
    do {
        const size_t len = std::min<size_t>(65535, rows.size() - pos);
        const bool last = pos + len == rows.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(len & 0xFF);
        z += static_cast<char>(len >> 8);
        z += static_cast<char>(~len & 0xFF);
        z += static_cast<char>((~len >> 8) & 0xFF);
        z.append(rows, pos, len);
        pos += len;
    } while (pos < rows.size());
    PutBE32(z, (b << 16) | a);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", "");
    return png;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qr_png_render cases.txt\n");
        return 2;
    }
    TestHost host;
    if (!host.Load()) {
        std::fprintf(stderr, "qr_png_render: cannot load norvoUpload.dll\n");
        return 1;
    }
    auto makeCode = host.Fn<decltype(&Norvo_MakeQRCode)>("Norvo_MakeQRCode");
    auto makeRgba = host.Fn<decltype(&Norvo_MakeQRCodeRgbaPixels)>("Norvo_MakeQRCodeRgbaPixels");
    if (!makeCode || !makeRgba) return 1;

    std::ifstream cases(argv[1]);
    std::string line;
    while (std::getline(cases, line)) {
        std::istringstream fields(line);
        std::string name, hex;
        int ecl = 0, border = 0, scale = 1;
        if (!(fields >> name >> ecl >> border >> scale)) continue;
        fields >> hex;
        const std::string text = FromHex(hex);

        const int n = makeCode(text.c_str(), ecl, nullptr, 0);
        int bytes = 0;
        if (n > 0) {
            std::vector<uint8_t> bits(static_cast<size_t>(n) * ((n + 7) / 8));
            makeCode(text.c_str(), ecl, bits.data(), n);
            bytes = makeRgba(bits.data(), n, border, nullptr, 0);
            std::vector<uint8_t> rgba(static_cast<size_t>(bytes));
            if (bytes <= 0 || makeRgba(bits.data(), n, border, rgba.data(), bytes) != bytes) return 1;

            // The image is stored bottom-up; PNG rows go top-down.
            const int side = n + 2 * border;
            const int out = side * scale;
            std::string rows;
            rows.reserve(static_cast<size_t>(out) * (out * 4 + 1));
            for (int y = 0; y < out; ++y) {
                rows += '\0';
                const uint8_t* src = rgba.data() + static_cast<size_t>(side - 1 - y / scale) * side * 4;
                for (int x = 0; x < out; ++x) rows.append(reinterpret_cast<const char*>(src + (x / scale) * 4), 4);
            }
            std::ofstream png(name + ".png", std::ios::binary);
            png << EncodePng(out, out, rows);
            if (!png) return 1;
        }
        std::printf("%s %d %d\n", name.c_str(), n, bytes);
    }
    host.Unload();
    return 0;
}

#include "core/qr/qr_code.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log.h"
#include "qrcodegen.hpp"

namespace NorvoCore {
namespace {
int ClampBorder(int border) { return std::min(std::max(border, 0), kQRMaxBorder); }

bool AllRowsAre(const QRModules& modules, size_t n) {
    for (const std::vector<bool>& row : modules) {
        if (row.size() != n) return false;
    }
    return true;
}
}  // namespace

bool IsQRCodeSide(int n) { return n >= 21 && n <= 177 && (n - 17) % 4 == 0; }

QRModules MakeQRCode(const char* text, int ecl) {
    static const char* const kName = "MakeQRCode";
    if (!text) {
        Log(kName, LogError, "Text is null.\n");
        return {};
    }
    try {
        const int level = std::min(std::max(ecl, 0), 3);
        const std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(text);
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeSegments(segments, static_cast<qrcodegen::QrCode::Ecc>(level));
        const int n = code.getSize();
        QRModules modules(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) modules[y][x] = code.getModule(x, y);
        }
        return modules;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return {};
    }
}

void PackQRCodeBits(const QRModules& modules, uint8_t* out) {
    const int n = static_cast<int>(modules.size());
    const int rowBytes = QRPackedRowBytes(n);
    for (int y = 0; y < n; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < n; ++x) {
            const uint8_t mask = static_cast<uint8_t>(1u << (x % 8));
            if (modules[y][x]) {
                row[x / 8] |= mask;
            } else {
                row[x / 8] &= static_cast<uint8_t>(~mask);
            }
        }
    }
}

QRModules UnpackQRCodeBits(const uint8_t* bits, int n) {
    if (!bits || n < 1) return {};
    const int rowBytes = QRPackedRowBytes(n);
    QRModules modules(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
    for (int y = 0; y < n; ++y) {
        const uint8_t* row = bits + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < n; ++x) modules[y][x] = ((row[x / 8] >> (x % 8)) & 1) != 0;
    }
    return modules;
}

std::string MakeQRCodeSvgString(const QRModules& modules, int border) {
    static const char* const kName = "MakeQRCodeSvgString";
    try {
        if (modules.empty()) {
            Log(kName, LogError, "2D code is empty.\n");
            return {};
        }
        const size_t n = modules.size();
        if (!AllRowsAre(modules, n)) {
            Log(kName, LogError, "2D code width is invalid.\n");
            return {};
        }
        const int b = ClampBorder(border);
        const std::string side = std::to_string(n + 2 * static_cast<size_t>(b));
        std::string svg;
        svg.reserve(320 + n * n * 12);
        svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
               "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 ";
        svg += side;
        svg += ' ';
        svg += side;
        svg += "\" stroke=\"none\">\n<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n<path d=\"";
        for (size_t y = 0; y < n; ++y) {
            for (size_t x = 0; x < n; ++x) {
                if (!modules[y][x]) continue;
                if (x != 0 || y != 0) svg += ' ';
                svg += 'M';
                svg += std::to_string(x + b);
                svg += ',';
                svg += std::to_string(y + b);
                svg += "h1v1h-1z";
            }
        }
        svg += "\" fill=\"#000000\"/>\n</svg>";
        return svg;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return {};
    }
}

size_t QRCodeRgbaPixelsSize(const QRModules& modules, int width, int height, int border) {
    static const char* const kName = "MakeQRCodeRgbaPixels";
    if (modules.empty()) {
        Log(kName, LogError, "2D code is empty.\n");
        return 0;
    }
    if (width < 1 || height < 1) {
        Log(kName, LogError, "width(%d) and/or height(%d) are invalid.\n", width, height);
        return 0;
    }
    if (!AllRowsAre(modules, modules.size())) {
        Log(kName, LogError, "2D code width is invalid.\n");
        return 0;
    }
    const int64_t t = static_cast<int64_t>(modules.size()) + 2 * static_cast<int64_t>(ClampBorder(border));
    if (width < t || height < t) {
        Log(kName, LogError, "width(%d) and/or height(%d) are too small.\n", width, height);
        return 0;
    }
    // The host receives the byte count as an int (width * height fits in 64 bits, times 4 may not).
    if (static_cast<int64_t>(width) * height > INT_MAX / 4) {
        Log(kName, LogError, "width(%d) and/or height(%d) are too large.\n", width, height);
        return 0;
    }
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

std::vector<uint8_t> MakeQRCodeRgbaPixels(const QRModules& modules, int width, int height, int border) {
    static const char* const kName = "MakeQRCodeRgbaPixels";
    try {
        const size_t bytes = QRCodeRgbaPixelsSize(modules, width, height, border);
        if (bytes == 0) return {};
        const int n = static_cast<int>(modules.size());
        const int b = ClampBorder(border);
        const int64_t t = static_cast<int64_t>(n) + 2 * static_cast<int64_t>(b);
        std::vector<uint8_t> pixels(bytes, 0xFF);
        const size_t stride = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * stride;
            for (int x = 0; x < width; ++x) {
                uint8_t* px = row + static_cast<size_t>(x) * 4;
                if (x >= t || y >= t) {
                    px[3] = 0x00;
                } else if (y >= b && y < n + b && x >= b && x < n + b && modules[y - b][x - b]) {
                    px[0] = px[1] = px[2] = 0x00;
                }
            }
        }
        return pixels;
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return {};
    }
}

}  // namespace NorvoCore

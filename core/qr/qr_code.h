#pragma once
// QR code making and rendering. The encoding is qrcodegen's; this side owns
// the packed bit layout that the host keeps between calls and the two
// renderings (SVG text, RGBA pixels). No Windows API here.
#include <cstdint>
#include <string>
#include <vector>

namespace NorvoCore {

// n rows of n modules, true = dark; empty when no code could be made.
using QRModules = std::vector<std::vector<bool>>;

// Widest quiet zone: keeps the side n + 2 * border within 32767.
constexpr int kQRMaxBorder = 16295;

// A QR symbol's side: 21 (version 1) to 177 (version 40), in steps of 4.
bool IsQRCodeSide(int n);

// Packed rows of (n + 7) / 8 bytes each.
inline int QRPackedRowBytes(int n) { return (n + 7) / 8; }

QRModules MakeQRCode(const char* text, int ecl);

// Writes the modules into `out` (n rows of (n + 7) / 8 bytes, least
// significant bit first, rows from the top). Only the bits of real modules
// are touched: the spare high bits of each row's last byte keep their value.
void PackQRCodeBits(const QRModules& modules, uint8_t* out);

// The exact inverse of PackQRCodeBits; reads n * ((n + 7) / 8) bytes.
QRModules UnpackQRCodeBits(const uint8_t* bits, int n);

std::string MakeQRCodeSvgString(const QRModules& modules, int border);

// width * height RGBA pixels, rows bottom-up; the code with its border sits
// at the picture's top left, anything beyond it is transparent.
std::vector<uint8_t> MakeQRCodeRgbaPixels(const QRModules& modules, int width, int height, int border);

// The byte count MakeQRCodeRgbaPixels gives for these arguments, refusing
// (and logging) exactly what it refuses, with 0; renders nothing.
size_t QRCodeRgbaPixelsSize(const QRModules& modules, int width, int height, int border);

}  // namespace NorvoCore

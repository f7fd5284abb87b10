#pragma once
// QR family: a text becomes a QR symbol's packed bit matrix, which the host
// keeps and hands back to be rendered as SVG text or RGBA pixels.
//
// Packed bits: n rows from the top, each of (n + 7) / 8 bytes; module x of
// row y is bit (x % 8) of byte y * ((n + 7) / 8) + x / 8; 1 = dark.
// n is 21 to 177 (17 + 4 * version). ecl: 0 low, 1 medium, 2 quartile, 3 high
// (clamped). border: quiet-zone modules, clamped to 0..16295.
#include "norvo_api.h"

// Returns n, or 0 when no code could be made. Writes the bits only when
// outBits is not null and maxSize >= n; the buffer must then hold
// n * ((n + 7) / 8) bytes. The spare high bits of each row's last byte are
// left as they were.
NORVO_API int Norvo_MakeQRCode(const char* text, int ecl, uint8_t* outBits, int maxSize);

// SVG document of the code, or null. The text stays valid until the next call.
NORVO_API const char* Norvo_MakeQRCodeSvgString(const uint8_t* bits, int n, int border);

// Byte count of the RGBA image ((n + 2 * border)^2 * 4, rows bottom-up), or 0.
// Copies the image only when outPixels is not null and outSize holds it.
NORVO_API int Norvo_MakeQRCodeRgbaPixels(const uint8_t* bits, int n, int border, uint8_t* outPixels, int outSize);

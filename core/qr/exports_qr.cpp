#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/qr/qr_code.h"
#include "core/static_heaps.h"
#include "include/norvo_qr.h"

namespace {
std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeStringHolder() {
    return NorvoLog::MakeHolder<std::string>();
}

// The text handed out by the last SVG rendering.
std::string* GetQRCodeSvgText() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<std::string>(slot, MakeStringHolder);
}

// The host's buffer is only known through n; anything that is not a QR
// symbol's side is refused rather than read.
bool IsValidBits(const uint8_t* bits, int n) { return bits && NorvoCore::IsQRCodeSide(n); }
}  // namespace

int Norvo_MakeQRCode(const char* text, int ecl, uint8_t* outBits, int maxSize) {
    try {
        const NorvoCore::QRModules modules = NorvoCore::MakeQRCode(text, ecl);
        const int n = static_cast<int>(modules.size());
        if (n >= 1 && outBits && n <= maxSize) NorvoCore::PackQRCodeBits(modules, outBits);
        return n;
    } catch (...) {
        Log("Norvo_MakeQRCode", LogError, "Exception occurred.\n");
        return 0;
    }
}

const char* Norvo_MakeQRCodeSvgString(const uint8_t* bits, int n, int border) {
    static const char* const kName = "Norvo_MakeQRCodeSvgString";
    try {
        std::string* text = GetQRCodeSvgText();
        if (!IsValidBits(bits, n)) {
            Log(kName, LogError, "QRCode is invalid.\n");
            return nullptr;
        }
        *text = NorvoCore::MakeQRCodeSvgString(NorvoCore::UnpackQRCodeBits(bits, n),
                                               std::min(std::max(border, 0), NorvoCore::kQRMaxBorder));
        return text->empty() ? nullptr : text->c_str();
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return nullptr;
    }
}

int Norvo_MakeQRCodeRgbaPixels(const uint8_t* bits, int n, int border, uint8_t* outPixels, int outSize) {
    static const char* const kName = "Norvo_MakeQRCodeRgbaPixels";
    try {
        if (!IsValidBits(bits, n)) {
            Log(kName, LogError, "QRCode is invalid.\n");
            return 0;
        }
        const int b = std::min(std::max(border, 0), NorvoCore::kQRMaxBorder);
        const int side = n + 2 * b;
        const NorvoCore::QRModules modules = NorvoCore::UnpackQRCodeBits(bits, n);
        const size_t bytes = NorvoCore::QRCodeRgbaPixelsSize(modules, side, side, b);
        if (bytes == 0) return 0;
        // The host asks for the count first, with no buffer: rendering a wide
        // border only to count it would take up to 2 GB. Only an image that
        // is copied is rendered.
        if (outPixels && outSize >= 0 && bytes <= static_cast<size_t>(outSize)) {
            const std::vector<uint8_t> pixels = NorvoCore::MakeQRCodeRgbaPixels(modules, side, side, b);
            if (pixels.empty()) return 0;
            std::memcpy(outPixels, pixels.data(), pixels.size());
        }
        return static_cast<int>(bytes);
    } catch (...) {
        Log(kName, LogError, "Exception occurred.\n");
        return 0;
    }
}

// The QR family through the real DLL, as the game uses it: learn n, fetch
// the packed bits, hand them back for SVG text or RGBA pixels.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "include/norvo_qr.h"
#include "tests/host/test_host.h"

namespace {
class QrExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        makeCode = host.Fn<decltype(&Norvo_MakeQRCode)>("Norvo_MakeQRCode");
        makeSvg = host.Fn<decltype(&Norvo_MakeQRCodeSvgString)>("Norvo_MakeQRCodeSvgString");
        makeRgba = host.Fn<decltype(&Norvo_MakeQRCodeRgbaPixels)>("Norvo_MakeQRCodeRgbaPixels");
        ASSERT_TRUE(makeCode && makeSvg && makeRgba);
        host.InstallLogCallback();
    }
    void TearDown() override { host.RemoveLogCallbacks(); }

    // The packed bits of `text`, fetched the way the header describes.
    std::vector<uint8_t> Bits(const char* text, int ecl, int* n) {
        *n = makeCode(text, ecl, nullptr, 0);
        std::vector<uint8_t> bits(static_cast<size_t>(*n) * ((*n + 7) / 8));
        EXPECT_EQ(makeCode(text, ecl, bits.data(), *n), *n);
        return bits;
    }

    static bool Dark(const std::vector<uint8_t>& bits, int n, int x, int y) {
        return (bits[static_cast<size_t>(y) * ((n + 7) / 8) + x / 8] >> (x % 8)) & 1;
    }

    TestHost host;
    decltype(&Norvo_MakeQRCode) makeCode = nullptr;
    decltype(&Norvo_MakeQRCodeSvgString) makeSvg = nullptr;
    decltype(&Norvo_MakeQRCodeRgbaPixels) makeRgba = nullptr;
};

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}
}  // namespace

TEST_F(QrExports, BitsAreWrittenOnlyIntoABufferLargeEnough) {
    std::vector<uint8_t> buffer(21 * 3, 0x5A);
    const std::vector<uint8_t> untouched = buffer;
    EXPECT_EQ(makeCode("HELLO", 0, nullptr, 21), 21);
    EXPECT_EQ(makeCode("HELLO", 0, buffer.data(), 20), 21);
    EXPECT_EQ(makeCode("HELLO", 0, buffer.data(), -1), 21);
    EXPECT_EQ(buffer, untouched);

    EXPECT_EQ(makeCode("HELLO", 0, buffer.data(), 21), 21);
    EXPECT_NE(buffer, untouched);
    EXPECT_EQ(buffer[0] & 0x7F, 0x7F);  // the top row of the top-left finder pattern
    for (int y = 0; y < 21; ++y) EXPECT_EQ(buffer[y * 3 + 2] & 0xE0, 0x5A & 0xE0) << "spare bits of row " << y;
    // A larger maxSize writes the same n rows and nothing after them.
    std::vector<uint8_t> larger(21 * 3 + 8, 0x5A);
    EXPECT_EQ(makeCode("HELLO", 0, larger.data(), 177), 21);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), larger.begin()));
    EXPECT_EQ(std::vector<uint8_t>(larger.begin() + 63, larger.end()), std::vector<uint8_t>(8, 0x5A));
    EXPECT_FALSE(host.HasLine("ERROR"));
}

TEST_F(QrExports, NoCodeGivesZero) {
    uint8_t buffer[8] = {};
    EXPECT_EQ(makeCode(nullptr, 0, buffer, 177), 0);
    EXPECT_TRUE(host.HasLine("ERROR: MakeQRCode: Text is null.\n"));
    EXPECT_EQ(makeCode(std::string(1274, 'a').c_str(), 3, buffer, 177), 0);
    EXPECT_TRUE(host.HasLine("ERROR: MakeQRCode: Exception occurred.\n"));
    EXPECT_EQ(makeCode(std::string(1273, 'a').c_str(), 3, nullptr, 0), 177);
    EXPECT_EQ(makeCode("HELLO", 7, nullptr, 0), makeCode("HELLO", 3, nullptr, 0));
}

TEST_F(QrExports, RenderersRefuseWhatIsNotASymbolSide) {
    // The host's buffer is n * ((n + 7) / 8) bytes; sides that no symbol has
    // must not be read at all.
    std::vector<uint8_t> bits(177 * 23, 0xFF);
    std::vector<uint8_t> pixels(64, 0x11);
    struct Case {
        const uint8_t* bits;
        int n;
    } cases[] = {{nullptr, 21}, {bits.data(), 0}, {bits.data(), -21}, {bits.data(), 1},  {bits.data(), 20},
                 {bits.data(), 22}, {bits.data(), 23}, {bits.data(), 178}, {bits.data(), 181}, {bits.data(), INT_MAX},
                 {bits.data(), INT_MIN}};
    for (const Case& c : cases) {
        host.ClearLines();
        EXPECT_EQ(makeSvg(c.bits, c.n, 4), nullptr) << c.n;
        EXPECT_EQ(makeRgba(c.bits, c.n, 4, pixels.data(), 64), 0) << c.n;
        EXPECT_EQ(host.CountLines("ERROR: Norvo_MakeQRCodeSvgString: QRCode is invalid.\n"), 1u) << c.n;
        EXPECT_EQ(host.CountLines("ERROR: Norvo_MakeQRCodeRgbaPixels: QRCode is invalid.\n"), 1u) << c.n;
    }
    EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0x11));
    // Every real side is accepted.
    for (int n = 21; n <= 177; n += 4) {
        EXPECT_NE(makeSvg(bits.data(), n, 0), nullptr) << n;
        EXPECT_EQ(makeRgba(bits.data(), n, 0, nullptr, 0), n * n * 4) << n;
    }
}

TEST_F(QrExports, SvgOfTheBits) {
    int n = 0;
    const std::vector<uint8_t> bits = Bits("HELLO", 0, &n);
    ASSERT_EQ(n, 21);
    const char* first = makeSvg(bits.data(), n, 4);
    ASSERT_NE(first, nullptr);
    const std::string svg = first;
    EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos);
    EXPECT_NE(svg.find("<path d=\"M4,4h1v1h-1z M5,4h1v1h-1z"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
    size_t dark = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) dark += Dark(bits, n, x, y);
    EXPECT_EQ(Count(svg, "h1v1h-1z"), dark);
    // The result is replaced by the next call; border -3 renders as 0.
    const std::string zero = makeSvg(bits.data(), n, 0);
    const char* negative = makeSvg(bits.data(), n, -3);
    ASSERT_NE(negative, nullptr);
    EXPECT_EQ(std::string(negative), zero);
    EXPECT_NE(zero.find("viewBox=\"0 0 21 21\""), std::string::npos);
    EXPECT_FALSE(host.HasLine("ERROR"));
}

TEST_F(QrExports, RgbaOfTheBits) {
    int n = 0;
    const std::vector<uint8_t> bits = Bits("HELLO", 0, &n);
    ASSERT_EQ(n, 21);
    EXPECT_EQ(makeRgba(bits.data(), n, 2, nullptr, 0), 2500);
    std::vector<uint8_t> pixels(2500, 0x11);
    EXPECT_EQ(makeRgba(bits.data(), n, 2, pixels.data(), 2499), 2500);
    EXPECT_EQ(makeRgba(bits.data(), n, 2, pixels.data(), -1), 2500);
    EXPECT_EQ(pixels, std::vector<uint8_t>(2500, 0x11));

    ASSERT_EQ(makeRgba(bits.data(), n, 2, pixels.data(), 2500), 2500);
    // Bottom-up: the first pixel in memory is the picture's bottom-left, in the border.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 25; ++x) {
            const uint8_t* px = pixels.data() + ((24 - y) * 25 + x) * 4;
            const bool inCode = x >= 2 && x < 23 && y >= 2 && y < 23;
            const uint8_t value = inCode && Dark(bits, n, x - 2, y - 2) ? 0x00 : 0xFF;
            ASSERT_TRUE(px[0] == value && px[1] == value && px[2] == value && px[3] == 0xFF) << x << "," << y;
        }
    }
    EXPECT_EQ(makeRgba(bits.data(), n, -3, nullptr, 0), 21 * 21 * 4);
    EXPECT_FALSE(host.HasLine("ERROR"));
}

TEST_F(QrExports, RgbaSizeBeyondAnIntIsRefused) {
    int n = 0;
    const std::vector<uint8_t> bits = Bits("HELLO", 0, &n);
    // (21 + 2 * 11575)^2 * 4 is the first count above INT_MAX; 16295 is the widest border.
    std::vector<uint8_t> small(16, 0x11);
    for (int border : {11575, 16295, INT_MAX}) {
        host.ClearLines();
        EXPECT_EQ(makeRgba(bits.data(), n, border, small.data(), INT_MAX), 0) << border;
        EXPECT_TRUE(host.HasLine("ERROR: MakeQRCodeRgbaPixels: width(")) << border;
        EXPECT_TRUE(host.HasLine("are too large.\n")) << border;
    }
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0x11));
}

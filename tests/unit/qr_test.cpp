// QR making, the packed layout and the two renderings, against the library's
// internal functions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/qr/qr_code.h"
#include "include/norvo_qr.h"
#include "tests/unit/allocation_limit.h"

using NorvoCore::QRModules;

namespace {
std::mutex linesLock;
std::vector<std::string> lines;

bool Capture(int32_t, const char* line) {
    std::lock_guard<std::mutex> g(linesLock);
    lines.push_back(line);
    return true;
}

class Qr : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        NorvoLog::SetThreshold(0);
        NorvoLog::SetLogCallback(Capture);
    }
    void TearDown() override {
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(2);
    }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(linesLock);
        return lines;
    }
};

// A small matrix of the shape the renderers expect; not a real symbol.
QRModules Diagonal(size_t n) {
    QRModules m(n, std::vector<bool>(n, false));
    for (size_t i = 0; i < n; ++i) m[i][i] = true;
    return m;
}

const uint8_t* Pixel(const std::vector<uint8_t>& image, int width, int height, int x, int yFromTop) {
    return image.data() + (static_cast<size_t>(height - 1 - yFromTop) * width + x) * 4;
}

std::string Hex(const uint8_t* p) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
    return buf;
}
}  // namespace

TEST_F(Qr, MakeGivesASquareSymbolWithFinderPatterns) {
    const QRModules m = NorvoCore::MakeQRCode("HELLO", 1);
    ASSERT_EQ(m.size(), 21u);
    for (const auto& row : m) ASSERT_EQ(row.size(), 21u);
    // The three finder patterns: dark 7x7 ring corners, light separator beside them.
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {20, 0}, {0, 20}, {6, 6}, {14, 0}, {0, 14}}) {
        EXPECT_TRUE(m[y][x]) << x << "," << y;
    }
    for (auto [x, y] : {std::pair<int, int>{7, 7}, {13, 7}, {7, 13}, {1, 1}}) {
        EXPECT_FALSE(m[y][x]) << x << "," << y;
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Qr, LevelIsClampedAndMatters) {
    const std::string text = "https://example.invalid/link?code=1234";
    EXPECT_EQ(NorvoCore::MakeQRCode(text.c_str(), -2), NorvoCore::MakeQRCode(text.c_str(), 0));
    EXPECT_EQ(NorvoCore::MakeQRCode(text.c_str(), 7), NorvoCore::MakeQRCode(text.c_str(), 3));
    EXPECT_EQ(NorvoCore::MakeQRCode(text.c_str(), INT_MIN), NorvoCore::MakeQRCode(text.c_str(), 0));
    EXPECT_NE(NorvoCore::MakeQRCode(text.c_str(), 0), NorvoCore::MakeQRCode(text.c_str(), 3));
}

TEST_F(Qr, MakeFailures) {
    EXPECT_TRUE(NorvoCore::MakeQRCode(nullptr, 0).empty());
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: MakeQRCode: Text is null.\n"});
    lines.clear();
    // 2953 bytes is the most a version-40 symbol holds at the lowest level.
    EXPECT_EQ(NorvoCore::MakeQRCode(std::string(2953, 'a').c_str(), 0).size(), 177u);
    EXPECT_TRUE(NorvoCore::MakeQRCode(std::string(2954, 'a').c_str(), 0).empty());
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: MakeQRCode: Exception occurred.\n"});
    // The empty text is a valid (empty) code.
    EXPECT_EQ(NorvoCore::MakeQRCode("", 0).size(), 21u);
}

TEST_F(Qr, PackedLayoutAndItsInverse) {
    for (const char* text : {"HELLO", "a text long enough for a symbol of several versions up"}) {
        const QRModules m = NorvoCore::MakeQRCode(text, 0);
        const int n = static_cast<int>(m.size());
        const int rowBytes = (n + 7) / 8;
        SCOPED_TRACE(n);
        std::vector<uint8_t> bits(static_cast<size_t>(n) * rowBytes, 0xA5);
        NorvoCore::PackQRCodeBits(m, bits.data());
        EXPECT_EQ(bits[0] & 1, 1);  // top-left module, always dark
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                ASSERT_EQ(((bits[y * rowBytes + x / 8] >> (x % 8)) & 1) != 0, m[y][x]) << x << "," << y;
            }
            // The spare high bits past module n keep what the buffer held.
            const uint8_t spare = static_cast<uint8_t>(0xFF << (n % 8 ? n % 8 : 8));
            EXPECT_EQ(bits[y * rowBytes + rowBytes - 1] & spare, 0xA5 & spare) << "row " << y;
        }
        EXPECT_EQ(NorvoCore::UnpackQRCodeBits(bits.data(), n), m);
    }
}

TEST_F(Qr, SideValidity) {
    for (int n = -1; n <= 200; ++n) {
        const bool symbol = n >= 21 && n <= 177 && (n - 21) % 4 == 0;
        EXPECT_EQ(NorvoCore::IsQRCodeSide(n), symbol) << n;
    }
}

TEST_F(Qr, SvgTextByteForByte) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 ";
    const std::string mid = "\" stroke=\"none\">\n<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n<path d=\"";
    const std::string tail = "\" fill=\"#000000\"/>\n</svg>";
    QRModules m = Diagonal(3);
    m[0][2] = true;
    EXPECT_EQ(NorvoCore::MakeQRCodeSvgString(m, 1),
              head + "5 5" + mid + "M1,1h1v1h-1z M3,1h1v1h-1z M2,2h1v1h-1z M3,3h1v1h-1z" + tail);
    // Only the top-left module goes without the separating space (in a real
    // symbol it is always dark, so the path never starts with one).
    m[0][0] = false;
    EXPECT_EQ(NorvoCore::MakeQRCodeSvgString(m, 0),
              head + "3 3" + mid + " M2,0h1v1h-1z M1,1h1v1h-1z M2,2h1v1h-1z" + tail);
    EXPECT_EQ(NorvoCore::MakeQRCodeSvgString(QRModules(2, std::vector<bool>(2)), 0), head + "2 2" + mid + tail);
}

TEST_F(Qr, SvgBorders) {
    const QRModules m = NorvoCore::MakeQRCode("HELLO", 0);
    struct Case {
        int border;
        const char* viewBox;
        const char* firstPath;
    } cases[] = {
        {4, "viewBox=\"0 0 29 29\"", "<path d=\"M4,4h1v1h-1z M5,4h1v1h-1z"},
        {-3, "viewBox=\"0 0 21 21\"", "<path d=\"M0,0h1v1h-1z M1,0h1v1h-1z"},
        {0, "viewBox=\"0 0 21 21\"", "<path d=\"M0,0h1v1h-1z"},
        {16295, "viewBox=\"0 0 32611 32611\"", "<path d=\"M16295,16295h1v1h-1z"},
        {INT_MAX, "viewBox=\"0 0 32611 32611\"", "<path d=\"M16295,16295h1v1h-1z"},
    };
    for (const Case& c : cases) {
        const std::string svg = NorvoCore::MakeQRCodeSvgString(m, c.border);
        EXPECT_NE(svg.find(c.viewBox), std::string::npos) << c.border;
        EXPECT_NE(svg.find(c.firstPath), std::string::npos) << c.border;
    }
}

TEST_F(Qr, SvgRefusals) {
    QRModules ragged = Diagonal(3);
    ragged[1].pop_back();
    EXPECT_EQ(NorvoCore::MakeQRCodeSvgString({}, 4), "");
    EXPECT_EQ(NorvoCore::MakeQRCodeSvgString(ragged, 4), "");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ERROR: MakeQRCodeSvgString: 2D code is empty.\n",
                                                 "ERROR: MakeQRCodeSvgString: 2D code width is invalid.\n"}));
}

TEST_F(Qr, RgbaPixelsBottomUpWithTransparentMargin) {
    // 2 modules, border 1 -> code with border is 4x4; the image is 6 wide, 5 high.
    const QRModules m = Diagonal(2);
    const int w = 6, h = 5;
    const std::vector<uint8_t> image = NorvoCore::MakeQRCodeRgbaPixels(m, w, h, 1);
    ASSERT_EQ(image.size(), size_t(w * h * 4));
    const char* picture[] = {
        // top row first: W white, B black, . transparent
        "WWWW..", "WBWW..", "WWBW..", "WWWW..", "......",
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const char want = picture[y][x];
            const std::string px = Hex(Pixel(image, w, h, x, y));
            EXPECT_EQ(px, want == 'W' ? "FFFFFFFF" : want == 'B' ? "000000FF" : "FFFFFF00") << x << "," << y;
        }
    }
    // The first pixel in memory is the bottom-left one.
    EXPECT_EQ(Hex(image.data()), "FFFFFF00");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Qr, RgbaRefusals) {
    QRModules ragged = Diagonal(21);
    ragged[20].push_back(true);
    const QRModules m = Diagonal(21);
    struct Case {
        const QRModules* modules;
        int width, height, border;
        const char* line;
    } cases[] = {
        {nullptr, 25, 25, 2, "2D code is empty.\n"},
        {&m, 0, 25, 2, "width(0) and/or height(25) are invalid.\n"},
        {&m, 25, -1, 2, "width(25) and/or height(-1) are invalid.\n"},
        {&m, 24, 25, 2, "width(24) and/or height(25) are too small.\n"},
        {&m, 25, 24, 2, "width(25) and/or height(24) are too small.\n"},
        // The border is clamped to 16295: the code with it is 32611 wide.
        {&m, 32610, 32610, INT_MAX, "width(32610) and/or height(32610) are too small.\n"},
        {&ragged, 25, 25, 2, "2D code width is invalid.\n"},
        // width * height * 4 above INT_MAX: the host could not be told the size.
        {&m, 23171, 23171, 11575, "width(23171) and/or height(23171) are too large.\n"},
        {&m, 32611, 32611, 16295, "width(32611) and/or height(32611) are too large.\n"},
        {&m, INT_MAX, INT_MAX, 2, "width(2147483647) and/or height(2147483647) are too large.\n"},
    };
    const QRModules empty;
    for (const Case& c : cases) {
        lines.clear();
        EXPECT_TRUE(NorvoCore::MakeQRCodeRgbaPixels(c.modules ? *c.modules : empty, c.width, c.height, c.border).empty());
        EXPECT_EQ(Lines(), std::vector<std::string>{std::string("ERROR: MakeQRCodeRgbaPixels: ") + c.line});
    }
}

TEST_F(Qr, RgbaNegativeBorderActsAsNone) {
    const QRModules m = Diagonal(21);
    EXPECT_EQ(NorvoCore::MakeQRCodeRgbaPixels(m, 21, 21, -5), NorvoCore::MakeQRCodeRgbaPixels(m, 21, 21, 0));
}

// The host learns the byte count with no buffer (or one too small) before it
// provides one: nothing is rendered for that, whatever the border.
TEST_F(Qr, RgbaCountIsGivenWithoutRenderingTheImage) {
    const QRModules m = NorvoCore::MakeQRCode("HELLO", 0);
    ASSERT_EQ(m.size(), 21u);
    std::vector<uint8_t> bits(21 * 3);
    NorvoCore::PackQRCodeBits(m, bits.data());
    std::vector<uint8_t> small(16, 0x11);
    // 2021, 22021 and 23169 pixels a side; the last is the widest whose count fits an int.
    for (int border : {1000, 11000, 11574}) {
        const int side = 21 + 2 * border;
        const int count = side * side * 4;
        AllocationLimit limit(1 << 20);
        EXPECT_EQ(Norvo_MakeQRCodeRgbaPixels(bits.data(), 21, border, nullptr, 0), count) << border;
        EXPECT_EQ(Norvo_MakeQRCodeRgbaPixels(bits.data(), 21, border, nullptr, INT_MAX), count) << border;
        EXPECT_EQ(Norvo_MakeQRCodeRgbaPixels(bits.data(), 21, border, small.data(), 16), count) << border;
        EXPECT_EQ(Norvo_MakeQRCodeRgbaPixels(bits.data(), 21, border, small.data(), -1), count) << border;
        EXPECT_LT(limit.Largest(), size_t(1) << 20) << border;
    }
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0x11));
    EXPECT_TRUE(Lines().empty());
    // A buffer that takes the image still gets it rendered, as before.
    std::vector<uint8_t> image(25 * 25 * 4, 0x11);
    EXPECT_EQ(Norvo_MakeQRCodeRgbaPixels(bits.data(), 21, 2, image.data(), static_cast<int>(image.size())), 2500);
    EXPECT_EQ(image, NorvoCore::MakeQRCodeRgbaPixels(m, 25, 25, 2));
}

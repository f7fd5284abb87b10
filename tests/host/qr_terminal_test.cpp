// The demo's terminal drawing of a QR code: reading the half blocks back must
// give the modules of the bits, quiet zone included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/qr_terminal.h"
#include "tests/host/test_host.h"

namespace {
// Splits the drawing into lines of cells and turns each cell back into its
// two modules (true = dark).
std::vector<std::vector<bool>> ReadBack(const std::string& art) {
    std::vector<std::vector<bool>> rows;
    size_t pos = 0;
    while (pos < art.size()) {
        const size_t end = art.find('\n', pos);
        EXPECT_NE(end, std::string::npos);
        const std::string line = art.substr(pos, end - pos);
        pos = end + 1;
        std::vector<bool> top, bottom;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(true);
                bottom.push_back(true);
                ++i;
                continue;
            }
            const std::string cell = line.substr(i, 3);
            i += 3;
            top.push_back(cell == "\xE2\x96\x84");
            bottom.push_back(cell == "\xE2\x96\x80");
            EXPECT_TRUE(cell == "\xE2\x96\x80" || cell == "\xE2\x96\x84" || cell == "\xE2\x96\x88") << i;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}
}  // namespace

TEST(QrTerminal, HalfBlocksCarryTheModules) {
    // 3 x 3 modules: an odd side, so the last line's lower half is quiet zone.
    const uint8_t bits[3] = {0x05, 0x02, 0x07};  // rows: X.X / .X. / XXX
    for (int border : {0, 1, 2}) {
        SCOPED_TRACE(border);
        const std::vector<std::vector<bool>> rows = ReadBack(RenderQRCodeForTerminal(bits, 3, border));
        const int side = 3 + 2 * border;
        ASSERT_EQ(rows.size(), size_t((side + 1) / 2 * 2));
        for (int y = 0; y < int(rows.size()); ++y) {
            ASSERT_EQ(rows[y].size(), size_t(side));
            for (int x = 0; x < side; ++x) {
                const int mx = x - border, my = y - border;
                const bool dark = mx >= 0 && my >= 0 && mx < 3 && my < 3 && ((bits[my] >> mx) & 1);
                EXPECT_EQ(rows[y][x], dark) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(RenderQRCodeForTerminal(nullptr, 3), "");
}

TEST(QrTerminal, PrintsTheDllsCode) {
    TestHost host;
    ASSERT_TRUE(host.Load());
    {
        StderrCapture ignored;  // keeps the refusal's log line out of the test output
        EXPECT_FALSE(PrintQRCodeForTerminal(host, std::string(3000, 'a').c_str()));
    }
    // Away from a console: UTF-8 lines in white on black (ANSI).
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "nqr", 0, file);
    std::fflush(stdout);
    const int saved = _dup(1);
    const int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(fd, 1);
    _close(fd);
    const bool printed = PrintQRCodeForTerminal(host, "HELLO", 0, 4);
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    DeleteFileA(file);
    ASSERT_TRUE(printed);

    const std::string on = "\x1B[97;40m", off = "\x1B[0m";
    std::string art, line;
    while (std::getline(text, line)) {
        ASSERT_GT(line.size(), on.size() + off.size());
        EXPECT_EQ(line.substr(0, on.size()), on);
        EXPECT_EQ(line.substr(line.size() - off.size()), off);
        art += line.substr(on.size(), line.size() - on.size() - off.size()) + "\n";
    }
    const std::vector<std::vector<bool>> rows = ReadBack(art);
    ASSERT_EQ(rows.size(), 30u);  // 29 modules, two per line
    // The top-left finder pattern starts at the quiet zone's corner.
    EXPECT_FALSE(rows[3][3]);
    for (int x = 4; x < 11; ++x) EXPECT_TRUE(rows[4][x]) << x;
    EXPECT_FALSE(rows[5][5]);
    EXPECT_TRUE(rows[6][6]);
}

#include "tests/host/qr_terminal.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "include/norvo_qr.h"
#include "tests/host/test_host.h"

namespace {
const char* const kUpperHalf = "\xE2\x96\x80";  // U+2580
const char* const kLowerHalf = "\xE2\x96\x84";  // U+2584
const char* const kFullBlock = "\xE2\x96\x88";  // U+2588
}  // namespace

std::string RenderQRCodeForTerminal(const uint8_t* bits, int n, int border) {
    if (!bits || n < 1 || border < 0) return {};
    const int rowBytes = (n + 7) / 8;
    const int side = n + 2 * border;
    // Outside the symbol (the quiet zone, and the half row below an odd side) is light.
    auto light = [&](int x, int y) {
        x -= border;
        y -= border;
        if (x < 0 || y < 0 || x >= n || y >= n) return true;
        return ((bits[y * rowBytes + x / 8] >> (x % 8)) & 1) == 0;
    };
    std::string out;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            const bool bottom = light(x, y + 1);
            out += top && bottom ? kFullBlock : top ? kUpperHalf : bottom ? kLowerHalf : " ";
        }
        out += '\n';
    }
    return out;
}

void PrintForTerminal(const std::string& art) {
    std::fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) && GetConsoleScreenBufferInfo(out, &info)) {
        // A console takes UTF-16 and colours as attributes; escape sequences
        // and UTF-8 bytes would be shown as characters. Drawn inverted (dark
        // modules in black on bright white): a console, Wine's on a terminal
        // too, may take a black background for its default and not set it.
        const int length = MultiByteToWideChar(CP_UTF8, 0, art.data(), static_cast<int>(art.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, art.data(), static_cast<int>(art.size()), &wide[0], length);
        for (wchar_t& c : wide) {
            c = c == L'\u2588' ? L' ' : c == L' ' ? L'\u2588' : c == L'\u2580' ? L'\u2584' : c == L'\u2584' ? L'\u2580' : c;
        }
        size_t pos = 0;
        while (pos < wide.size()) {
            size_t end = wide.find(L'\n', pos);
            if (end == std::wstring::npos) end = wide.size();
            SetConsoleTextAttribute(out, BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY);
            DWORD written = 0;
            WriteConsoleW(out, wide.data() + pos, static_cast<DWORD>(end - pos), &written, nullptr);
            SetConsoleTextAttribute(out, info.wAttributes);
            WriteConsoleW(out, L"\n", 1, &written, nullptr);
            pos = end + 1;
        }
        return;
    }
    size_t pos = 0;
    while (pos < art.size()) {
        size_t end = art.find('\n', pos);
        if (end == std::string::npos) end = art.size();
        std::printf("\x1B[97;40m%.*s\x1B[0m\n", static_cast<int>(end - pos), art.data() + pos);
        pos = end + 1;
    }
    std::fflush(stdout);
}

bool PrintQRCodeForTerminal(const TestHost& host, const char* text, int ecl, int border) {
    auto makeCode = host.Fn<decltype(&Norvo_MakeQRCode)>("Norvo_MakeQRCode");
    if (!makeCode) return false;
    const int n = makeCode(text, ecl, nullptr, 0);
    if (n < 1) return false;
    std::vector<uint8_t> bits(static_cast<size_t>(n) * ((n + 7) / 8));
    if (makeCode(text, ecl, bits.data(), n) != n) return false;
    PrintForTerminal(RenderQRCodeForTerminal(bits.data(), n, border));
    return true;
}

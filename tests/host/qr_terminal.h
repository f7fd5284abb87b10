#pragma once
// Draws a QR code in a terminal from Norvo_MakeQRCode's packed bits: each
// character cell holds two modules, one above the other, as half blocks
// (light modules are the drawn part).
#include <cstdint>
#include <string>

class TestHost;

// UTF-8 lines, each ending in "\n"; border is the quiet zone in modules.
// Drawn in the terminal's own colours, the code is right only on a dark
// background: PrintForTerminal sets white on black.
std::string RenderQRCodeForTerminal(const uint8_t* bits, int n, int border = 4);

// Writes the drawing to stdout in white on black, so that it reads the same
// on a light or a dark terminal and a phone can scan it off the screen. On a
// Windows console (Wine's on a terminal) through the console API, elsewhere
// (a pipe) as UTF-8 with ANSI colours.
void PrintForTerminal(const std::string& art);

// Asks the DLL for the bits of `text` and prints them; false when no code
// could be made.
bool PrintQRCodeForTerminal(const TestHost& host, const char* text, int ecl = 1, int border = 4);

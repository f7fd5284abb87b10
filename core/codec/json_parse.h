#pragma once
// Parsing of the JSON answers of every server. picojson throws for a number
// beyond the range of a double, and its error text quotes the input from
// where it stopped, which may be a token: both are handled here once.
// No windows.h: also built natively for the sanitizer tests.
#include <picojson.h>

#include <string>

namespace NorvoCore {

// Parses [begin, end) into out. Returns empty on success, else the error as
// the log may show it (never quoting the input); out is then null.
std::string ParseJson(const char* begin, const char* end, picojson::value& out);

// The part of a picojson error text before its quote of the input.
std::string ParseErrorForLog(const std::string& error);

// Every string inside the value is wiped: parsed answers carry tokens and keys.
void WipeJsonStrings(picojson::value& value);

}  // namespace NorvoCore

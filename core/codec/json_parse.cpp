#include "core/codec/json_parse.h"

#include <stdexcept>

#include "core/secure_clear.h"

namespace NorvoCore {

std::string ParseJson(const char* begin, const char* end, picojson::value& out) {
    std::string error;
    try {
        picojson::parse(out, begin, end, &error);
    } catch (const std::overflow_error&) {
        WipeJsonStrings(out);
        out = picojson::value();
        return "number out of range";
    }
    if (error.empty()) return std::string();
    std::string shown = ParseErrorForLog(error);
    SecureClear(error);
    WipeJsonStrings(out);
    out = picojson::value();
    return shown.empty() ? std::string("syntax error") : shown;
}

std::string ParseErrorForLog(const std::string& error) {
    const size_t near = error.find(" near:");
    return near == std::string::npos ? error : error.substr(0, near);
}

void WipeJsonStrings(picojson::value& value) {
    if (value.is<std::string>()) {
        SecureClear(value.get<std::string>());
    } else if (value.is<picojson::object>()) {
        for (auto& member : value.get<picojson::object>()) WipeJsonStrings(member.second);
    } else if (value.is<picojson::array>()) {
        for (auto& item : value.get<picojson::array>()) WipeJsonStrings(item);
    }
}

}  // namespace NorvoCore

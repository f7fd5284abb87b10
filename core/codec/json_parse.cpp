#include "core/codec/json_parse.h"

#include <cmath>
#include <cstdio>

#include "core/secure_clear.h"

namespace NorvoCore {
namespace {

// picojson grows a string one character at a time and frees each smaller
// buffer as it stands; here every step is copied and the old buffer wiped, so
// no freed block keeps the front of a token.
struct WipingString {
    std::string& text;
    void push_back(char c) {
        if (text.size() == text.capacity()) {
            std::string bigger;
            bigger.reserve(text.capacity() * 2 + 16);
            bigger.append(text);
            SecureClear(text);
            text.swap(bigger);
        }
        text.push_back(c);
    }
};

// picojson's own parse context, except that no value is dropped unwiped (a
// member given twice keeps only its last value), a number beyond a double
// ends the parse instead of throwing, and nesting is limited for objects too.
class WipingParseContext {
public:
    WipingParseContext(picojson::value* out, size_t depths, bool* outOfRange)
        : out_(out), depths_(depths), outOfRange_(outOfRange) {}
    WipingParseContext(const WipingParseContext&) = delete;
    WipingParseContext& operator=(const WipingParseContext&) = delete;

    bool set_null() { return Replace(picojson::value()); }
    bool set_bool(bool b) { return Replace(picojson::value(b)); }
    // picojson goes on after a number whatever this returns: the flag
    // fails the whole parse at its end.
    bool set_number(double f) {
        if (!std::isfinite(f)) {
            *outOfRange_ = true;
            return false;
        }
        return Replace(picojson::value(f));
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in) {
        Replace(picojson::value(picojson::string_type, false));
        WipingString text{out_->get<std::string>()};
        return picojson::_parse_string(text, in);
    }
    bool parse_array_start() {
        if (depths_ == 0) return false;
        --depths_;
        return Replace(picojson::value(picojson::array_type, false));
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t) {
        picojson::array& items = out_->get<picojson::array>();
        items.push_back(picojson::value());
        WipingParseContext item(&items.back(), depths_, outOfRange_);
        return picojson::_parse(item, in);
    }
    bool parse_array_stop(size_t) {
        ++depths_;
        return true;
    }
    // Objects count toward the depth limit as arrays do (picojson's own
    // context lets objects nest without end, as deep as the stack allows).
    bool parse_object_start() {
        if (depths_ == 0) return false;
        --depths_;
        return Replace(picojson::value(picojson::object_type, false));
    }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        picojson::object& members = out_->get<picojson::object>();
        WipingParseContext member(&members[key], depths_, outOfRange_);
        return picojson::_parse(member, in);
    }
    bool parse_object_stop() {
        ++depths_;
        return true;
    }

private:
    bool Replace(picojson::value&& value) {
        WipeJsonStrings(*out_);
        *out_ = std::move(value);  // the wiped value goes with the temporary
        return true;
    }

    picojson::value* out_;
    size_t depths_;
    bool* outOfRange_;
};

}  // namespace

std::string ParseJson(const char* begin, const char* end, picojson::value& out) {
    bool outOfRange = false;
    picojson::input<const char*> in(begin, end);
    bool parsed = false;
    try {
        WipingParseContext root(&out, picojson::DEFAULT_MAX_DEPTHS, &outOfRange);
        parsed = picojson::_parse(root, in);
    } catch (...) {
        WipeJsonStrings(out);
        out = picojson::value();
        throw;
    }
    if (parsed && !outOfRange) return std::string();
    WipeJsonStrings(out);
    out = picojson::value();
    if (outOfRange) return "number out of range";
    // picojson's own text would go on to quote the input from here.
    char text[48];
    std::snprintf(text, sizeof(text), "syntax error at line %d", in.line());
    return text;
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

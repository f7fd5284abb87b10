#include "account/account_text.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/log.h"
#include "core/secure_clear.h"

namespace NorvoAccount {
namespace {

bool IsSecretMember(const std::string& name) {
    static const char* const kExact[] = {"key", "hash", "device_code", "otp", "secret", "password", "jwt"};
    for (const char* exact : kExact) {
        if (name == exact) return true;
    }
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return endsWith("token") || endsWith("_key") || name.find("password") != std::string::npos ||
           name.find("secret") != std::string::npos;
}

// Counts what picojson would write, without writing it anywhere.
struct LengthCounter {
    using value_type = char;
    size_t length = 0;
    void push_back(char) { ++length; }
};

// A secret member may hold its secret in any form (an array of tokens, an
// object around the key, a number): whatever it holds beyond null or a
// boolean goes out as one mask of its compact length.
void MaskSecretValue(picojson::value& value) {
    if (value.is<picojson::null>() || value.is<bool>()) return;
    LengthCounter counter;
    if (value.is<std::string>()) {
        counter.length = value.get<std::string>().size();
    } else {
        value.serialize(std::back_inserter(counter));
    }
    WipeJsonStrings(value);
    value = picojson::value(MaskedText(counter.length));
}

void MaskJson(picojson::value& value) {
    if (value.is<picojson::object>()) {
        for (auto& member : value.get<picojson::object>()) {
            if (IsSecretMember(member.first)) {
                MaskSecretValue(member.second);
            } else {
                MaskJson(member.second);
            }
        }
    } else if (value.is<picojson::array>()) {
        for (auto& item : value.get<picojson::array>()) MaskJson(item);
    }
}

bool IsFormText(const char* body) {
    if (!std::strchr(body, '=')) return false;
    for (const char* p = body; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::strchr("-_.~%+&=*", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

bool IsPublicFormField(const std::string& name) {
    static const char* const kPublic[] = {"client_id", "scope", "audience", "grant_type", "realm"};
    for (const char* field : kPublic) {
        if (name == field) return true;
    }
    return false;
}

std::string MaskForm(const char* body) {
    std::string out;
    const char* p = body;
    while (true) {
        const char* end = std::strchr(p, '&');
        if (!end) end = p + std::strlen(p);
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        if (p != body) out += '&';
        if (eq) {
            const std::string name(p, eq);
            out += name;
            out += '=';
            if (IsPublicFormField(name)) {
                out.append(eq + 1, end);
            } else {
                out += MaskedText(static_cast<size_t>(end - eq - 1));
            }
        } else {
            out += MaskedText(static_cast<size_t>(end - p));
        }
        if (!*end) break;
        p = end + 1;
    }
    return out;
}

}  // namespace

std::string MaskedText(size_t length) { return "<masked, " + std::to_string(length) + " bytes>"; }

std::string MaskBodyForLog(const char* body) {
    if (!body) body = "";
    const size_t length = std::strlen(body);
    try {
        picojson::value root;
        WipeJsonOnExit wipe{root};
        if (NorvoCore::ParseJson(body, body + length, root).empty()) {
            // Only an object names its members; any other JSON (an array of
            // tokens, a bare string) is shown by its length alone.
            if (!root.is<picojson::object>()) return MaskedText(length);
            MaskJson(root);
            return root.serialize();
        }
        if (*body && IsFormText(body)) return MaskForm(body);
    } catch (...) {
        // Out of memory while masking: nothing of the body is shown.
    }
    return MaskedText(length);
}

template <class T>
T* ReadJsonMember(picojson::value& root, const std::string& key, bool logAbsent, bool* absent) {
    constexpr const char* kReader = "GetJsonObjectValue";
    if (absent) *absent = false;
    try {
        if (!root.is<picojson::object>()) {
            Log(kReader, LogError, "root is not an object.\n");
            return nullptr;
        }
        picojson::object& object = root.get<picojson::object>();
        auto it = object.find(key);
        if (it == object.end()) {
            if (absent) *absent = true;
            if (logAbsent) Log(kReader, LogError, "\"%s\" key is not found.\n", key.c_str());
            return nullptr;
        }
        if (!it->second.is<T>()) {
            Log(kReader, LogError, "\"%s\" value is an unexpected type.\n", key.c_str());
            return nullptr;
        }
        return &it->second.get<T>();
    } catch (...) {
        Log(kReader, LogError, "Exception occurred.\n");
        return nullptr;
    }
}

template std::string* ReadJsonMember<std::string>(picojson::value&, const std::string&, bool, bool*);
template double* ReadJsonMember<double>(picojson::value&, const std::string&, bool, bool*);
template picojson::array* ReadJsonMember<picojson::array>(picojson::value&, const std::string&, bool, bool*);

std::string ParseAnswer(const char* text, picojson::value& out) {
    if (!text) text = "";
    return NorvoCore::ParseJson(text, text + std::strlen(text), out);
}

uint32_t IntervalMsFromSeconds(double seconds) {
    // Decided on the double: a huge or negative number must not reach an
    // integer conversion.
    if (!(seconds >= 1.0)) return 0;
    if (seconds >= 30.0) return 30000;
    return static_cast<uint32_t>(std::trunc(seconds)) * 1000u;
}

int64_t ExpiryFromSeconds(int64_t start, double seconds) {
    constexpr int64_t kTicksPerSecond = 10000000;
    if (!(seconds >= 1.0)) return start;
    const int64_t room = std::numeric_limits<int64_t>::max() - (start > 0 ? start : 0);
    const double whole = std::trunc(seconds);
    if (whole >= static_cast<double>(room / kTicksPerSecond)) return std::numeric_limits<int64_t>::max();
    return start + static_cast<int64_t>(whole) * kTicksPerSecond;
}

bool StatusFromNumber(double number, int32_t* status) {
    const double whole = std::trunc(number);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
    *status = static_cast<int32_t>(whole);
    return true;
}

std::string MakeJwtPayloadText(const std::string& audience, bool client, uint64_t iat, const std::string& issuer,
                               const std::string& id, const std::string& project, uint32_t userAge) {
    picojson::object claims;
    claims["aud"] = picojson::value(picojson::array{picojson::value(audience)});
    claims["cls"] = picojson::value(client ? "1" : "");
    claims["exp"] = picojson::value(static_cast<double>(iat + 600));
    claims["iat"] = picojson::value(static_cast<double>(iat));
    claims["iss"] = picojson::value(issuer);
    claims["pf"] = picojson::value("WIN");
    const std::string player = client ? std::string() : id;
    claims["pfid"] = picojson::value(player);
    claims["sub"] = picojson::value(player);
    claims["tid"] = picojson::value(player);
    claims["tit"] = picojson::value(project);
    claims["ust"] = picojson::value(userAge == 1 ? "1" : userAge == 2 ? "2" : "");
    return picojson::value(claims).serialize();
}

}  // namespace NorvoAccount

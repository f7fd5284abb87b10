#pragma once
// The account client's text work that needs no Windows call: the JWT payload,
// the reading of numbers that a server sends, the masking of bodies for the
// log, and the wiping of parsed answers. Also built natively for the
// sanitizer tests.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/codec/json_parse.h"

namespace NorvoAccount {

using NorvoCore::ParseErrorForLog;
using NorvoCore::WipeJsonStrings;

// A secret in a log line: its length only.
std::string MaskedText(size_t length);

// A request or answer body as the log may show it. A JSON object keeps its
// shape with whatever the members that carry a token, key, password,
// one-time password or device code hold masked (a string, number, array or
// object alike); a form body keeps its public fields (client ID, scope,
// audience, grant type, realm) and masks the rest; anything else, other JSON
// too, is logged by its length only.
std::string MaskBodyForLog(const char* body);

// One member of a JSON object of type T, or null, logged under
// "GetJsonObjectValue": a root that is not an object, a member of another
// type, and an absent member when logAbsent is set. `absent` (may be null)
// tells an absent member from one of the wrong type. The readers of the
// account and service answers are built on it; T is std::string, double or
// picojson::array.
template <class T>
T* ReadJsonMember(picojson::value& root, const std::string& key, bool logAbsent, bool* absent);

// Parses a whole answer (NorvoCore::ParseJson over a C string).
std::string ParseAnswer(const char* text, picojson::value& out);

// Wipes a parsed answer on every way out of a scope.
struct WipeJsonOnExit {
    picojson::value& value;
    ~WipeJsonOnExit() { WipeJsonStrings(value); }
};

// A polling interval in seconds from a server, as milliseconds: truncated to
// whole seconds, 0 below one second, at most 30,000 ms.
uint32_t IntervalMsFromSeconds(double seconds);

// start + seconds x 10,000,000 ticks, with seconds truncated and taken as 0
// below 1; saturates instead of overflowing.
int64_t ExpiryFromSeconds(int64_t start, double seconds);

// A status number truncated toward zero; false when it does not fit 32 bits.
bool StatusFromNumber(double number, int32_t* status);

// The compact payload text of an account JWT: eleven claims in key order.
// A client token (client true) names no player.
std::string MakeJwtPayloadText(const std::string& audience, bool client, uint64_t iat, const std::string& issuer,
                               const std::string& id, const std::string& project, uint32_t userAge);

}  // namespace NorvoAccount

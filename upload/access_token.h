#pragma once
// The bearer token of the log-collection server, from the access-token server.
// Used only on the send thread.
#include <functional>
#include <string>

namespace https {
class Https;
}

namespace NorvoUpload {

using StepFunction = std::function<bool()>;

// The stored token when it is young enough (unless forced), else a new one.
// aborted: logging is being stopped; ng: the server answered without a usable
// token. `ready` advances background work while the request is waited for.
const char* getAccessToken(https::Https& request, bool force, bool* aborted, bool* ng, StepFunction ready);

std::string GetAccessTokenUrl(int environment);

// The request text: head, Unix seconds, middle and project, joined by "&".
std::string MakeAccessTokenRequestText(uint64_t unixSeconds);


// Replaces the stored token (wiping the old one) or, with an empty text, wipes it.
void StoreAccessToken(const std::string& token);

}  // namespace NorvoUpload

#pragma once
// Posting one message to the log-collection server. Send thread only.
#include <string>

#include "core/codec/msgpack.h"

namespace https {
class Https;
}

namespace NorvoUpload {

// True when the server accepted the message. aborted: logging is being
// stopped; ng: a server (token or log collection) refused.
bool SendLog(https::Https& request, const NorvoCore::msgpack11::MsgPack& message, bool* aborted, bool* ng);

std::string GetSendLogUrl(int environment);

// "{ 'messages': [ { 'data' : '" + base64 (no padding) of the MessagePack bytes + "' } ] }"
std::string MakeSendLogBody(const NorvoCore::msgpack11::MsgPack& message);

}  // namespace NorvoUpload

#include "upload/send_log.h"

#include <picojson.h>

#include <cstring>

#include "core/codec/encoders.h"
#include "core/codec/json_parse.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/secure_clear.h"
#include "upload/access_token.h"
#include "upload/message_builder.h"
#include "upload/message_data.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kName = "SendLog";

enum class TokenOutcome { Token, Aborted, Ng, Error };

TokenOutcome TakeToken(https::Https& request, bool force, bool* aborted, bool* ng) {
    bool tokenAborted = false, tokenNg = false;
    const char* token = getAccessToken(request, force, &tokenAborted, &tokenNg, StepFunction());
    if (tokenAborted) {
        *aborted = true;
        Log(kName, LogInfo, "getAccessToken() aborted.\n");
        return TokenOutcome::Aborted;
    }
    if (tokenNg) {
        *ng = true;
        const uint32_t count = AccessTokenNgCount.fetch_add(1) + 1;
        Log(kName, LogWarning, "AccessToken server is out of service.\n");
        Log(kName, LogWarning, "Increment AccessToken NG count => %u\n", count);
        return TokenOutcome::Ng;
    }
    if (!token) {
        const uint32_t count = AccessTokenErrorCount.fetch_add(1) + 1;
        Log(kName, LogWarning, "Cannot get AccessToken.\n");
        Log(kName, LogWarning, "Increment AccessToken Error count => %u\n", count);
        return TokenOutcome::Error;
    }
    return TokenOutcome::Token;
}

}  // namespace

std::string GetSendLogUrl(int environment) {
    switch (environment) {
        case 0: return NorvoConfig::Get(NorvoConfig::Id::log_endpoint_0);
        case 1: return NorvoConfig::Get(NorvoConfig::Id::log_endpoint_1);
        case 2: return NorvoConfig::Get(NorvoConfig::Id::log_endpoint_2);
        default: return std::string();
    }
}

std::string MakeSendLogBody(const NorvoCore::msgpack11::MsgPack& message) {
    const NorvoCore::msgpack11::MsgPack::binary bytes = message.Dump();
    std::string body = "{ 'messages': [ { 'data' : '";
    body += EncodeBase64(bytes.data(), bytes.size(), true);
    body += "' } ] }";
    return body;
}

bool SendLog(https::Https& request, const NorvoCore::msgpack11::MsgPack& message, bool* aborted, bool* ng) {
    bool abortedLocal = false, ngLocal = false;
    if (!aborted) aborted = &abortedLocal;
    if (!ng) ng = &ngLocal;
    *aborted = false;
    *ng = false;

    // The name is looked up only when Info lines can be written.
    std::string name;
    bool named = false;
    if (NorvoLog::LogEnabled(LogInfo)) {
        const char* eventName = GetEventName(message);
        name = eventName ? eventName : "<unknown>";
        named = true;
        Log(kName, LogInfo, "Start sending \"%s\" message.\n", name.c_str());
    }

    if (TakeToken(request, false, aborted, ng) != TokenOutcome::Token) return false;

    const std::string body = MakeSendLogBody(message);
    int renewals = 1;
    for (;;) {
        // Built in place: a temporary of the concatenation would hold the
        // token in memory that nothing wipes.
        std::string encoded = urlEncode(GetMessageData().accessToken.c_str());
        std::string bearer;
        bearer.reserve(7 + encoded.size());
        bearer += "Bearer ";
        bearer += encoded;
        NorvoCore::SecureClear(encoded);
        HttpHeader headers[] = {
            HttpHeader("Content-Type", "application/json"),
            HttpHeader(std::string("Authorization"), std::move(bearer)),
            HttpHeader(std::string("User-Agent"), NorvoLog::GetGlobalValues()->user_agent),
        };
        const std::string url = GetSendLogUrl(static_cast<int>(AccessEndpointDevMode.load()));
        const bool started = request.Start(https::Https::Post, url.c_str(), headers, 3, body.data(), body.size());
        NorvoCore::SecureClear(headers[1].value);
        NorvoCore::SecureClear(bearer);
        if (!started) {
            Log(kName, LogWarning, "https::Https::Start() failed.\n");
            return false;
        }
        while (!request.IsCompleted()) {
            if (WaitStopEvent(16) == NorvoCore::ZEvent::Signalled || !LoggingAvailable.load()) {
                request.Close();
                *aborted = true;
                Log(kName, LogInfo, "Abort HTTPS request because the game requested that exiting the logging.\n");
                return false;
            }
        }
        if (!request.IsSucceeded()) {
            if (named) {
                Log(kName, LogWarning, "HTTPS request is failed. Cannot send \"%s\" message.\n", name.c_str());
            } else {
                Log(kName, LogWarning, "HTTPS request is failed. Cannot send message.\n");
            }
            break;
        }
        const uint32_t status = request.GetStatusCode();
        const char* response = request.GetResponse();
        if (!response) response = "";
        if (status == 401 && renewals > 0) {
            if (!LoggingAvailable.load()) {
                *aborted = true;
                Log(kName, LogInfo, "Abort sending process because the game requested that exiting the logging.\n");
                return false;
            }
            Log(kName, LogInfo, "HTTP status code is 401. Maybe AccessToken is expired. Retry to get AccessToken.\n");
            if (TakeToken(request, true, aborted, ng) != TokenOutcome::Token) return false;
            --renewals;
            continue;
        }
        if (status < 200 || status > 299) {
            *ng = true;
            if (named) {
                Log(kName, LogWarning, "HTTP status code is %u. Cannot send \"%s\" message.\n", status, name.c_str());
            } else {
                Log(kName, LogWarning, "HTTP status code is %u. Cannot send message.\n", status);
            }
            Log(kName, LogDebug, "NG response: %s\n", response);
            break;
        }
        picojson::value root;
        // A number beyond a double is a malformed answer, not the end of the thread.
        const std::string error = NorvoCore::ParseJson(response, response + std::strlen(response), root);
        if (!error.empty() || !root.is<picojson::object>()) {
            *ng = true;
            if (named) {
                Log(kName, LogWarning, "Response of \"%s\" message is not valid JSON : %s\n", name.c_str(), response);
            } else {
                Log(kName, LogWarning, "Response is not valid JSON : %s\n", response);
            }
            break;
        }
        const picojson::object& object = root.get<picojson::object>();
        auto err = object.find("error");
        if (err != object.end()) {
            *ng = true;
            if (named && err->second.is<picojson::object>()) {
                const picojson::object& detail = err->second.get<picojson::object>();
                auto msg = detail.find("message");
                if (msg != detail.end() && msg->second.is<std::string>()) {
                    Log(kName, LogWarning, "Response of \"%s\" message has error : %s\n", name.c_str(),
                        msg->second.get<std::string>().c_str());
                }
            }
            break;
        }
        if (named) {
            Log(kName, LogInfo, "\"%s\" message sent successfully.\n", name.c_str());
            Log(kName, LogDebug, "%s\n", response);
        }
        SentMessagesNum.fetch_add(1);
        return true;
    }

    if (*ng) {
        const uint32_t count = PostNgCount.fetch_add(1) + 1;
        Log(kName, LogWarning, "Increment Post NG count => %u\n", count);
    } else {
        const uint32_t count = PostErrorCount.fetch_add(1) + 1;
        Log(kName, LogWarning, "Increment Post Error count => %u\n", count);
    }
    return false;
}

}  // namespace NorvoUpload

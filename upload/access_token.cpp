#include "upload/access_token.h"

#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/codec/encoders.h"
#include "core/codec/json_parse.h"
#include "core/codec/sha512.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/secure_clear.h"
#include "core/platform/clock.h"
#include "upload/bcrypt_hash.h"
#include "upload/message_data.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kName = "getAccessToken";

// A token in a log line: its length only.
std::string Masked(const std::string& secret) { return "<masked, " + std::to_string(secret.size()) + " bytes>"; }

bool CopyStringMember(const picojson::object& root, const char* key, std::string& target) {
    auto it = root.find(key);
    if (it == root.end() || !it->second.is<std::string>()) return false;
    target = it->second.get<std::string>();
    return true;
}

}  // namespace

void StoreAccessToken(const std::string& token) {
    std::string& stored = GetMessageData().accessToken;
    NorvoCore::SecureClear(stored);
    stored = token;
}

std::string GetAccessTokenUrl(int environment) {
    switch (environment) {
        case 0: return NorvoConfig::Get(NorvoConfig::Id::token_endpoint_0);
        case 1: return NorvoConfig::Get(NorvoConfig::Id::token_endpoint_1);
        case 2: return NorvoConfig::Get(NorvoConfig::Id::token_endpoint_2);
        default: return std::string();
    }
}

std::string MakeAccessTokenRequestText(uint64_t unixSeconds) {
    std::string text = NorvoConfig::Get(NorvoConfig::Id::token_request_head);
    text += '&';
    text += std::to_string(unixSeconds);
    text += '&';
    text += NorvoConfig::Get(NorvoConfig::Id::token_request_middle);
    text += '&';
    text += NorvoLog::GetGlobalValues()->project;
    return text;
}

const char* getAccessToken(https::Https& request, bool force, bool* aborted, bool* ng, StepFunction ready) {
    bool abortedLocal = false, ngLocal = false;
    if (!aborted) aborted = &abortedLocal;
    if (!ng) ng = &ngLocal;
    *aborted = false;
    *ng = false;
    MessageData& data = GetMessageData();
    const UploadTiming& timing = GetUploadTiming();

    bool readyDone = !ready || ready();
    auto step = [&] {
        if (!readyDone) readyDone = ready();
    };

    int64_t now = NowIncludingSuspend();
    const int64_t tokenTime = data.accessTokenTime.load();
    if (!force && tokenTime >= 0 && now < tokenTime + timing.tokenReuseTicks) {
        return data.accessToken.c_str();
    }

    if (!AccessTokenFirstAttempt && now - AccessTokenLastAttemptTime < timing.tokenRetrySpacingTicks) {
        const uint32_t waitMs =
            static_cast<uint32_t>((timing.tokenRetrySpacingTicks - (now - AccessTokenLastAttemptTime)) / 10000);
        Log(kName, LogDebug, "Wait %u msec. for retry.\n", waitMs);
        if (WaitStopEvent(waitMs) != NorvoCore::ZEvent::Signalled && LoggingAvailable.load()) {
            now = NowIncludingSuspend();
        } else {
            *aborted = true;
            Log(kName, LogInfo, "Abort waiting because the game requested that exiting the logging.\n");
            return nullptr;
        }
    }

    AccessTokenLastAttemptTime = now;
    AccessTokenFirstAttempt = false;

    std::string text = MakeAccessTokenRequestText(GetUnixTimeMicroseconds() / 1000000ULL);
    Sha512Digest sha;
    std::vector<uint8_t> digest = sha.Hash(text);
    // The digest as a zero-terminated text: up to its first zero byte.
    std::string password(digest.begin(), digest.end());
    password.push_back('\0');
    std::string proof = timing.bcrypt ? timing.bcrypt(password.c_str()) : MakeBcryptHash(password.c_str());
    NorvoCore::SecureClear(password);
    NorvoCore::SecureClear(digest);
    if (proof.size() != 60 || proof[0] != '$') {
        // A failed hash must not go out as a proof: the attempt counts as
        // failed without a request.
        NorvoCore::SecureClear(proof);
        NorvoCore::SecureClear(text);
        Log(kName, LogWarning, "MakeBcryptHash() failed. Cannot get AccessToken.\n");
        return nullptr;
    }

    std::string body = urlEncode(text.c_str());
    NorvoCore::SecureClear(text);
    HttpHeader headers[] = {
        HttpHeader("Content-Type", "application/x-www-form-urlencoded"),
        HttpHeader(std::string("Authorization"), "Bearer " + proof),
        HttpHeader(std::string("User-Agent"), NorvoLog::GetGlobalValues()->user_agent),
    };
    NorvoCore::SecureClear(proof);
    const std::string url = GetAccessTokenUrl(static_cast<int>(AccessEndpointDevMode.load()));
    const bool started = request.Start(https::Https::Post, url.c_str(), headers, 3, body.data(), body.size());
    NorvoCore::SecureClear(headers[1].value);
    NorvoCore::SecureClear(body);
    if (!started) {
        Log(kName, LogWarning, "https::Https::Start() failed.\n");
        return nullptr;
    }

    while (!request.IsCompleted()) {
        const uint32_t signalled = WaitStopEvent(readyDone ? 16 : 1);
        if (signalled == NorvoCore::ZEvent::Signalled || !LoggingAvailable.load()) {
            request.Close();
            *aborted = true;
            Log(kName, LogInfo, "Abort HTTPS request because the game requested that exiting the logging.\n");
            return nullptr;
        }
        step();
    }

    if (!request.IsSucceeded()) {
        Log(kName, LogWarning, "HTTPS request is failed. Cannot get AccessToken.\n");
        return nullptr;
    }
    *ng = true;
    const char* response = request.GetResponse();
    if (!response) response = "";

    if (!request.IsStatusSuccess()) {
        Log(kName, LogWarning, "HTTP status code is %u. Cannot get AccessToken.\n", request.GetStatusCode());
        Log(kName, LogDebug, "NG response: %s\n", response);
        return nullptr;
    }
    if (response[0] == 'N' && response[1] == 'G') {
        if (std::strlen(response) > 3) {
            Log(kName, LogWarning, "NG response: %s\n", response + 3);
        } else {
            Log(kName, LogWarning, "NG response\n");
        }
        return nullptr;
    }

    std::vector<uint8_t> decoded = urlDecode(response);
    picojson::value root;
    const char* answerText = reinterpret_cast<const char*>(decoded.data());
    const std::string error = NorvoCore::ParseJson(answerText, answerText + decoded.size(), root);
    NorvoCore::SecureClear(decoded);
    if (!error.empty()) {
        Log(kName, LogWarning, "parse error: %s\n", error.c_str());
        // The body may carry a token that the parser did not get to.
        Log(kName, LogDebug, "response: %s\n", Masked(response).c_str());
        return nullptr;
    }
    if (!root.is<picojson::object>()) {
        Log(kName, LogWarning, "invalid format: root element is not object.\n");
        return nullptr;
    }
    picojson::object& object = root.get<picojson::object>();
    auto token = object.find("access_token");
    if (token == object.end()) {
        Log(kName, LogWarning, "invalid format: \"access_token\" is not contained.\n");
        return nullptr;
    }
    if (!token->second.is<std::string>()) {
        Log(kName, LogWarning, "invalid format: \"access_token\" is not string.\n");
        return nullptr;
    }

    *ng = false;
    StoreAccessToken(token->second.get<std::string>());
    NorvoCore::SecureClear(token->second.get<std::string>());
    data.accessTokenTime.exchange(now);
    AccessTokenFirstAttempt = true;
    Log(kName, LogInfo, "AccessToken is gotten. (time = %lld sec.)\n", static_cast<long long>(now / 10000000));
    Log(kName, LogDebug, "AccessToken: %s\n", Masked(data.accessToken).c_str());

    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    CopyStringMember(object, "country", values->geo_country);
    CopyStringMember(object, "region", values->geo_region);
    CopyStringMember(object, "city", values->geo_city);
    CopyStringMember(object, "ipaddr", values->user_ip);
    return data.accessToken.c_str();
}

}  // namespace NorvoUpload

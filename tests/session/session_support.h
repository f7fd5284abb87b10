#pragma once
// Helpers of the session tests: the telemetry mock's control calls over its
// plain-HTTP listener, the messages it kept for one user, fresh user IDs.
#include <picojson.h>

#include <string>
#include <vector>

namespace session {

// The configured servers' paths for the default environment.
constexpr const char* kTokenPath = "/cfg/token/0";
constexpr const char* kLogPath = "/cfg/log/0";

// A synchronous call to the mock's "http" listener; returns the body ("" on failure).
std::string MockHttp(bool post, const std::string& pathAndQuery, const std::string& body = std::string());
// Queues answers (a JSON array of forms) for a configured path.
void QueueForms(const std::string& path, const std::string& formsJson);
picojson::object TelemetryState(const std::string& path);
// The decoded messages that the log server kept for this user, in arrival order.
std::vector<picojson::object> MessagesOf(const std::string& userId);
// The kept messages of this user together with the form each was answered
// with (null: accepted).
std::vector<std::pair<picojson::object, picojson::value>> EntriesOf(const std::string& userId);
// A random lower-case UUID text, so that each test finds its own messages.
std::string NewUserId();
// Runs this very program once more with one disabled test of it
// (`--gtest_filter=<test>`) and `variable` set to `value` for it; its exit
// code, or 0xFFFFFFFF when it could not be started.
unsigned long RunThisProgram(const std::string& test, const char* variable, const std::string& value);

}  // namespace session

#pragma once
// Fixture of the token, sending and send-thread tests: real host threads,
// every log line at threshold 0, the configured mock token and log servers
// (tests/mock/endpoints/telemetry.py), short recovery slices, and a check at
// the end that no token, bearer value or bcrypt text reached the log.
#include <gtest/gtest.h>

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/msgpack.h"

namespace telemetry_test {

using NorvoCore::msgpack11::MsgPack;

// Every line the library logs, from any thread.
class Lines {
public:
    static void Install();
    static void Remove();
    static std::vector<std::string> All();
    static void Clear();
    static size_t Count(const std::string& needle);
    static bool Has(const std::string& needle) { return Count(needle) > 0; }
    // Waits up to ms until a line holds the needle.
    static bool WaitFor(const std::string& needle, unsigned ms);
    static std::string Dump();
    // When each line holding the needle was logged, oldest first.
    static std::vector<std::chrono::steady_clock::time_point> Times(const std::string& needle);
};

// A plain-HTTP call to the mock's "http" listener; returns the body.
std::string MockCall(bool post, const std::string& pathAndQuery, const std::string& body = std::string());
// Queues answers (JSON array text) on a configured path ("/cfg/token/0", "/cfg/log/0").
void QueueForms(const std::string& path, const std::string& formsJson);
// The telemetry servers' state for a path: verdicts, issued tokens, kept messages.
picojson::object State(const std::string& path);
size_t Verdicts(const std::string& path);
// Waits until the log server kept `count` messages under the path.
picojson::array WaitMessages(const std::string& path, size_t count, unsigned ms);

// Starts host threads running worker functions (the host's three functions).
void InstallHostThreads();
// Joins a host thread that the library could not join.
void JoinHostThread(int32_t id);

class TelemetryTest : public ::testing::Test {
public:
    static constexpr const char* kTokenPath = "/cfg/token/0";
    static constexpr const char* kLogPath = "/cfg/log/0";

protected:
    void SetUp() override;
    void TearDown() override;

    // Builds a message of the game the way a push does and queues it.
    MsgPack Push(const char* eventName, int32_t value);
    // Texts that must never be logged, besides the tokens the server issued.
    std::vector<std::string> secrets;
};

}  // namespace telemetry_test

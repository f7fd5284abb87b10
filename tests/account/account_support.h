#pragma once
// Fixture of the account request tests: every log line at threshold 0 with
// its time, the configured mock account service (tests/mock/endpoints/
// account.py), one cancel event and one request object as a worker thread
// has them, and checks at the end that every request passed the service's
// verification and that no secret reached the log in any encoding.
#include <gtest/gtest.h>

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/account_requests.h"
#include "core/https/https.h"
#include "core/zsync.h"
#include "include/norvo_log.h"
#include "mock_client.h"

namespace account_test {

using Clock = std::chrono::steady_clock;

class Lines {
public:
    static void Install();
    static void Remove();
    static std::vector<std::string> All();
    static void Clear();
    static size_t Count(const std::string& needle);
    static bool Has(const std::string& needle) { return Count(needle) > 0; }
    static std::string Dump();
    // When the first line holding the needle was logged (epoch when none).
    static Clock::time_point First(const std::string& needle);
};

// A call to the mock's control endpoints over plain HTTP; returns the body.
std::string MockCall(bool post, const std::string& pathAndQuery, const std::string& body = std::string());
// Queues answers (a JSON array of forms) for one account endpoint.
void QueueForms(NorvoAccount::AccountApi api, const std::string& formsJson);
picojson::object State();
// The verdicts of the requests the account service received, oldest first.
picojson::array Verdicts();
// Every value the service issued, of one kind ("key", "access_token"...).
std::vector<std::string> Issued(const std::string& kind);
// The requests that reached the account service (from the mock's journal).
std::vector<mock::Entry> Requests();
// "https://localhost:<configured port>/cfg/da/e<env>/h<label>/dom".
std::string BaseUrl(int env, int label);

// Host thread functions over std::thread, as a game's engine gives them. A
// test may delay the start of every thread it creates and run a hook once
// inside the next join, as the game's join may call the library back.
extern std::atomic<int> gStartDelayMs;
extern std::atomic<int> gJoins;
void SetInsideJoin(std::function<void()> hook);
int32_t CreateHostThread(const char* name, UnityThreadEntry entry, void* arg);
bool JoinHostThread(int32_t id);
bool DeleteHostThread(int32_t id);

class AccountTest : public ::testing::Test {
public:
    static constexpr const char* kProject = "norvoAccountTest";
    static constexpr const char* kUserId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    static constexpr const char* kClientId = "norvo-test-client";
    static constexpr const char* kClientSecret = "norvo-test-client-secret";
    static constexpr const char* kDeviceClientId = "norvo-device-client";
    static constexpr const char* kPasswordClientId = "norvo-password-client";
    static constexpr const char* kPassword = "pass word/+&1";

protected:
    void SetUp() override;
    void TearDown() override;

    // A JWT key that the service issued (through CallJWTKeyApi).
    std::string IssuedKey();
    // Tokens of a successful password grant.
    NorvoAccount::TokenInfo Login();
    // A device code from the device authorization, with its body.
    std::string DeviceCodeBody();

    NorvoCore::ZEvent cancel;
    https::Https request;
    // Texts that must never be logged, besides every value the service issued.
    std::vector<std::string> secrets;
    // Set by a test that sends requests the service must refuse.
    bool refusalsExpected = false;
};

}  // namespace account_test

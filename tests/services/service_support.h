#pragma once
// Fixture of the service tests: the library initialized as far as the service
// needs it (application informations, the WinHTTP session, a linked account
// with a CRM ID set in the account client's state, since the link itself is
// another component's work), real host threads, every log line at threshold
// 0, and the configured mock service (tests/mock/endpoints/services.py). At
// the end: no worker left, every request accepted by the service, and no
// secret in any log line in any encoding.
#include <gtest/gtest.h>

#include <picojson.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/https/https.h"
#include "core/zsync.h"

namespace service_test {

using Clock = std::chrono::steady_clock;

std::vector<std::string> LogLines();
void ClearLog();
bool Logged(const std::string& needle);
std::string LogDump();

// A call to the mock's control endpoints over plain HTTP; returns the body.
std::string MockCall(bool post, const std::string& pathAndQuery, const std::string& body = std::string());
// Queues answers (a JSON array of forms) for "jwtkey", "fetch", "submit" or "link".
void QueueForms(const std::string& api, const std::string& formsJson);
picojson::object State();
// Requests of that api that passed the service's checks.
int Requests(const std::string& api);
picojson::array Verdicts();

// Polls a Wait export once a frame (16 ms) until it returns false.
bool WaitUntilDone(bool (*wait)(), int maxFrames = 600);

class ServiceTest : public ::testing::Test {
public:
    static constexpr const char* kProject = "norvoServiceTest";
    static constexpr const char* kCrmId = "crm-service-test/1";
    static constexpr const char* kClientId = "norvo-svc-client";
    static constexpr const char* kClientSecret = "norvo-svc-client-secret";

protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> secrets;
    bool refusalsExpected = false;
};

}  // namespace service_test

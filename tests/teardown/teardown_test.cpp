// Registry teardown in first-use order, with destructors that log. It tears the
// process-wide registry down, so it lives in an executable of its own.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/static_heaps.h"
#include "tests/host/test_host.h"

namespace {
std::mutex lineLock;
std::vector<std::string> callbackLines;
std::vector<std::string> order;

bool Callback(int32_t, const char* line) {
    std::lock_guard<std::mutex> g(lineLock);
    callbackLines.push_back(line);
    return true;
}

struct LogsOnDestruction {
    explicit LogsOnDestruction(std::string n) : name(std::move(n)) {}
    ~LogsOnDestruction() {
        order.push_back(name);
        Log(name.c_str(), LogError, "%s is destroyed.\n", name.c_str());
    }
    std::string name;
};

template <int N>
LogsOnDestruction* Get(const char* name) {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<LogsOnDestruction>(slot, [name] { return NorvoLog::MakeHolder<LogsOnDestruction>(name); });
}
}  // namespace

TEST(RegistryTeardown, FirstUseOrderAndLateLines) {
    NorvoLog::SetLogCallback(Callback);
    Get<1>("Early");                     // first use before the log's own holders exist
    Log("Test", LogError, "first line\n");  // creates the log's holders
    Get<2>("Late");
    Get<3>("Later");

    StderrCapture capture;
    NorvoLog::GetStaticHeaps().TearDown();
    const std::string err = capture.Stop();
    NorvoLog::SetLogCallback(nullptr);

    EXPECT_EQ(order, (std::vector<std::string>{"Early", "Late", "Later"}));
    // Destroyed while the log's holders still existed: delivered normally.
    EXPECT_EQ(callbackLines, (std::vector<std::string>{"ERROR: Test: first line\n", "ERROR: Early: Early is destroyed.\n"}));
    // Destroyed after them: the line still arrives whole, without the per-thread buffers.
    EXPECT_EQ(err, "ERROR: Late: Late is destroyed.\nERROR: Later: Later is destroyed.\n");
    // Nothing is made again once the registry is torn down.
    EXPECT_THROW(Get<4>("Too late"), std::logic_error);
}

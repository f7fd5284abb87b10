// Registry teardown in first-use order, with destructors that log. It tears the
// process-wide registry down, so it lives in an executable of its own.
#include <gtest/gtest.h>

#include <io.h>

#include <cstdio>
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
// While stderr is captured: each line the callback got, after how many bytes
// of stderr, so that the order across both sinks can be told.
bool capturing = false;
std::vector<std::pair<std::string, long>> capturedCallbackLines;

bool Callback(int32_t, const char* line) {
    std::lock_guard<std::mutex> g(lineLock);
    callbackLines.push_back(line);
    if (capturing) {
        std::fflush(stderr);
        capturedCallbackLines.emplace_back(line, _filelength(2));
    }
    return true;
}

// The lines of both sinks in the order they came out.
std::vector<std::string> Merged(const std::string& err) {
    std::vector<std::string> merged;
    size_t done = 0;
    auto takeStderr = [&](size_t upTo) {
        while (done < upTo) {
            const size_t end = err.find('\n', done);
            const size_t next = end == std::string::npos || end + 1 > upTo ? upTo : end + 1;
            merged.push_back("stderr: " + err.substr(done, next - done));
            done = next;
        }
    };
    for (const auto& [line, bytes] : capturedCallbackLines) {
        takeStderr(std::min(static_cast<size_t>(bytes), err.size()));
        merged.push_back("callback: " + line);
    }
    takeStderr(err.size());
    return merged;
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
    capturing = true;
    NorvoLog::GetStaticHeaps().TearDown();
    capturing = false;
    const std::string err = capture.Stop();
    NorvoLog::SetLogCallback(nullptr);

    EXPECT_EQ(order, (std::vector<std::string>{"Early", "Late", "Later"}));
    // Destroyed while the log's holders still existed: delivered normally.
    EXPECT_EQ(callbackLines, (std::vector<std::string>{"ERROR: Test: first line\n", "ERROR: Early: Early is destroyed.\n"}));
    // Destroyed after them: the line still arrives whole, without the per-thread buffers.
    EXPECT_EQ(err, "ERROR: Late: Late is destroyed.\nERROR: Later: Later is destroyed.\n");
    // Across both sinks, in the order logged: the first destructor's line is
    // not overtaken by the later ones that went to stderr.
    EXPECT_EQ(Merged(err), (std::vector<std::string>{"callback: ERROR: Early: Early is destroyed.\n",
                                                     "stderr: ERROR: Late: Late is destroyed.\n",
                                                     "stderr: ERROR: Later: Later is destroyed.\n"}));
    // Nothing is made again once the registry is torn down.
    EXPECT_THROW(Get<4>("Too late"), std::logic_error);
}

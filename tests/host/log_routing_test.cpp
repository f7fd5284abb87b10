// The log family through the real DLL, as the game would use it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/host/test_host.h"

namespace {
using Mode = TestHost::CallbackMode;

class LogExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        log = host.Fn<void (*)(const char*)>("Norvo_Log");
        setThreshold = host.Fn<void (*)(int)>("Norvo_SetLogCategoryThreshold");
        getThreshold = host.Fn<int (*)()>("Norvo_GetLogCategoryThreshold");
        ASSERT_TRUE(log && setThreshold && getThreshold);
    }
    void TearDown() override { host.RemoveLogCallbacks(); }

    TestHost host;
    void (*log)(const char*) = nullptr;
    void (*setThreshold)(int) = nullptr;
    int (*getThreshold)() = nullptr;
};
}  // namespace

TEST_F(LogExports, RoutingTable) {
    struct Case {
        bool hostCallback;
        Mode hostMode;
        bool engineCallback;
        Mode engineMode;
        bool toHost, toEngine, toStderr;
    } cases[] = {
        {true, Mode::ReturnTrue, true, Mode::ReturnTrue, true, false, false},
        {true, Mode::ReturnFalse, true, Mode::ReturnTrue, true, true, false},
        {true, Mode::Throw, true, Mode::ReturnTrue, true, true, false},
        {true, Mode::ReturnFalse, false, Mode::ReturnTrue, true, false, true},
        {false, Mode::ReturnTrue, true, Mode::ReturnFalse, false, true, true},
        {false, Mode::ReturnTrue, true, Mode::Throw, false, true, true},
        {false, Mode::ReturnTrue, false, Mode::ReturnTrue, false, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        host.RemoveLogCallbacks();
        host.ClearLines();
        if (c.hostCallback) host.InstallLogCallback(c.hostMode);
        if (c.engineCallback) host.InstallEngineLogCallback(c.engineMode);
        const std::string text = "routing case " + std::to_string(index++) + "\n";
        StderrCapture capture;
        log(text.c_str());
        const std::string err = capture.Stop();
        const std::string line = "Norvo_Log: " + text;
        EXPECT_EQ(host.Lines().size() == 1 && host.Lines()[0].text == line && host.Lines()[0].level == 2, c.toHost);
        EXPECT_EQ(host.EngineLines().size() == 1 && host.EngineLines()[0].text == line, c.toEngine);
        EXPECT_EQ(err == line, c.toStderr) << err;
    }
}

TEST_F(LogExports, CallbackThatLogsKeepsOuterLineIntact) {
    host.InstallLogCallback(Mode::ReturnTrue);
    host.InstallEngineLogCallback(Mode::ReturnTrue);
    std::string seenAfter;
    host.onLogLine = [&](int, const char* line) {
        const std::string before = line;
        log(std::string(3000, 'n').c_str());  // inner line: skips this callback, reaches the engine
        seenAfter = (before == line) ? "intact" : "overwritten";
    };
    log("outer text\n");
    host.onLogLine = nullptr;
    EXPECT_EQ(seenAfter, "intact");
    ASSERT_EQ(host.Lines().size(), 1u);
    EXPECT_EQ(host.Lines()[0].text, "Norvo_Log: outer text\n");
    ASSERT_EQ(host.EngineLines().size(), 1u);
    EXPECT_EQ(host.EngineLines()[0].text, "Norvo_Log: " + std::string(3000, 'n'));
}

TEST_F(LogExports, EngineCallbackThatForwardsDoesNotRecurse) {
    host.InstallEngineLogCallback(Mode::ReturnTrue);
    int depth = 0, maxDepth = 0;
    std::string seenAfter;
    host.onEngineLine = [&](int, const char* line) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        const std::string before = line;
        log("forwarded\n");
        seenAfter = (before == line) ? "intact" : "overwritten";
        --depth;
    };
    StderrCapture capture;
    log("engine text\n");
    const std::string err = capture.Stop();
    host.onEngineLine = nullptr;
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(seenAfter, "intact");
    EXPECT_EQ(err, "Norvo_Log: forwarded\n");
}

TEST_F(LogExports, ThresholdTable) {
    host.InstallLogCallback(Mode::ReturnTrue);
    EXPECT_EQ(getThreshold(), 2);
    struct Case {
        int threshold;
        bool passes;
    } cases[] = {{2, true}, {5, false}, {-7, true}, {3, false}};
    for (const Case& c : cases) {
        host.ClearLines();
        setThreshold(c.threshold);
        EXPECT_EQ(getThreshold(), c.threshold);
        log("x\n");
        EXPECT_EQ(host.Lines().size(), c.passes ? 1u : 0u) << c.threshold;
    }
    setThreshold(2);
}

TEST_F(LogExports, EightThreadsLogIntactLines) {
    host.InstallLogCallback(Mode::ReturnTrue);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = "t" + std::to_string(t) + " i" + std::to_string(i) + " " +
                                         std::string(static_cast<size_t>((i * 37) % 900), char('a' + t)) + "\n";
                log(text.c_str());
            }
        });
    for (auto& th : threads) th.join();
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1600u);
    for (const LogLine& l : lines) {
        const char c = l.text[12];  // "Norvo_Log: t"
        const size_t t = static_cast<size_t>(c - '0');
        ASSERT_LT(t, 8u) << l.text;
        const size_t space = l.text.rfind(' ');
        const std::string tail = l.text.substr(space + 1, l.text.size() - space - 2);
        EXPECT_EQ(tail.find_first_not_of(char('a' + t)), std::string::npos) << l.text;
        EXPECT_EQ(l.text.back(), '\n');
    }
}

TEST_F(LogExports, StrLen) {
    auto strLen = host.Fn<size_t (*)(const char*)>("Norvo_StrLen");
    EXPECT_EQ(strLen("abc"), 3u);
    EXPECT_EQ(strLen(""), 0u);
    EXPECT_EQ(strLen(nullptr), 0u);
}

TEST(Unload, ReloadAfterLoggingIsClean) {
    for (int round = 0; round < 3; ++round) {
        TestHost host;
        ASSERT_TRUE(host.Load());
        host.InstallLogCallback(Mode::ReturnTrue);
        host.Fn<void (*)(const char*)>("Norvo_Log")("before unload\n");
        EXPECT_EQ(host.Lines().size(), 1u);
        host.RemoveLogCallbacks();
        host.Unload();
        // Unloaded for real: a fresh load starts from the initial threshold.
        EXPECT_EQ(GetModuleHandleA("norvoUpload.dll"), nullptr);
    }
}

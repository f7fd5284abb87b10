// Line building: prefixes, names, growth and the fallback line.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/zsync.h"

namespace {
std::string Make(bool inCallback, const char* func, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = MakeLogText(inCallback, func, level, format, args);
    va_end(args);
    return s;
}
}  // namespace

TEST(LogFormat, PrefixAndNameByLevel) {
    struct Case {
        const char* func;
        int level;
        const char* expected;
    } cases[] = {
        {"Create", 3, "WARNING: Create: ZThread is already created.\n"},
        {"Start", 4, "ERROR: Start: ZThread is already created.\n"},
        {"Start", 0, "Start: ZThread is already created.\n"},
        {"Start", 2, "Start: ZThread is already created.\n"},
        {"Start", 7, "Start: ZThread is already created.\n"},
        {"Start", -1, "Start: ZThread is already created.\n"},
        {nullptr, 3, "WARNING: ZThread is already created.\n"},
        {"", 4, "ERROR: ZThread is already created.\n"},
        {"", 1, "ZThread is already created.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Make(false, c.func, c.level, "%s", "ZThread is already created.\n"), c.expected)
            << "level " << c.level;
    }
}

TEST(LogFormat, LongLinesArriveWhole) {
    for (size_t len : {size_t(510), size_t(511), size_t(512), size_t(513), size_t(5000), size_t(1) << 20}) {
        std::string text(len, 'x');
        text.back() = 'E';
        EXPECT_EQ(Make(false, "F", 4, "%s", text.c_str()), "ERROR: F: " + text) << len;
    }
}

namespace {
const char* MakePtr(bool inCallback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* p = MakeLogText(inCallback, "F", 1, format, args);
    va_end(args);
    return p;
}
}  // namespace

TEST(LogFormat, LongNameWithEmptyFormatOnAFreshBuffer) {
    // A fresh thread's buffer is sized from the header and the format alone;
    // the header's NUL must still fit when the format is empty.
    for (size_t len : {size_t(509), size_t(510), size_t(600), size_t(5000)}) {
        const std::string name(len, 'n');
        std::string line;
        std::thread([&] { line = Make(false, name.c_str(), 1, ""); }).join();
        EXPECT_EQ(line, name + ": ") << len;
        std::thread([&] { line = Make(false, name.c_str(), 4, ""); }).join();
        EXPECT_EQ(line, "ERROR: " + name + ": ") << len;
    }
}

TEST(LogFormat, InCallbackLineUsesItsOwnBuffer) {
    const char* outer = MakePtr(false, "%s", "outer line\n");
    const std::string before = outer;
    const char* inner = MakePtr(true, "%s", std::string(4000, 'i').c_str());
    EXPECT_NE(outer, inner);
    EXPECT_EQ(before, outer);
    // The next ordinary line reuses the ordinary buffer.
    EXPECT_EQ(MakePtr(false, "%s", "next\n"), outer);
}

TEST(LogFormat, ThreadsHaveTheirOwnBuffers) {
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 500; ++i) {
                const std::string expected = "F: thread " + std::to_string(t) + " line " + std::to_string(i) +
                                             std::string(static_cast<size_t>(i % 700), char('a' + t)) + "\n";
                const char* line = MakePtr(false, "thread %d line %d%s\n", t, i,
                                           std::string(static_cast<size_t>(i % 700), char('a' + t)).c_str());
                if (expected != line) bad[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(LogFormat, RunawayGrowthIsCappedWithFallbackLine) {
    // A text that would need more than the growth cap must not grow the buffer for ever.
    EXPECT_STREQ(Make(false, "F", 4, "%*s", 40 << 20, "x").c_str(), NorvoLog::kFallbackLine);
    EXPECT_STREQ(Make(false, "F", 4, "%s", "still fine\n").c_str(), "ERROR: F: still fine\n");
}

TEST(LogFormat, NullFormatGivesFallbackLine) {
    EXPECT_STREQ(Make(false, "F", 4, nullptr).c_str(), NorvoLog::kFallbackLine);
}

namespace {
// What reached the host's log callback and the engine callback, and whether
// any lock of the library was held meanwhile (a second thread probes it).
struct Heard {
    std::vector<std::string> host, engine;
    bool probeBlocked = false;
};
Heard* gHeard = nullptr;
NorvoCore::ZMutex* gProbe = nullptr;
std::function<void()> gInside;

bool ProbeFree() {
    // The probe takes the lock on another thread: it gets it only when this
    // thread does not hold it (a held lock leaves the probe waiting for it).
    auto got = std::make_shared<std::atomic<bool>>(false);
    NorvoCore::ZMutex* probe = gProbe;
    std::thread([got, probe] {
        probe->Enter();
        got->store(true);
        probe->Leave();
    }).detach();
    for (int i = 0; i < 500 && !got->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return got->load();
}
bool HostHears(int32_t, const char* line) {
    gHeard->host.push_back(line);
    if (!ProbeFree()) gHeard->probeBlocked = true;
    if (gInside) {
        auto inside = std::move(gInside);
        gInside = nullptr;
        inside();
    }
    return true;
}
bool EngineHears(int32_t, const char* line) {
    gHeard->engine.push_back(line);
    return true;
}

// Stderr into a temporary file, so that what reached it can be told apart
// from, and ordered against, what reached the callbacks.
class StderrToFile {
public:
    StderrToFile() : file(std::tmpfile()) {
        std::fflush(stderr);
        saved = dup(2);
        dup2(fileno(file), 2);
    }
    ~StderrToFile() {
        Restore();
        std::fclose(file);
    }
    long Written() {
        std::fflush(stderr);
        return static_cast<long>(lseek(2, 0, SEEK_END));
    }
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    void Restore() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    FILE* file;
    int saved = -1;
};

StderrToFile* gStderr = nullptr;
std::vector<std::pair<std::string, long>> gEngineOrder;  // each line, after how many bytes of stderr

bool EngineLogsAgain(int32_t, const char* line) {
    gEngineOrder.emplace_back(line, gStderr->Written());
    // Goes to stderr only: inside the engine callback the log does not call it again.
    if (gEngineOrder.size() == 1) Log("Engine", LogNotice, "from the engine callback\n");
    return true;
}
}  // namespace

// A callback may call any export, also one that waits for a thread that
// waits for a lock: no line reaches the host while the thread holds a lock of
// the library. The lines come after the last release, in the order logged.
TEST(LogUnderLock, LinesWaitForTheLastLockAndKeepTheirOrder) {
    Heard heard;
    NorvoCore::ZMutex lock;
    gHeard = &heard;
    gProbe = &lock;
    const int savedThreshold = NorvoLog::GetThreshold();
    NorvoLog::SetThreshold(LogInfo);
    NorvoLog::SetLogCallback(&HostHears);
    NorvoLog::SetEngineLogCallback(&EngineHears);

    lock.Enter();
    Log("First", LogNotice, "one %d\n", 1);
    lock.Enter();  // entered again by the same thread
    Log("Second", LogWarning, "two\n");
    Log("Second", LogDebug, "below the threshold\n");
    lock.Leave();
    EXPECT_TRUE(heard.host.empty());
    // A line the callback logs while the kept ones are handed over comes
    // after them, and skips the host's callback as any line from inside it.
    gInside = [] { Log("Inside", LogNotice, "from the callback\n"); };
    Log("Third", LogError, "three\n");
    lock.Leave();
    EXPECT_EQ(heard.host, (std::vector<std::string>{"First: one 1\n", "WARNING: Second: two\n", "ERROR: Third: three\n"}));
    EXPECT_EQ(heard.engine, (std::vector<std::string>{"Inside: from the callback\n"}));
    EXPECT_FALSE(heard.probeBlocked);

    // With no lock held a line goes straight through.
    heard.host.clear();
    Log("Free", LogNotice, "at once\n");
    EXPECT_EQ(heard.host, (std::vector<std::string>{"Free: at once\n"}));

    // The registry lock and a lock the log is told about count as well.
    heard.host.clear();
    {
        NorvoLog::LockHeldMark mark;
        Log("Marked", LogNotice, "kept\n");
        EXPECT_TRUE(heard.host.empty());
    }
    EXPECT_EQ(heard.host, (std::vector<std::string>{"Marked: kept\n"}));

    NorvoLog::SetLogCallback(nullptr);
    NorvoLog::SetEngineLogCallback(nullptr);
    NorvoLog::SetThreshold(savedThreshold);
    gHeard = nullptr;
    gProbe = nullptr;
}

// A line the engine callback logs while kept lines are handed to it goes to
// stderr behind the lines logged before it, not ahead of them.
TEST(LogUnderLock, ALineFromTheEngineCallbackWaitsBehindTheKeptLines) {
    NorvoCore::ZMutex lock;
    const int savedThreshold = NorvoLog::GetThreshold();
    NorvoLog::SetThreshold(LogInfo);
    NorvoLog::SetEngineLogCallback(&EngineLogsAgain);
    gEngineOrder.clear();
    std::string err;
    {
        StderrToFile capture;
        gStderr = &capture;
        lock.Enter();
        Log("Kept", LogNotice, "first\n");
        Log("Kept", LogNotice, "second\n");
        lock.Leave();
        err = capture.Text();
        gStderr = nullptr;
    }
    NorvoLog::SetEngineLogCallback(nullptr);
    NorvoLog::SetThreshold(savedThreshold);
    EXPECT_EQ(gEngineOrder,
              (std::vector<std::pair<std::string, long>>{{"Kept: first\n", 0}, {"Kept: second\n", 0}}));
    EXPECT_EQ(err, "Engine: from the engine callback\n");
}

// ZThread against host thread functions that fail on request; ZEvent semantics.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/codec/utf_convert.h"
#include "core/host_threads.h"
#include "core/log.h"
#include "core/platform/thread_words.h"
#include "core/zsync.h"
#include "core/zthread.h"
#include "tests/unit/allocation_limit.h"

using NorvoCore::ZEvent;
using NorvoCore::ZThread;

namespace {
struct FakeHost {
    std::mutex lock;
    std::map<int32_t, std::thread> threads;
    int32_t next = 0;
    int32_t createResult = 0;
    bool joinResult = true;
    bool deleteResult = true;
    int creates = 0, joins = 0, deletes = 0;
    std::string lastName = "<none>";
    std::vector<std::string> lines;
} host;

int32_t FakeCreate(const char* name, UnityThreadEntry entry, void* arg) {
    std::lock_guard<std::mutex> g(host.lock);
    host.creates++;
    host.lastName = name ? name : "<null>";
    if (host.createResult < 0) return host.createResult;
    const int32_t id = host.next++;
    host.threads[id] = std::thread(entry, arg);
    return id;
}
bool FakeJoin(int32_t id) {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(host.lock);
        host.joins++;
        if (!host.joinResult) return false;
        auto it = host.threads.find(id);
        if (it == host.threads.end() || !it->second.joinable()) return false;
        t = std::move(it->second);
    }
    t.join();
    return true;
}
bool FakeDelete(int32_t id) {
    std::lock_guard<std::mutex> g(host.lock);
    host.deletes++;
    if (!host.deleteResult) return false;
    host.threads.erase(id);
    return true;
}
bool Capture(int32_t level, const char* line) {
    std::lock_guard<std::mutex> g(host.lock);
    host.lines.push_back(line);
    return true;
}
bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(host.lock);
    for (auto& l : host.lines)
        if (l == text) return true;
    return false;
}

class HostThreads : public ::testing::Test {
protected:
    void SetUp() override {
        host.createResult = 0;
        host.joinResult = host.deleteResult = true;
        host.creates = host.joins = host.deletes = 0;
        host.lines.clear();
        NorvoCore::SetHostThreadFunctions(FakeCreate, FakeJoin, FakeDelete);
        NorvoLog::SetThreshold(0);
        NorvoLog::SetLogCallback(Capture);
    }
    void TearDown() override {
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(2);
    }
};

void Work(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }
}  // namespace

TEST_F(HostThreads, CreateJoinAndRefusals) {
    std::atomic<int> ran{0};
    {
        ZThread t("SendQueueThread");
        EXPECT_EQ(t.Join(), -2);
        EXPECT_TRUE(Logged("WARNING: Join: ZThread is not created.\n"));
        ASSERT_TRUE(t.Create(Work, &ran));
        EXPECT_EQ(host.lastName, "SendQueueThread");
        EXPECT_FALSE(t.Create(Work, &ran));
        EXPECT_TRUE(Logged("WARNING: Create: ZThread is already created.\n"));
        EXPECT_EQ(host.creates, 1);
        EXPECT_EQ(t.Join(), 0);
        EXPECT_EQ(t.Id(), -2);
        EXPECT_EQ(t.Join(), -2);
        EXPECT_TRUE(Logged("WARNING: Join: ZThread is already joinned.\n"));
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(host.joins, 1);
    EXPECT_EQ(host.deletes, 1);
    ZThread unnamed("");
    ASSERT_TRUE(unnamed.Create(Work, &ran));
    EXPECT_EQ(host.lastName, "<null>");
    EXPECT_EQ(unnamed.Join(), 0);
}

TEST_F(HostThreads, HostRefusesCreate) {
    host.createResult = -5;
    ZThread t("T");
    EXPECT_FALSE(t.Create(Work, nullptr));
    EXPECT_EQ(t.Id(), -1);
    EXPECT_TRUE(Logged("ERROR: Create: Cannot create Unity thread.\n"));
    host.createResult = 0;
    std::atomic<int> ran{0};
    EXPECT_TRUE(t.Create(Work, &ran));  // may be created again after a failure
    EXPECT_EQ(t.Join(), 0);
}

TEST_F(HostThreads, JoinFailureIsReported) {
    std::atomic<int> ran{0};
    ZThread t("T");
    ASSERT_TRUE(t.Create(Work, &ran));
    host.joinResult = false;
    EXPECT_EQ(t.Join(), -1);
    EXPECT_TRUE(Logged("ERROR: Join: Cannot join Unity thread.\n"));
    host.joinResult = true;
    EXPECT_EQ(t.Join(), 0);
}

TEST_F(HostThreads, DeleteFailureIsRetriedOnceAtDestructionWithoutSecondJoin) {
    std::atomic<int> ran{0};
    {
        ZThread t("T");
        ASSERT_TRUE(t.Create(Work, &ran));
        host.deleteResult = false;
        EXPECT_EQ(t.Join(), 0);
        EXPECT_TRUE(Logged("WARNING: Join: Cannot delete Unity thread.\n"));
        EXPECT_GE(t.Id(), 0);
        EXPECT_TRUE(t.Joined());
        // A second Join must not join the ended thread again.
        EXPECT_EQ(t.Join(), -2);
        EXPECT_EQ(host.joins, 1);
        host.deleteResult = true;
    }
    EXPECT_EQ(host.joins, 1);
    EXPECT_EQ(host.deletes, 2);
}

TEST_F(HostThreads, MissingHostFunctions) {
    NorvoCore::SetHostThreadFunctions(nullptr, nullptr, nullptr);
    ZThread t("T");
    EXPECT_FALSE(t.Create(Work, nullptr));
    EXPECT_EQ(t.Id(), -1);
    EXPECT_EQ(t.Join(), -1);
    EXPECT_TRUE(Logged("ERROR: Create: Unity thread parameters are not initialized.\n"));
    EXPECT_TRUE(Logged("ERROR: Join: Unity thread parameters are not initialized.\n"));
}

// Every worker run is a fresh host thread: what it logged and converted must
// go with it, or a long session grows by a set of buffers per run.
void LogAndConvert(void* arg) {
    Log("Worker", LogDebug, "a line of %s\n", "the worker");
    const wchar_t* wide = NorvoUtil::convertUtf8ToWide("worker text");
    if (wide) NorvoUtil::convertWideToUtf8(wide);
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}

TEST_F(HostThreads, EndedWorkersLeaveNoBuffersBehind) {
    // This thread's own buffers exist first, so they are in the baseline.
    std::atomic<int> first{0};
    LogAndConvert(&first);
    const size_t logBase = NorvoLog::ThreadLogBufferCount();
    const size_t convBase = NorvoUtil::ThreadConvertBufferCount();
    std::atomic<int> ran{0};
    for (int run = 0; run < 200; ++run) {
        ZThread t(run % 2 ? "RewardFetchTh" : "DALinkThread");
        ASSERT_TRUE(t.Create(LogAndConvert, &ran));
        ASSERT_EQ(t.Join(), 0);
    }
    EXPECT_EQ(ran.load(), 200);
    EXPECT_EQ(NorvoLog::ThreadLogBufferCount(), logBase);
    EXPECT_EQ(NorvoUtil::ThreadConvertBufferCount(), convBase);
}

// The library's start record handed to the host's create function: however
// the host runs the entry and whatever it reports, the record goes back to
// the heap once, and never while a thread still reads it.
namespace record {
std::thread made;
std::atomic<bool> gate{false};
std::atomic<int> runs{0};
std::atomic<bool> nameSeen{false};
const char* const kName = "AThreadNameLongerThanAnyShortString";

void Entry(void*) {
    // The name lives in the record; this reads it and logs "Cannot call on <name>."
    nameSeen = NorvoCore::RefusedOnLibraryThread("Probe");
    runs.fetch_add(1);
}
void Gated(UnityThreadEntry entry, void* arg) {
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    entry(arg);
}
int32_t ThreadThenSuccess(const char*, UnityThreadEntry entry, void* arg) {
    WatchFrees(arg);
    made = std::thread(Gated, entry, arg);
    return 7;
}
int32_t InlineThenSuccess(const char*, UnityThreadEntry entry, void* arg) {
    WatchFrees(arg);
    entry(arg);
    return 7;
}
int32_t InlineThenFailure(const char*, UnityThreadEntry entry, void* arg) {
    WatchFrees(arg);
    entry(arg);
    return -1;
}
int32_t ThreadThenFailure(const char*, UnityThreadEntry entry, void* arg) {
    WatchFrees(arg);
    made = std::thread(Gated, entry, arg);
    return -1;
}
bool JoinMade(int32_t) {
    gate = true;
    if (made.joinable()) made.join();
    return true;
}
bool DeleteAny(int32_t) { return true; }

struct Case {
    const char* name;
    UnityThreadCreateFunc create;
    bool created;
    bool inlineRun;
};
}  // namespace record

class StartRecord : public ::testing::TestWithParam<record::Case> {
protected:
    void SetUp() override {
        record::gate = false;
        record::runs = 0;
        record::nameSeen = false;
        host.lines.clear();
        NorvoCore::SetHostThreadFunctions(GetParam().create, record::JoinMade, record::DeleteAny);
        NorvoLog::SetThreshold(0);
        NorvoLog::SetLogCallback(Capture);
    }
    void TearDown() override {
        record::JoinMade(0);
        WatchFrees(nullptr);
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(2);
        NorvoCore::SetHostThreadFunctions(FakeCreate, FakeJoin, FakeDelete);
    }
};

TEST_P(StartRecord, IsReleasedOnceAndOnlyAfterTheEntryHasRun) {
    const record::Case& c = GetParam();
    ZThread t(record::kName);
    EXPECT_EQ(t.Create(record::Entry, nullptr), c.created);
    EXPECT_EQ(Logged("ERROR: Create: Cannot create Unity thread.\n"), !c.created);
    // A thread that has not run yet still owns the record.
    EXPECT_EQ(WatchedFrees(), c.inlineRun ? 1 : 0);
    if (c.created) {
        EXPECT_EQ(t.Join(), 0);
    } else {
        record::JoinMade(0);  // the thread the host made in spite of its report
    }
    EXPECT_EQ(record::runs.load(), 1);
    EXPECT_TRUE(record::nameSeen.load());
    EXPECT_TRUE(Logged(std::string("ERROR: Probe: Cannot call on ") + record::kName + ".\n"));
    EXPECT_EQ(WatchedFrees(), 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, StartRecord,
                         ::testing::Values(record::Case{"ThreadThenSuccess", record::ThreadThenSuccess, true, false},
                                           record::Case{"InlineThenSuccess", record::InlineThenSuccess, true, true},
                                           record::Case{"InlineThenFailure", record::InlineThenFailure, false, true},
                                           record::Case{"ThreadThenFailure", record::ThreadThenFailure, false, false}),
                         [](const ::testing::TestParamInfo<record::Case>& info) { return std::string(info.param.name); });

// A thread the library did not start (WinHTTP's pool, the game's own) that
// takes a lock and logs under it keeps nothing once the lock is released and
// its line delivered; and the lock leaves the thread's last error as it was.
TEST_F(HostThreads, AForeignThreadKeepsNoStateOnceItsLockIsReleased) {
    NorvoCore::ZMutex mutex;
    uintptr_t during = 0, state = 1, pending = 1, name = 1;
    DWORD error = 0;
    bool deliveredUnderLock = true;
    std::thread foreign([&] {
        mutex.Enter();
        mutex.Enter();
        Log("Foreign", LogInfo, "under the lock\n");
        deliveredUnderLock = Logged("Foreign: under the lock\n");
        during = NorvoCore::GetThreadWord(NorvoCore::ThreadWord::LogPending);
        SetLastError(ERROR_FILE_NOT_FOUND);
        mutex.Leave();
        mutex.Leave();
        error = GetLastError();
        state = NorvoCore::GetThreadWord(NorvoCore::ThreadWord::LogState);
        pending = NorvoCore::GetThreadWord(NorvoCore::ThreadWord::LogPending);
        name = NorvoCore::GetThreadWord(NorvoCore::ThreadWord::ThreadName);
    });
    foreign.join();
    EXPECT_FALSE(deliveredUnderLock);
    EXPECT_NE(during, 0u);
    EXPECT_TRUE(Logged("Foreign: under the lock\n"));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(name, 0u);
}

TEST(ZEventTest, AutoResetSemantics) {
    ZEvent e;
    ASSERT_TRUE(e.IsValid());
    EXPECT_EQ(e.WaitFor(0), ZEvent::TimedOut);
    EXPECT_TRUE(e.Signal());
    EXPECT_TRUE(e.Signal());  // signals do not count
    EXPECT_EQ(e.WaitFor(0), ZEvent::Signalled);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(50), ZEvent::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(ZEventTest, FullSpanWaitEndsOnSignal) {
    ZEvent e;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.Signal();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(0xFFFFFFFFu), ZEvent::Signalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    signaller.join();
    std::thread second([&] { e.Signal(); });
    EXPECT_EQ(e.Wait(), ZEvent::Signalled);
    second.join();
}

TEST(ZEventTest, ClosedEventReportsError) {
    ZEvent e;
    e.Close();
    EXPECT_FALSE(e.Signal());
    EXPECT_EQ(e.WaitFor(0), ZEvent::Failed);
    EXPECT_EQ(e.Wait(), ZEvent::Failed);
}

TEST(ZMutexTest, ReentrantAndExclusive) {
    NorvoCore::ZMutex m;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                NorvoCore::ZMutex::ScopedLock outer(m);
                NorvoCore::ZMutex::ScopedLock inner(m);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(ScopeExitTest, RunsOnUnwind) {
    int runs = 0;
    try {
        ScopeExit guard([&] { ++runs; });
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 1);
}

// The registry of process-wide objects and the shutdown functions.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/global_values.h"
#include "core/shutdown_funcs.h"
#include "core/static_heaps.h"
#include "log_capture.h"

using NorvoLog::StaticHeaps;

namespace {
std::vector<std::string>* destroyed = nullptr;

struct Recorder {
    explicit Recorder(std::string n) : name(std::move(n)) {}
    ~Recorder() {
        if (destroyed) destroyed->push_back(name);
    }
    std::string name;
};

std::atomic<int> constructions{0};
struct Counted {
    Counted() {
        constructions++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};
}  // namespace

TEST(Registry, ConcurrentFirstUseConstructsOnce) {
    const uint32_t slot = NorvoLog::TakeHolderSlot();
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = NorvoLog::GetHeldDefault<Counted>(slot); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(constructions.load(), 1);
    for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
}

// Holds the registry lock on a thread of its own, as a thread making an
// object does for as long as its factory runs, until released.
class RegistryLockHolder {
public:
    RegistryLockHolder() : thread([this] {
        std::lock_guard<std::recursive_mutex> registry(NorvoLog::GetStaticHeaps().Lock());
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
    }) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return held; });
    }
    ~RegistryLockHolder() {
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    std::thread thread;
};

// A frame's status read and every log line fetch objects that exist long
// since: none of that may queue behind a thread that is making an object.
TEST(Registry, ExistingObjectsAndLogLinesDoNotWaitForTheRegistryLock) {
    LogCapture log;
    const uint32_t slot = NorvoLog::TakeHolderSlot();
    Counted* counted = NorvoLog::GetHeldDefault<Counted>(slot);
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    Log("Registry", LogError, "before\n");  // makes the log's own holders
    struct Seen {
        Counted* counted;
        NorvoLog::GlobalValues* values;
    };
    std::future<Seen> reads;
    bool done = false;
    {
        RegistryLockHolder holder;
        reads = std::async(std::launch::async, [slot] {
            Seen seen{NorvoLog::GetHeldDefault<Counted>(slot), NorvoLog::GetGlobalValues()};
            Log("Registry", LogError, "while the lock is held\n");
            return seen;
        });
        done = reads.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    EXPECT_TRUE(done) << "the reads waited for the registry lock";
    const Seen seen = reads.get();
    EXPECT_EQ(seen.counted, counted);
    EXPECT_EQ(seen.values, values);
    EXPECT_TRUE(log.HasLine("ERROR: Registry: while the lock is held\n")) << log.All();
}

TEST(Registry, FactoryMayCallAnotherAccessor) {
    StaticHeaps heaps;
    const uint32_t inner = 7, outer = 3;
    int* innerValue = nullptr;
    auto* outerValue = static_cast<int*>(heaps.Get(outer, [&] {
        innerValue = static_cast<int*>(heaps.Get(inner, [] { return NorvoLog::MakeHolder<int>(11); }));
        return NorvoLog::MakeHolder<int>(*innerValue + 1);
    }));
    EXPECT_EQ(*outerValue, 12);
    EXPECT_EQ(heaps.Get(inner, nullptr), innerValue);  // existing slot: the factory is not needed
}

TEST(Registry, TeardownFollowsFirstUseAndSlotsGrow) {
    std::vector<std::string> order;
    destroyed = &order;
    {
        StaticHeaps heaps;
        // A high slot first grows the vector; lower slots then fill their own entries.
        heaps.Get(9, [] { return NorvoLog::MakeHolder<Recorder>("nine"); });
        heaps.Get(2, [] { return NorvoLog::MakeHolder<Recorder>("two"); });
        heaps.Get(5, [] { return NorvoLog::MakeHolder<Recorder>("five"); });
        EXPECT_EQ(static_cast<Recorder*>(heaps.Get(9, nullptr))->name, "nine");
        EXPECT_EQ(heaps.Find(4), nullptr);
    }
    destroyed = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"two", "five", "nine"}));
}

// A destructor that runs during teardown reaches the objects not yet torn
// down, and never one that already is.
struct TeardownProbe {
    StaticHeaps* heaps = nullptr;
    std::vector<std::string>* seen = nullptr;
    ~TeardownProbe() {
        for (uint32_t slot : {0u, 1u, 2u}) {
            void* found = heaps->Find(slot);
            std::string got;
            try {
                got = heaps->Get(slot, nullptr) == found ? " same" : " other";
            } catch (const std::logic_error&) {
                got = " refused";
            }
            seen->push_back(std::to_string(slot) + (found ? " found" : " gone") + got);
        }
    }
};

TEST(Registry, TeardownHidesEachObjectBeforeItIsDestroyed) {
    std::vector<std::string> seen;
    {
        StaticHeaps heaps;
        heaps.Get(0, [] { return NorvoLog::MakeHolder<int>(1); });
        auto* probe = static_cast<TeardownProbe*>(heaps.Get(1, [] { return NorvoLog::MakeHolder<TeardownProbe>(); }));
        probe->heaps = &heaps;
        probe->seen = &seen;
        heaps.Get(2, [] { return NorvoLog::MakeHolder<int>(3); });
        heaps.TearDown();
    }
    // Slots 0 and 1 (the probe itself) are gone; slot 2 is still there.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 gone refused", "1 gone refused", "2 found same"}));
}

TEST(Registry, FailedFactoryLeavesSlotEmpty) {
    StaticHeaps heaps;
    EXPECT_THROW(heaps.Get(1, [] () -> std::unique_ptr<StaticHeaps::HolderBase> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_THROW(heaps.Get(1, nullptr), std::invalid_argument);
    EXPECT_EQ(*static_cast<int*>(heaps.Get(1, [] { return NorvoLog::MakeHolder<int>(4); })), 4);
}

// Runs all registered functions; a fresh process starts with none.
TEST(ShutdownFuncs, IdsOrderAndRemoval) {
    EXPECT_EQ(AddShutdownFunc(nullptr), -1);
    std::vector<std::string> ran;
    const int a = AddShutdownFunc([&] { ran.push_back("A"); });
    const int b = AddShutdownFunc([&] { ran.push_back("B"); });
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, -3);
    int self = -1;
    self = AddShutdownFunc([&] {
        ran.push_back("self");
        RemoveShutdownFunc(self);  // finds nothing: it was already taken out
        AddShutdownFunc([&] { ran.push_back("late"); });
    });
    EXPECT_EQ(self, -4);
    const int removed = AddShutdownFunc([&] { ran.push_back("removed"); });
    RemoveShutdownFunc(removed);
    RemoveShutdownFunc(removed);
    RemoveShutdownFunc(-1);
    RunShutdownFuncs();
    // Newest first; one registered during the run runs in the same pass.
    EXPECT_EQ(ran, (std::vector<std::string>{"self", "late", "B", "A"}));
    ran.clear();
    RunShutdownFuncs();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(AddShutdownFunc([] {}), -7);  // ids are never reused
}

TEST(ShutdownFuncs, OneThatThrowsDoesNotSkipTheOthers) {
    LogCapture log;
    std::vector<std::string> ran;
    AddShutdownFunc([&] { ran.push_back("oldest"); });
    AddShutdownFunc([&] {
        ran.push_back("throws");
        throw std::runtime_error("x");
    });
    AddShutdownFunc([&] {
        ran.push_back("also throws");
        throw 7;
    });
    AddShutdownFunc([&] { ran.push_back("newest"); });
    RunShutdownFuncs();
    EXPECT_EQ(ran, (std::vector<std::string>{"newest", "also throws", "throws", "oldest"}));
    EXPECT_EQ(log.Count("ERROR: ShutdownLogging: Exception occurred.\n"), 2u) << log.All();
}

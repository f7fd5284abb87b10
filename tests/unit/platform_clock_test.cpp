// The suspend-aware clocks (the accounting is driven directly: Wine never
// delivers the power notification) and the Unix time.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "core/platform/clock.h"
#include "tests/unit/log_capture.h"

namespace {
constexpr int64_t kFrequency = 3000000;  // counts per second, not a multiple of the tick rate
constexpr uint64_t kSecond = 10000000;   // 100-ns ticks
int64_t fakeCounter = 0;
uint64_t fakeWall = 0;
int64_t FakeCounter() { return fakeCounter; }
uint64_t FakeWall() { return fakeWall; }

void Advance(double seconds, bool counterMoves = true) {
    if (counterMoves) fakeCounter += static_cast<int64_t>(seconds * kFrequency);
    fakeWall += static_cast<uint64_t>(seconds * kSecond);
}

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        fakeCounter = 100 * kFrequency;
        fakeWall = 133000000000000000ull;
    }
    WindowsClockManager clock{kFrequency, FakeCounter, FakeWall};
    void Notify(unsigned long type) { WindowsClockManager::OnSuspendStateChanged(&clock, type, nullptr); }
};
}  // namespace

TEST_F(FakeClock, TenMinutesSuspendedCountOnlyInTheIncludingClock) {
    const uint64_t incl0 = clock.ReadIncludingSuspend(), excl0 = clock.ReadExcludingSuspend();
    EXPECT_EQ(incl0, excl0);  // both start at the counter's origin
    EXPECT_EQ(excl0, 100 * kSecond);
    Advance(2);
    Notify(PBT_APMSUSPEND);
    // Read from another thread while suspended: excluding stands still,
    // including adds the wall time since the suspend.
    Advance(300, false);
    uint64_t inclDuring = 0, exclDuring = 0;
    std::thread([&] {
        inclDuring = clock.ReadIncludingSuspend();
        exclDuring = clock.ReadExcludingSuspend();
    }).join();
    EXPECT_EQ(exclDuring, excl0 + 2 * kSecond);
    EXPECT_EQ(inclDuring, incl0 + 302 * kSecond);
    Advance(300, false);
    fakeCounter += 77 * kFrequency;  // whatever the counter did meanwhile does not count
    Notify(PBT_APMRESUMESUSPEND);
    Advance(1);
    EXPECT_EQ(clock.ReadExcludingSuspend(), excl0 + 3 * kSecond);
    EXPECT_EQ(clock.ReadIncludingSuspend(), incl0 + 603 * kSecond);

    // An automatic resume ends a suspend the same way.
    Notify(PBT_APMSUSPEND);
    Advance(60, false);
    Notify(PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(clock.ReadIncludingSuspend() - clock.ReadExcludingSuspend(), 660 * kSecond);
}

TEST_F(FakeClock, StrayNotificationsChangeNothing) {
    LogCapture log;
    Advance(5);
    Notify(PBT_APMRESUMESUSPEND);  // resume without a suspend
    Notify(PBT_APMRESUMEAUTOMATIC);
    Notify(10);                    // another power event
    EXPECT_EQ(clock.ReadExcludingSuspend(), clock.ReadIncludingSuspend());
    EXPECT_EQ(clock.ReadExcludingSuspend(), 105 * kSecond);

    Notify(PBT_APMSUSPEND);
    Advance(10, false);
    Notify(PBT_APMSUSPEND);  // a second suspend keeps the first suspend time
    Advance(10, false);
    Notify(PBT_APMRESUMESUSPEND);
    EXPECT_EQ(clock.ReadIncludingSuspend() - clock.ReadExcludingSuspend(), 20 * kSecond);

    EXPECT_TRUE(log.Taken().empty());
    EXPECT_EQ(WindowsClockManager::OnSuspendStateChanged(nullptr, PBT_APMSUSPEND, nullptr), 0u);
    EXPECT_EQ(log.Taken(), std::vector<std::string>{"WARNING: OnSuspendStateChanged: Invalid context.\n"});
}

TEST(ClockConversion, SplitArithmeticDoesNotOverflow) {
    struct Case {
        int64_t d, f;
    } cases[] = {{0, 10000000},        {-5, 10000000},          {1, 3},
                 {2, 3},               {9223372036854775807LL, 10000000},
                 {9223372036854775807LL, 3579545},              {123456789012345LL, 2400000000LL}};
    for (const Case& c : cases) {
        const unsigned __int128 exact =
            c.d <= 0 ? 0 : (static_cast<unsigned __int128>(c.d) * 10000000u) / static_cast<unsigned __int128>(c.f);
        EXPECT_EQ(WindowsClockManager::CounterTo100ns(c.d, c.f), static_cast<uint64_t>(exact)) << c.d << "/" << c.f;
    }
}

TEST(Clocks, RealClocksAreMonotonicAndAdvance) {
    LogCapture log;
    // The notification functions are resolved at run time and registration works here.
    EXPECT_TRUE(GetWindowsClockManager()->RegisterCallbackIfRequired());
    uint64_t lastIncl = GetClockIncludingSuspend(), lastExcl = GetClockExcludingSuspend();
    const uint64_t start = lastExcl;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t incl = GetClockIncludingSuspend(), excl = GetClockExcludingSuspend();
        ASSERT_GE(incl, lastIncl);
        ASSERT_GE(excl, lastExcl);
        lastIncl = incl;
        lastExcl = excl;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t elapsed = GetClockExcludingSuspend() - start;
    EXPECT_GE(elapsed, 250000u);  // >= 25 ms
    EXPECT_LT(elapsed, 50000000u);
    // Without a suspend both clocks agree.
    const uint64_t excl = GetClockExcludingSuspend(), incl = GetClockIncludingSuspend();
    EXPECT_LE(excl, incl);
    EXPECT_LT(incl - excl, kSecond);
    EXPECT_TRUE(log.Taken().empty()) << log.Taken()[0];
}

TEST(Clocks, UnixTimeMicroseconds) {
    const uint64_t before = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const uint64_t t = GetUnixTimeMicroseconds();
    EXPECT_GT(t, 1577836800000000ull);  // after 2020-01-01
    EXPECT_LT(t > before ? t - before : before - t, 2000000u);
}

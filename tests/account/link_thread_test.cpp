// The link thread against the mock account service, with its poll spacing
// cut short through the timing record: the polling rule, the check requests
// and the held-back first poll.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "account/account_client.h"
#include "account/account_data.h"
#include "account/account_timing.h"
#include "account/account_work.h"
#include "account_support.h"
#include "core/global_values.h"
#include "core/host_threads.h"
#include "include/norvo_account.h"
#include "upload/upload_state.h"

using namespace account_test;
using namespace NorvoAccount;

namespace {

// The host's thread functions, as a game engine provides them.
std::mutex threadsLock;
std::map<int32_t, std::thread> threads;
int32_t nextId = 0;

int32_t CreateThread(const char*, UnityThreadEntry entry, void* arg) {
    std::lock_guard<std::mutex> guard(threadsLock);
    const int32_t id = nextId++;
    threads[id] = std::thread([entry, arg] { entry(arg); });
    return id;
}
bool JoinThread(int32_t id) {
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(threadsLock);
        auto it = threads.find(id);
        if (it == threads.end() || !it->second.joinable()) return false;
        t = std::move(it->second);
    }
    t.join();
    return true;
}
bool DeleteThread(int32_t id) {
    std::lock_guard<std::mutex> guard(threadsLock);
    return threads.erase(id) == 1;
}

int32_t Status() { return GetAccountState().DruxAccountStatus.load(); }

int Polls() {
    picojson::value v;
    picojson::parse(v, MockCall(false, std::string("/account/polls?user=") + AccountTest::kUserId));
    return static_cast<int>(v.get("polls").get<double>());
}

template <class F>
bool WaitUntil(F done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}

class LinkThread : public AccountTest {
protected:
    static constexpr uint32_t kSpacingMs = 150;

    void SetUp() override {
        AccountTest::SetUp();
        NorvoCore::SetHostThreadFunctions(&CreateThread, &JoinThread, &DeleteThread);
        GetAccountTiming().linkPollSpacingMs = kSpacingMs;
        ASSERT_TRUE(InitializeDruxAccount());
        SetLink("not_linked");
    }
    void TearDown() override {
        ShutdownDruxAccount();
        NorvoUpload::HaltSending = false;
        NorvoCore::SetHostThreadFunctions(nullptr, nullptr, nullptr);
        AccountTest::TearDown();
    }
    void SetLink(const char* state) {
        MockCall(true, "/account/link", std::string("{\"user\":\"") + kUserId + "\",\"state\":\"" + state + "\"}");
    }
    void StartAndWaitNotLinked() {
        ASSERT_TRUE(StartAuthDruxAccountAsync());
        ASSERT_TRUE(WaitUntil([] { return Status() == 2; }, 5000)) << Lines::Dump();
    }
};

}  // namespace

TEST_F(LinkThread, OnePollThenOnlyOnRequest) {
    // A spacing long enough that both requests below surely come within it.
    const uint32_t spacing = 1000;
    GetAccountTiming().linkPollSpacingMs = spacing;
    StartAndWaitNotLinked();
    EXPECT_EQ(Polls(), 1);
    // Several requests before the poll make one poll, after the spacing.
    const auto asked = Clock::now();
    EXPECT_TRUE(CheckDruxAccountLinkStatus());
    EXPECT_TRUE(CheckDruxAccountLinkStatus());
    EXPECT_TRUE(WaitUntil([] { return Polls() == 2; }, 5000));
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(spacing / 2));
    EXPECT_TRUE(WaitUntil([] { return !GetAccountState().LinkCheckRequested.load(); }, 3000));
    // Spacings pass without a request: no poll.
    Sleep(spacing * 5 / 2);
    EXPECT_EQ(Polls(), 2);
    EXPECT_EQ(Lines::Count("AuthDruxAccountThread: DRUX Account is not linked. (url = "), 1u);
    EXPECT_EQ(Lines::Count("AuthDruxAccountThread: DRUX Account is not yet linked...\n"), 1u);
    EXPECT_EQ(Lines::Count("AuthDruxAccountThread: CheckDruxAccountLinkStatus() is accepted.\n"), 1u);
    FinishAuthDruxAccount();
    EXPECT_EQ(Status(), 6);
    EXPECT_FALSE(GetAccountState().LinkCheckRequested.load());
}

TEST_F(LinkThread, ACheckAskedForOnSeeingNotLinkedIsServed) {
    // The game asks as soon as it sees NotLinked, while the thread is still
    // between the status and its wait; every request must lead to a poll.
    ASSERT_TRUE(StartAuthDruxAccountAsync());
    ASSERT_TRUE(WaitUntil([] { return Status() == 2; }, 5000));
    EXPECT_TRUE(CheckDruxAccountLinkStatus());
    ASSERT_TRUE(WaitUntil([] { return Polls() == 2; }, 3000)) << Lines::Dump();
    // And one asked for while that poll runs, with the answer delayed.
    QueueForms(AccountApi::InfoIdSigned, R"([{"json":{"status":0},"delay_ms":400}])");
    EXPECT_TRUE(WaitUntil([] { return !GetAccountState().LinkCheckRequested.load(); }, 3000));
    EXPECT_TRUE(CheckDruxAccountLinkStatus());
    ASSERT_TRUE(WaitUntil([] { return Polls() == 3; }, 3000));
    EXPECT_TRUE(CheckDruxAccountLinkStatus());  // the poll is running: a request of its own
    EXPECT_TRUE(WaitUntil([] { return Polls() == 4; }, 3000)) << Lines::Dump();
}

TEST_F(LinkThread, ACheckReadsAsCheckingUntilItsPollHasAnswered) {
    StartAndWaitNotLinked();
    EXPECT_FALSE(Norvo_IsDruxAccountLinkStatusChecking());
    // Both later polls are held by the service before they answer NotLinked.
    constexpr int kHoldMs = 700;
    const std::string held = std::string(R"({"json":{"status":0},"delay_ms":)") + std::to_string(kHoldMs) + "}";
    QueueForms(AccountApi::InfoIdSigned, "[" + held + "," + held + "]");

    // Sampled once a frame while the poll runs: it never reads false.
    auto sampleWhileHeld = [](int polls) {
        int samples = 0, falses = 0;
        EXPECT_TRUE(WaitUntil([&] {
            falses += Norvo_IsDruxAccountLinkStatusChecking() ? 0 : 1;
            return Polls() == polls;
        }, 5000));
        const auto end = Clock::now() + std::chrono::milliseconds(kHoldMs / 2);
        while (Clock::now() < end) {
            ++samples;
            falses += Norvo_IsDruxAccountLinkStatusChecking() ? 0 : 1;
            Sleep(16);
        }
        EXPECT_GT(samples, 5);
        return falses;
    };
    ASSERT_TRUE(CheckDruxAccountLinkStatus());
    EXPECT_TRUE(Norvo_IsDruxAccountLinkStatusChecking());
    EXPECT_EQ(sampleWhileHeld(2), 0) << Lines::Dump();
    EXPECT_EQ(Polls(), 2);
    EXPECT_FALSE(Lines::Has("DRUX Account is not yet linked...\n"));  // still held

    // A check asked for during that poll keeps it true through a poll of its own.
    ASSERT_TRUE(CheckDruxAccountLinkStatus());
    EXPECT_EQ(sampleWhileHeld(3), 0) << Lines::Dump();
    EXPECT_EQ(Lines::Count("AuthDruxAccountThread: DRUX Account is not yet linked...\n"), 1u);

    // Once the poll that serves the last check has answered, it reads false.
    ASSERT_TRUE(WaitUntil([] { return Lines::Count("DRUX Account is not yet linked...\n") == 2; }, 3000));
    EXPECT_TRUE(WaitUntil([] { return !Norvo_IsDruxAccountLinkStatusChecking(); }, 200));
    EXPECT_EQ(Status(), 2);
    EXPECT_EQ(Polls(), 3);
}

TEST_F(LinkThread, HaltSendingHoldsBackOnlyTheFirstPoll) {
    NorvoUpload::HaltSending = true;
    ASSERT_TRUE(StartAuthDruxAccountAsync());
    Sleep(kSpacingMs * 4);
    EXPECT_EQ(Polls(), 0);
    EXPECT_EQ(Status(), 1);
    NorvoUpload::HaltSending = false;
    ASSERT_TRUE(WaitUntil([] { return Status() == 2; }, kSpacingMs * 4)) << Lines::Dump();
    EXPECT_EQ(Polls(), 1);
    // Halted again: a check still polls.
    NorvoUpload::HaltSending = true;
    EXPECT_TRUE(CheckDruxAccountLinkStatus());
    EXPECT_TRUE(WaitUntil([] { return Polls() == 2; }, 3000));
}

TEST_F(LinkThread, LinkedAfterAFlipWithTheAccountType) {
    struct Case {
        const char* type;
        uint32_t expected;
    };
    for (const Case& c : {Case{"1", 1}, Case{"2", 2}, Case{"12", 0}, Case{"", 0}, Case{"3", 0}}) {
        SetLink("not_linked");
        StartAndWaitNotLinked();
        MockCall(true, "/account/link",
                 std::string("{\"user\":\"") + kUserId + "\",\"state\":\"linked\",\"crmid\":\"crm-7\",\"account_type\":\"" +
                     c.type + "\"}");
        EXPECT_TRUE(CheckDruxAccountLinkStatus());
        ASSERT_TRUE(WaitUntil([] { return Status() == 3; }, 3000)) << Lines::Dump();
        EXPECT_EQ(GetAccountState().DruxAccountType.load(), c.expected) << c.type;
        EXPECT_STREQ(GetDruxAccountID(), "crm-7");
        // A finished thread refuses a check and leaves no request behind.
        EXPECT_FALSE(CheckDruxAccountLinkStatus());
        EXPECT_FALSE(GetAccountState().LinkCheckRequested.load());
        FinishAuthDruxAccount();
        EXPECT_EQ(Status(), 3);  // the finish keeps what the thread left
    }
}

TEST_F(LinkThread, StartRefusals) {
    NorvoLog::GetGlobalValues()->SetUserId("");
    EXPECT_FALSE(StartAuthDruxAccountAsync());
    EXPECT_TRUE(Lines::Has("ERROR: StartAuthDruxAccountAsync: SetUserID() is not succeeded.\n"));
    EXPECT_EQ(Status(), 0);
    NorvoLog::GetGlobalValues()->SetUserId(kUserId);

    NorvoCore::SetHostThreadFunctions(nullptr, nullptr, nullptr);
    EXPECT_FALSE(StartAuthDruxAccountAsync());
    EXPECT_TRUE(Lines::Has("ERROR: StartAuthDruxAccountAsync: Cannot create AuthDruxAccountThread thread.\n"));
    EXPECT_EQ(Status(), 0);
    EXPECT_FALSE(IsAuthDruxAccountRunning());
    EXPECT_EQ(GetAccountData().linkCancelEvent, nullptr);
    NorvoCore::SetHostThreadFunctions(&CreateThread, &JoinThread, &DeleteThread);

    ASSERT_TRUE(StartAuthDruxAccountAsync());
    EXPECT_FALSE(StartAuthDruxAccountAsync());
    EXPECT_TRUE(Lines::Has("WARNING: StartAuthDruxAccountAsync: AuthDruxAccountThread thread is already started.\n"));
    EXPECT_FALSE(PrepareAuthDruxAccount(true));
    EXPECT_FALSE(ResetDruxAccountStatus());
    ASSERT_TRUE(WaitUntil([] { return Status() == 2; }, 5000));
    // A finished run still holds its thread object until the finish.
    FinishAuthDruxAccount();
    EXPECT_TRUE(ResetDruxAccountStatus());
    EXPECT_EQ(Status(), 0);

    ShutdownDruxAccount();
    EXPECT_FALSE(StartAuthDruxAccountAsync());
    EXPECT_TRUE(Lines::Has("ERROR: StartAuthDruxAccountAsync: Initialize() is not succeeded.\n"));
}

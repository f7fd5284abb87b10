// The upload's lifecycle against the static library: what Initialize leaves
// in the shared record, the small operations, and a shutdown after the send
// thread has ended by itself.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/global_values.h"
#include "core/host_threads.h"
#include "core/https/https.h"
#include "account/account_data.h"
#include "core/platform/clock.h"
#include "core/zthread.h"
#include "tests/unit/log_capture.h"
#include "upload/lifecycle.h"
#include "upload/message_data.h"
#include "upload/upload_state.h"

using namespace NorvoUpload;

namespace {
// A host whose threads end at once, without running their entry: the send
// thread as it looks after it has ended by itself.
int32_t EndedCreate(const char*, UnityThreadEntry, void*) { return 7; }
bool EndedJoin(int32_t) { return true; }
bool EndedDelete(int32_t) { return true; }

// A host whose threads really run.
std::mutex gThreadsLock;
std::map<int32_t, std::thread> gThreads;
int32_t gNextThread = 0;
int32_t RealCreate(const char*, UnityThreadEntry entry, void* arg) {
    std::lock_guard<std::mutex> g(gThreadsLock);
    gThreads[gNextThread] = std::thread(entry, arg);
    return gNextThread++;
}
bool RealJoin(int32_t id) {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(gThreadsLock);
        t = std::move(gThreads[id]);
    }
    if (!t.joinable()) return false;
    t.join();
    return true;
}
bool RealDelete(int32_t id) {
    std::lock_guard<std::mutex> g(gThreadsLock);
    return gThreads.erase(id) == 1;
}

class UploadLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppInformations("unit", "Windows", "en", "US");
        SetUserID("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    }
    void TearDown() override {
        ShutdownLogging();
        NorvoCore::SetHostThreadFunctions(nullptr, nullptr, nullptr);
        CloudMode = false;
    }
    NorvoLog::GlobalValues& Values() { return *NorvoLog::GetGlobalValues(); }
};
}  // namespace

TEST_F(UploadLifecycle, InitializeTwiceKeepsTheSession) {
    LogCapture log;
    ASSERT_TRUE(Initialize());
    const std::string session = Values().session_id;
    EXPECT_EQ(session.size(), 36u);
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(log.Has("Initialize: Already initialized.\n"));
    EXPECT_EQ(Values().session_id, session);
    RegenerateSessionID();
    EXPECT_NE(Values().session_id, session);
    EXPECT_EQ(Values().session_id.size(), 36u);
}

TEST_F(UploadLifecycle, CloudModeNamesTheOsAndALaterRunForgetsIt) {
    Values().system_os = "Windows 10 Pro";
    CloudMode = true;
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Values().system_os, "Windows [CLOUD]");
    ShutdownLogging();
    CloudMode = false;
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Values().system_os, "");  // collected anew by the machine data
    ShutdownLogging();
    Values().system_os = "Windows 11";
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Values().system_os, "Windows 11");
}

TEST_F(UploadLifecycle, FailedInitializeLeavesNothing) {
    LogCapture log;
    // A line break in the user agent makes the HTTPS session refuse to open.
    SetAppInformations("bad\r\nproject", "Windows", "en", "US");
    EXPECT_FALSE(Initialize());
    EXPECT_TRUE(log.Has("Initialize: https::Initialize failed.\n"));
    EXPECT_FALSE(UploadInitialized.load());
    EXPECT_EQ(GetMessageData().sessionLock, nullptr);
    EXPECT_EQ(GetMessageData().systemAttributesLock, nullptr);
    EXPECT_FALSE(*GetWinHttpSession());
    SetAppInformations("good", "Windows", "en", "US");
    EXPECT_TRUE(Initialize());
}

TEST_F(UploadLifecycle, ShutdownAfterTheThreadEndedByItselfDropsTheQueue) {
    ASSERT_TRUE(Initialize());
    NorvoCore::SetHostThreadFunctions(EndedCreate, EndedJoin, EndedDelete);
    ASSERT_TRUE(StartLogging());
    MessageData& data = GetMessageData();
    // What the thread leaves when it ends by itself.
    LoggingAvailable = false;
    {
        NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
        for (int i = 0; i < 3; ++i) data.queue.push_back(MsgPack("left"));
        data.queuedCount = 3;
    }
    EXPECT_EQ(GetMessagesNumInQueue(), 3u);
    LogCapture log;
    ShutdownLogging();
    EXPECT_TRUE(log.Has("Remove 3 queued messages.\n")) << log.All();
    EXPECT_TRUE(data.queue.empty());
    EXPECT_EQ(data.queueLock, nullptr);
    EXPECT_EQ(data.thread, nullptr);
    EXPECT_EQ(GetMessagesNumInQueue(), 0u);
    EXPECT_FALSE(LoggingStarted.load());
    EXPECT_FALSE(UploadInitialized.load());
}

TEST_F(UploadLifecycle, SmallOperations) {
    MessageData& data = GetMessageData();
    SetSaveSlot(-7);
    EXPECT_EQ(data.saveSlot.load(), -7);
    SetSaveSlot(static_cast<int32_t>(0x80000000u));
    EXPECT_LT(data.saveSlot.load(), 0);  // unset
    SetAppVersion(nullptr);
    EXPECT_EQ(data.appVersion, "");
    SetAppVersion("3.1");
    EXPECT_EQ(data.appVersion, "3.1");

    EXPECT_EQ(GetAccessTokenElapsedSeconds(), 0u);  // no token
    const uint64_t now = GetClockIncludingSuspend();
    data.accessTokenTime = static_cast<int64_t>(now) - 90LL * 10000000LL;
    EXPECT_EQ(GetAccessTokenElapsedSeconds(), 90u);
    data.accessTokenTime = static_cast<int64_t>(now) + 50LL * 10000000LL;
    EXPECT_EQ(GetAccessTokenElapsedSeconds(), 0u);  // ahead of the clock
    data.accessTokenTime = -1;

    LogCapture log;
    EXPECT_FALSE(CanStartLoggingImpl(false));
    EXPECT_TRUE(log.Taken().empty());
    EXPECT_FALSE(CanStartLoggingImpl(true));
    EXPECT_TRUE(log.Has("CanStartLoggingImpl: Initialize() is not succeeded.\n"));
}

TEST_F(UploadLifecycle, UserIdAfterInitializeOnlyWhileALoginNamesTheUser) {
    ASSERT_TRUE(Initialize());
    NorvoAccount::AccountState& account = NorvoAccount::GetAccountState();
    struct Case {
        int32_t loginStatus;
        bool prepared;
        bool accepted;
    } cases[] = {
        {0, false, false}, {1, false, true}, {2, false, true},  {5, false, true},
        {6, false, false}, {7, false, false}, {0, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        LogCapture log;
        account.LoginStatus = c.loginStatus;
        account.LoginPrepared = c.prepared;
        char id[] = "0a1b2c3d-4e5f-6789-abcd-ef012345670_";
        id[35] = static_cast<char>('0' + n++);
        SetUserID(id);
        EXPECT_EQ(Values().CopyUserId() == id, c.accepted);
        EXPECT_EQ(log.Has("SetUserID: Cannot call after Initialize() and DRUX Account login sequence.\n"), !c.accepted);
    }
    account.LoginStatus = 0;
    account.LoginPrepared = false;
}

// A callback on any of the library's workers may call the shutdown; it would
// join that very thread and close the session under the worker's request, so
// it is refused by the thread's name and everything stays in place.
TEST_F(UploadLifecycle, ShutdownIsRefusedOnEveryLibraryThread) {
    NorvoCore::SetHostThreadFunctions(RealCreate, RealJoin, RealDelete);
    ASSERT_TRUE(Initialize());
    for (const char* name : {"SendQueueThread", "DALinkThread", "DALoginThread", "DALogoutThread", "RewardFetchTh",
                             "RewardSubmitTh", "ExtLinkCheckTh"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        NorvoCore::ZThread worker(name);
        ASSERT_TRUE(worker.Create([](void*) { ShutdownLogging(); }, nullptr));
        ASSERT_EQ(worker.Join(), 0);
        EXPECT_EQ(log.Count("ShutdownLogging: Cannot call on " + std::string(name) + ".\n"), 1u);
        EXPECT_TRUE(UploadInitialized.load());
        EXPECT_TRUE(*GetWinHttpSession());
        EXPECT_NE(GetMessageData().sessionLock, nullptr);
    }
    // The game's own thread still shuts down.
    ShutdownLogging();
    EXPECT_FALSE(UploadInitialized.load());
}

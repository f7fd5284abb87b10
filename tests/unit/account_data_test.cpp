// Account client state: cached strings, the account-ID reader, and the queue
// of host callbacks drained outside the lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/account_data.h"
#include "account/account_work.h"
#include "account/credentials.h"
#include "account/login.h"
#include "core/global_values.h"
#include "account/logout.h"
#include "include/norvo_account.h"
#include "services/vessa.h"
#include "tests/unit/log_capture.h"
#include "upload/message_builder.h"
#include "upload/upload_state.h"

using namespace NorvoAccount;

namespace {

class AccountDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        DruxAccountData& data = GetAccountData();
        data.lock.reset(new NorvoCore::ZMutex);
        Reset();
    }
    void TearDown() override {
        Reset();
        GetAccountData().lock.reset();
    }
    static void Reset() {
        DruxAccountData& data = GetAccountData();
        data.accountId.Clear();
        data.crmId.Clear();
        data.callbacks.clear();
        AccountState& s = GetAccountState();
        s.DruxAccountStatus = 0;
        s.LoginStatus = 0;
        s.PasswordLoginStatus = 0;
        s.AutoLoginStatus = 0;
        s.LogoutStatus = 0;
        s.LoginStatusCallback = nullptr;
        s.PasswordLoginStatusCallback = nullptr;
        s.AutoLoginStatusCallback = nullptr;
        s.LogoutStatusCallback = nullptr;
        s.CallbackDrainActive = false;
    }
    LogCapture log;
};

}  // namespace

TEST_F(AccountDataTest, CacheHandsOutOnlyWhatFitsWithItsNul) {
    CachedString<40> cache;
    cache.Set(std::string(39, 'a'));
    const char* text = GetCacheInLock(cache);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(39, 'a'));
    EXPECT_EQ(text, cache.buffer);

    cache.Set(std::string(40, 'b'));
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(GetCacheInLock(cache), nullptr);
        EXPECT_TRUE(cache.dirty);
    }
    EXPECT_EQ(log.Count("ERROR: GetCacheInLock: String is too long. (length = 40)\n"), 2u);
    EXPECT_EQ(cache.value, std::string(40, 'b')) << "the value itself stays";

    log.Clear();
    CachedString<32> empty;
    EXPECT_EQ(GetCacheInLock(empty), nullptr);
    EXPECT_TRUE(log.Taken().empty());
}

TEST_F(AccountDataTest, CacheCopiesOnlyAfterAChange) {
    CachedString<32> cache;
    cache.Set("ABCD-1234");
    ASSERT_NE(GetCacheInLock(cache), nullptr);
    // A second read must not copy again: a mark left in the buffer survives it.
    cache.buffer[0] = 'Z';
    EXPECT_STREQ(GetCacheInLock(cache), "ZBCD-1234");
    cache.Set("WXYZ");
    EXPECT_STREQ(GetCacheInLock(cache), "WXYZ");
    EXPECT_EQ(cache.buffer[5], '\0') << "the old tail is zeroed";

    cache.Empty();
    EXPECT_EQ(GetCacheInLock(cache), nullptr);
    EXPECT_STREQ(cache.buffer, "WXYZ") << "Empty leaves the buffer";

    cache.Set("again");
    ASSERT_NE(GetCacheInLock(cache), nullptr);
    cache.Clear();
    EXPECT_FALSE(cache.dirty);
    EXPECT_TRUE(cache.value.empty());
    for (char c : cache.buffer) EXPECT_EQ(c, '\0');
    EXPECT_EQ(GetCacheInLock(cache), nullptr);
}

TEST_F(AccountDataTest, MoveFromWipesTheSource) {
    CachedString<1536> cache;
    std::string token(300, 't');
    cache.MoveFrom(token);
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(cache.value, std::string(300, 't'));
    EXPECT_TRUE(cache.dirty);

    std::string secret = "s3cr3t-value-long-enough-for-the-heap";
    const char* bytes = secret.data();
    const size_t capacity = secret.capacity();
    SecureClear(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), bytes) << "wiped in place";
    for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(bytes[i], '\0') << i;
}

TEST_F(AccountDataTest, TheThousandCharacterCachesTakeTheGivenLock) {
    DruxAccountData& data = GetAccountData();
    data.linkUri.Set("https://link.example/abc");
    EXPECT_STREQ(GetCacheInLock(data.linkUri, data.lock.get()), "https://link.example/abc");
    data.linkUri.Clear();
}

TEST_F(AccountDataTest, AccountIdPrefersTheAccountIdThenTheCrmIdWhileLinked) {
    DruxAccountData& data = GetAccountData();
    AccountState& s = GetAccountState();
    struct Case {
        const char* accountId;
        const char* crmId;
        DruxAccountStatus status;
        const char* expected;
    } cases[] = {
        {"ACC-1", "CRM-1", DruxAccountStatus::NotLinked, "ACC-1"},
        {"ACC-1", "CRM-1", DruxAccountStatus::Linked, "ACC-1"},
        {"", "CRM-1", DruxAccountStatus::Linked, "CRM-1"},
        {"", "CRM-1", DruxAccountStatus::NotLinked, nullptr},
        {"", "CRM-1", DruxAccountStatus::Checking, nullptr},
        {"", "", DruxAccountStatus::Linked, nullptr},
    };
    for (const Case& c : cases) {
        data.accountId.Set(c.accountId);
        data.crmId.Set(c.crmId);
        s.DruxAccountStatus = static_cast<int32_t>(c.status);
        const char* got = GetDruxAccountID();
        const std::string label = std::string(c.accountId) + "/" + c.crmId + "/" +
                                  std::to_string(static_cast<int>(c.status));
        if (c.expected) {
            ASSERT_NE(got, nullptr) << label;
            EXPECT_STREQ(got, c.expected) << label;
        } else {
            EXPECT_EQ(got, nullptr) << label;
        }
        EXPECT_EQ(CopyDruxAccountID(), c.expected ? c.expected : "") << label;
    }

    // Without the account lock the client is not initialized.
    data.accountId.Set("ACC-2");
    std::unique_ptr<NorvoCore::ZMutex> saved = std::move(data.lock);
    EXPECT_EQ(GetDruxAccountID(), nullptr);
    EXPECT_EQ(CopyDruxAccountID(), "");
    data.lock = std::move(saved);
}

TEST_F(AccountDataTest, CopyOfTheAccountIdSurvivesALaterChange) {
    DruxAccountData& data = GetAccountData();
    data.accountId.Set("ACC-OLD");
    const std::string copy = CopyDruxAccountID();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        data.accountId.Clear();
        data.accountId.Set("ACC-NEW-LONGER");
    }
    EXPECT_EQ(copy, "ACC-OLD");
    EXPECT_STREQ(GetDruxAccountID(), "ACC-NEW-LONGER");
}

// The host copies the text it was given on its own thread, without a lock:
// after a change, nothing but the host's next read of that cache may rewrite
// it. Each reader below runs on a worker (message building, the services, the
// login and logout threads) or is a check made for the host; every one sees
// the new value, and every text the host holds stays as it was.
TEST_F(AccountDataTest, OnlyTheHostsOwnReadRewritesTheTextItHolds) {
    DruxAccountData& data = GetAccountData();
    AccountState& s = GetAccountState();
    struct Case {
        const char* name;
        bool viaAccountId;  // the ID comes from the account ID, else from the CRM ID while linked
        std::function<void()> read;
    } cases[] = {
        {"account ID copy", true, [] { EXPECT_EQ(CopyDruxAccountID(), "ID-NEW-LONGER"); }},
        {"CRM ID copy", false, [] { EXPECT_EQ(CopyDruxAccountID(), "ID-NEW-LONGER"); }},
        {"message building", false,
         [] {
             NorvoUpload::MsgPack message;
             NorvoUpload::MakeMessage(message, "probe", NorvoUpload::ParameterMap(), NorvoUpload::ParameterMap(), 1);
             EXPECT_EQ(message["account"].AsString(), "ID-NEW-LONGER");
         }},
        {"service worker", false, [] { EXPECT_EQ(Vessa::CrmIdForServiceWorker("Probe"), "ID-NEW-LONGER"); }},
        // Reads the ID before it looks at anything else.
        {"service token", false, [] { Vessa::MakeJWT("key", nullptr, 1); }},
        {"auto-login check", false,
         [] {
             GetAccountState().LoginStatus = static_cast<int32_t>(LoginStatus::AuthWait);
             EXPECT_TRUE(CanStartLoginSubSeqInLock(LoginSubSeqKind::Auto, true));
             GetAccountState().LoginStatus = 0;
         }},
        {"logout check", false,
         [] {
             DruxAccountData& d = GetAccountData();
             d.clientId = "client";
             d.clientSecret = "secret";
             const bool initialized = NorvoUpload::UploadInitialized.exchange(true);
             int level = 0;
             EXPECT_EQ(LogoutStartRefusal(level), nullptr);
             NorvoUpload::UploadInitialized = initialized;
             d.clientId.clear();
             d.clientSecret.clear();
         }},
        {"reset during the login's link check", true,
         [] {
             GetAccountState().LoginStatus = static_cast<int32_t>(LoginStatus::LinkChecking);
             EXPECT_FALSE(ResetDruxAccountID());
             GetAccountState().LoginStatus = 0;
         }},
        {"saving the credentials", false,
         [] {
             std::string& title = NorvoLog::GetGlobalValues()->project;
             const std::string saved = title;
             title = "CacheTest-" + std::to_string(GetCurrentProcessId());
             EXPECT_TRUE(SaveLoginCredentials());
             DeleteSavedLoginCredentialsImpl();
             title = saved;
         }},
    };
    for (const Case& c : cases) {
        Reset();
        data.refreshToken.Clear();
        data.tokenClientId.Clear();
        CachedString<40>& id = c.viaAccountId ? data.accountId : data.crmId;
        s.DruxAccountStatus = static_cast<int32_t>(DruxAccountStatus::Linked);
        id.Set("ID-OLD");
        data.refreshToken.Set("token-old");
        data.tokenClientId.Set("client-old");
        const char* heldId = Norvo_GetDruxAccountID();
        const char* heldToken = Norvo_GetLoginRefreshToken();
        const char* heldClient = Norvo_GetLoginTokenClientID();
        ASSERT_NE(heldId, nullptr) << c.name;
        ASSERT_NE(heldToken, nullptr) << c.name;
        ASSERT_NE(heldClient, nullptr) << c.name;
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            id.Set("ID-NEW-LONGER");
            data.refreshToken.Set("token-new-longer");
            data.tokenClientId.Set("client-new-longer");
        }
        c.read();
        EXPECT_STREQ(heldId, "ID-OLD") << c.name;
        EXPECT_STREQ(heldToken, "token-old") << c.name;
        EXPECT_STREQ(heldClient, "client-old") << c.name;
        // The host's next read takes the change, in the same buffer.
        EXPECT_EQ(Norvo_GetDruxAccountID(), heldId) << c.name;
        EXPECT_STREQ(heldId, "ID-NEW-LONGER") << c.name;
        EXPECT_EQ(Norvo_GetLoginRefreshToken(), heldToken) << c.name;
        EXPECT_STREQ(heldToken, "token-new-longer") << c.name;
        EXPECT_EQ(Norvo_GetLoginTokenClientID(), heldClient) << c.name;
        EXPECT_STREQ(heldClient, "client-new-longer") << c.name;
    }
    data.refreshToken.Clear();
    data.tokenClientId.Clear();
}

// A worker refuses what the host's read would refuse, with the same line, and
// leaves the buffer and the pending change alone.
TEST_F(AccountDataTest, AWorkersCopyRefusesWhatTheHostsReadRefuses) {
    CachedString<8> cache;
    std::string copy = "stale";
    EXPECT_FALSE(CopyCacheInLock(cache, copy));
    EXPECT_TRUE(copy.empty());
    cache.Set("1234567");
    ASSERT_STREQ(GetCacheInLock(cache), "1234567");
    cache.Set("12345678");
    EXPECT_FALSE(CopyCacheInLock(cache, copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(CacheReadableInLock(cache));
    EXPECT_EQ(log.Count("ERROR: GetCacheInLock: String is too long. (length = 8)\n"), 2u);
    EXPECT_STREQ(cache.buffer, "1234567");
    EXPECT_TRUE(cache.dirty);
    cache.Set("abc");
    EXPECT_TRUE(CopyCacheInLock(cache, copy));
    EXPECT_EQ(copy, "abc");
    EXPECT_STREQ(cache.buffer, "1234567");
    EXPECT_TRUE(cache.dirty);
}

namespace {
std::mutex gSeenLock;
std::vector<std::string> gSeen;
void Seen(const std::string& what) {
    std::lock_guard<std::mutex> guard(gSeenLock);
    gSeen.push_back(what);
}
std::vector<std::string> TakeSeen() {
    std::lock_guard<std::mutex> guard(gSeenLock);
    std::vector<std::string> out;
    out.swap(gSeen);
    return out;
}

void RecordLogin(int32_t v) { Seen("login " + std::to_string(v)); }

// Publishes a password status from inside the login callback.
void RecordLoginAndPublish(int32_t v) {
    Seen("enter login " + std::to_string(v));
    PublishStatus(PublishedStatus::PasswordLogin, v + 10);
    Seen("leave login " + std::to_string(v));
}
void RecordPasswordNested(int32_t v) { Seen("password " + std::to_string(v)); }

// Blocks the first callback until the test lets it go.
std::mutex gGateLock;
std::condition_variable gGateCv;
bool gGateOpen = false;
std::atomic<bool> gInFirstCallback{false};
std::atomic<DWORD> gLoginThread{0}, gLogoutThread{0};
void BlockingLogin(int32_t v) {
    gLoginThread = GetCurrentThreadId();
    Seen("login " + std::to_string(v));
    gInFirstCallback = true;
    std::unique_lock<std::mutex> lock(gGateLock);
    gGateCv.wait(lock, [] { return gGateOpen; });
}
void RecordLogout(int32_t v) {
    gLogoutThread = GetCurrentThreadId();
    Seen("logout " + std::to_string(v));
}

// Proves from another thread that nobody holds the account lock right now.
std::atomic<bool> gLockWasFree{false};
void ProbeLock(int32_t) {
    auto probe = std::async(std::launch::async, [] {
        NorvoCore::ZMutex::ScopedLock guard(GetAccountData().lock.get());
    });
    gLockWasFree = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}
}  // namespace

TEST_F(AccountDataTest, PublishingQueuesOnlyChangesAndRunsCallbacksOutsideTheLock) {
    AccountState& s = GetAccountState();
    s.LoginStatusCallback = &RecordLogin;
    EXPECT_TRUE(PublishStatus(PublishedStatus::Login, 1));
    EXPECT_FALSE(PublishStatus(PublishedStatus::Login, 1)) << "same value: nothing published";
    ResetStatusInLock(PublishedStatus::Login, 0);
    EXPECT_EQ(s.LoginStatus.load(), 0);
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"login 1"}));

    s.LoginStatusCallback = nullptr;
    EXPECT_TRUE(PublishStatus(PublishedStatus::Login, 2)) << "stored even without a callback";
    EXPECT_EQ(s.LoginStatus.load(), 2);
    EXPECT_TRUE(TakeSeen().empty());

    s.AutoLoginStatusCallback = &ProbeLock;
    gLockWasFree = false;
    PublishStatus(PublishedStatus::AutoLogin, 1);
    EXPECT_TRUE(gLockWasFree.load());
    EXPECT_FALSE(s.CallbackDrainActive.load());
}

TEST_F(AccountDataTest, ACallbackThatPublishesHasItsClosureRunAfterItReturns) {
    AccountState& s = GetAccountState();
    s.LoginStatusCallback = &RecordLoginAndPublish;
    s.PasswordLoginStatusCallback = &RecordPasswordNested;
    PublishStatus(PublishedStatus::Login, 1);
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"enter login 1", "leave login 1", "password 11"}));
    EXPECT_EQ(s.PasswordLoginStatus.load(), 11);
}

TEST_F(AccountDataTest, AThrowingCallbackIsLoggedOnceAndTheQueueGoesOn) {
    DruxAccountData& data = GetAccountData();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        PushLoginCallback([] { Seen("first"); });
        PushLoginCallback([] { throw std::runtime_error("host failure"); });
        PushLoginCallback(std::function<void()>());
        PushLoginCallback([] { Seen("third"); });
    }
    CallLoginCallbacksOutsideLock();
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(log.Count("ERROR: CallLoginCallbacksOutsideLock: Exception occurred in callback.\n"), 1u);
    EXPECT_TRUE(data.callbacks.empty());
    EXPECT_FALSE(GetAccountState().CallbackDrainActive.load());
}

TEST_F(AccountDataTest, TwoPublishersAtOnceShareOneDrainerInOrder) {
    AccountState& s = GetAccountState();
    s.LoginStatusCallback = &BlockingLogin;
    s.LogoutStatusCallback = &RecordLogout;
    gGateOpen = false;
    gInFirstCallback = false;

    std::thread first([] { PublishStatus(PublishedStatus::Login, 1); });
    while (!gInFirstCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The second publisher finds a drainer at work and leaves its closure to it.
    std::thread second([] { PublishStatus(PublishedStatus::Logout, 2); });
    second.join();
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"login 1"})) << "nothing ran on the second thread";
    EXPECT_EQ(s.LogoutStatus.load(), 2);

    {
        std::lock_guard<std::mutex> lock(gGateLock);
        gGateOpen = true;
    }
    gGateCv.notify_all();
    first.join();
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"logout 2"}));
    EXPECT_EQ(gLoginThread.load(), gLogoutThread.load()) << "the first publisher drained both";
    EXPECT_FALSE(s.CallbackDrainActive.load());
}

TEST_F(AccountDataTest, ManyPublishersLoseNoCallback) {
    AccountState& s = GetAccountState();
    static std::atomic<int> calls{0};
    calls = 0;
    s.LoginStatusCallback = [](int32_t) { calls++; };
    s.LogoutStatusCallback = [](int32_t) { calls++; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                PublishStatus(t == 0 ? PublishedStatus::Login : PublishedStatus::Logout, (i % 2) + 1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1000);
    EXPECT_TRUE(GetAccountData().callbacks.empty());
}

TEST_F(AccountDataTest, StateQueries) {
    DruxAccountData& data = GetAccountData();
    AccountState& s = GetAccountState();
    data.clientId = "id";
    data.clientSecret = "";
    EXPECT_FALSE(IsDruxAccountClientParamAvailable());
    data.clientSecret = "secret";
    EXPECT_TRUE(IsDruxAccountClientParamAvailable());
    data.clientId.clear();
    data.clientSecret.clear();

    EXPECT_FALSE(IsAuthDruxAccountRunning());
    data.linkThread.reset(new NorvoCore::ZThread("DALinkThread"));
    EXPECT_TRUE(IsAuthDruxAccountRunning());
    data.linkThread.reset();

    for (int32_t v = 0; v <= 17; ++v) {
        s.LoginStatus = v;
        EXPECT_EQ(IsLoginSequencePending(), v >= 1 && v <= 6) << v;
    }
    data.loginThread.reset(new NorvoCore::ZThread("DALoginThread"));
    s.LoginStatus = 6;
    EXPECT_TRUE(IsLoginSequencePending());
    data.loginThread.reset();
    s.LoginStatus = 0;
}

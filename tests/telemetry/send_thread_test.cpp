// SendLog and "SendQueueThread" against the configured mock servers: order,
// pacing and content of what is sent, renewals after 401, the recovery wait
// mode and stopping.
#include <windows.h>
#include <netlistmgr.h>

#include <algorithm>

#include "account/account_data.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/host_threads.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "mock_client.h"
#include "telemetry_support.h"
#include "upload/access_token.h"
#include "upload/message_builder.h"
#include "upload/lifecycle.h"
#include "upload/message_data.h"
#include "upload/send_log.h"
#include "upload/send_queue_thread.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

using namespace telemetry_test;
using namespace NorvoUpload;

namespace {

std::string EventOf(const picojson::value& kept) {
    const picojson::value& m = kept.get("message");
    return m.is<picojson::object>() && m.get("event_name").is<std::string>() ? m.get("event_name").get<std::string>()
                                                                              : "<none>";
}

// An event parameter of a kept message: the value inside its tagged form ({"string": ...}).
picojson::value EventParam(const picojson::value& kept, const char* key) {
    const picojson::value& p = kept.get("message").get("event_params").get(key);
    if (p.is<picojson::object>() && !p.get<picojson::object>().empty()) return p.get<picojson::object>().begin()->second;
    return picojson::value();
}

std::vector<std::string> Events(const picojson::array& kept) {
    std::vector<std::string> names;
    for (const picojson::value& k : kept) names.push_back(EventOf(k));
    return names;
}

// The log posts the mock's journal holds, oldest first.
std::vector<mock::Entry> Posts() { return mock::Mock::Get().Journal(TelemetryTest::kLogPath); }

std::string Md5OfFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "open failed";
    std::vector<uint8_t> bytes(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    NorvoCore::System::WindowsBCryptHash md5(L"MD5", false);
    md5.Start(nullptr, 0);
    md5.AddData(bytes.data(), got);
    std::vector<uint8_t> digest = md5.Finish();
    std::string hex;
    char b[3];
    for (uint8_t d : digest) {
        snprintf(b, sizeof b, "%02x", d);
        hex += b;
    }
    return hex;
}

class SendThread : public TelemetryTest {
protected:
    void SetUp() override {
        TelemetryTest::SetUp();
        mock::Mock::Get().Reset("/cfg/token/");
        mock::Mock::Get().Reset("/cfg/log/");
    }
    // Starts the thread the way StartLogging does.
    void Start() { ASSERT_TRUE(StartSendQueueThread()) << Lines::Dump(); }
};

TEST_F(SendThread, SendsLoginHeartbeatThenTheGameMessagesPacedAndUnchanged) {
    SendQueueDelay = 300;
    const uint32_t sentBefore = SentMessagesNum.load();
    HMODULE target = LoadLibraryA(NorvoConfig::Get(NorvoConfig::Id::hashed_module_name).c_str());
    ASSERT_NE(target, nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(target, path, MAX_PATH);
    Start();
    std::vector<MsgPack> pushed;
    for (int i = 0; i < 4; ++i) pushed.push_back(Push(("game_event_" + std::to_string(i)).c_str(), i));
    picojson::array kept = WaitMessages(kLogPath, 6, 15000);
    ASSERT_EQ(kept.size(), 6u) << Lines::Dump();
    const std::vector<std::string> want = {"login", "heartbeat", "game_event_0", "game_event_1", "game_event_2",
                                           "game_event_3"};
    EXPECT_EQ(Events(kept), want);
    EXPECT_EQ(EventParam(kept[0], "app_hash").to_str(), Md5OfFile(path));
    EXPECT_EQ(NorvoLog::GetGlobalValues()->app_hash, Md5OfFile(path));

    std::vector<mock::Entry> posts = Posts();
    ASSERT_EQ(posts.size(), 6u);
    for (size_t i = 0; i < pushed.size(); ++i) {
        // Byte for byte what was pushed, in the envelope.
        EXPECT_EQ(posts[2 + i].body, MakeSendLogBody(pushed[i])) << i;
    }
    // Each send starts (and logs its start) at least the send delay after the last.
    const auto starts = Lines::Times("SendLog: Start sending \"");
    ASSERT_EQ(starts.size(), 6u);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(295)) << "sends " << i - 1 << " and " << i;
    }
    // The mock keeps a message before its answer reaches the thread, which
    // counts it only then.
    for (int i = 0; i < 500 && SentMessagesNum.load() - sentBefore < 6u; ++i) Sleep(10);
    EXPECT_EQ(SentMessagesNum.load() - sentBefore, 6u);
    StopSendQueueThread();
    EXPECT_TRUE(Lines::Has("SendQueueThread: Exit thread.\n"));
    FreeLibrary(target);
}

// The send thread builds its login and heartbeat messages with the account ID
// of the moment; the text the game was handed stays as it was until the game
// reads the ID again (the game may be copying it on its own thread).
TEST_F(SendThread, BuildingMessagesLeavesTheAccountIdTheGameHoldsUntilItReadsAgain) {
    using namespace NorvoAccount;
    DruxAccountData& account = GetAccountData();
    const bool ownLock = !account.lock;
    if (ownLock) account.lock.reset(new NorvoCore::ZMutex);
    std::atomic<int32_t>& status = GetAccountState().DruxAccountStatus;
    const int32_t statusBefore = status.exchange(static_cast<int32_t>(DruxAccountStatus::Linked));
    ScopeExit restore([&] {
        StopSendQueueThread();
        account.crmId.Clear();
        status = statusBefore;
        if (ownLock) account.lock.reset();
    });
    account.accountId.Clear();
    account.crmId.Set("CRM-OLD");
    const char* held = Norvo_GetDruxAccountID();
    ASSERT_STREQ(held, "CRM-OLD");
    {
        NorvoCore::ZMutex::ScopedLock guard(account.lock.get());
        account.crmId.Set("CRM-NEW-LONGER");
    }
    Start();
    picojson::array kept = WaitMessages(kLogPath, 2, 15000);
    ASSERT_EQ(kept.size(), 2u) << Lines::Dump();
    EXPECT_EQ(Events(kept), (std::vector<std::string>{"login", "heartbeat"}));
    for (const picojson::value& k : kept) EXPECT_EQ(k.get("message").get("account").to_str(), "CRM-NEW-LONGER");
    EXPECT_STREQ(held, "CRM-OLD");
    StopSendQueueThread();
    EXPECT_STREQ(held, "CRM-OLD");
    EXPECT_EQ(Norvo_GetDruxAccountID(), held);
    EXPECT_STREQ(held, "CRM-NEW-LONGER");
}

TEST_F(SendThread, ShutdownDuringTheFirstTokenRequestWhileALargeModuleIsHashed) {
    // A copy of the hashed module with 128 MiB appended (the loader ignores
    // data past the sections): the hash is still reading when the stop lands.
    HMODULE original = LoadLibraryA(NorvoConfig::Get(NorvoConfig::Id::hashed_module_name).c_str());
    ASSERT_NE(original, nullptr);
    wchar_t source[MAX_PATH];
    GetModuleFileNameW(original, source, MAX_PATH);
    FreeLibrary(original);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"norvo-large-hash-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::string name = NorvoConfig::Get(NorvoConfig::Id::hashed_module_name);
    const std::wstring copy = dir + L"\\" + std::wstring(name.begin(), name.end());
    ASSERT_TRUE(CopyFileW(source, copy.c_str(), FALSE));
    HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFilePointer(file, 0, nullptr, FILE_END);
    std::vector<char> chunk(1 << 20, 'x');
    DWORD written = 0;
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
    CloseHandle(file);
    HMODULE target = LoadLibraryW(copy.c_str());
    ASSERT_NE(target, nullptr);

    NorvoLog::GetGlobalValues()->app_hash.clear();
    QueueForms(kTokenPath, R"([{"token":{"access_token":"tok-slow-1"},"delay_ms":3000}])");
    secrets.push_back("tok-slow-1");
    Start();
    Sleep(10);
    EXPECT_TRUE(NorvoLog::GetGlobalValues()->app_hash.empty()) << "the hash ended before the stop";
    const auto stopStart = std::chrono::steady_clock::now();
    StopSendQueueThread();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(4000));
    EXPECT_TRUE(Lines::Has("SendQueueThread: ")) << Lines::Dump();
    // The process goes on: a fresh run hashes the whole file and sends.
    MockCall(true, "/telemetry/reset", "{}");
    Lines::Clear();
    Start();
    picojson::array kept = WaitMessages(kLogPath, 1, 20000);
    ASSERT_GE(kept.size(), 1u) << Lines::Dump();
    EXPECT_EQ(NorvoLog::GetGlobalValues()->app_hash, Md5OfFile(copy));
    StopSendQueueThread();
    FreeLibrary(target);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST_F(SendThread, Unauthorized401ThenSuccessPostsTwiceAfterOneForcedTokenRequest) {
    https::Https request;
    bool aborted = false, ng = false;
    MsgPack message;
    MakeMessage(message, "renewed", ParameterMap(), ParameterMap(), 0);
    ASSERT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    const uint32_t sent = SentMessagesNum.load(), postNg = PostNgCount.load(), postError = PostErrorCount.load();
    QueueForms(kLogPath, R"([{"status":401,"body":"{}"}])");
    EXPECT_TRUE(SendLog(request, message, &aborted, &ng)) << Lines::Dump();
    EXPECT_FALSE(aborted);
    EXPECT_FALSE(ng);
    std::vector<mock::Entry> posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, posts[1].body);
    EXPECT_NE(posts[0].HeaderValue("Authorization"), posts[1].HeaderValue("Authorization"));
    EXPECT_EQ(Verdicts(kTokenPath), 2u);  // the first token and one forced renewal
    EXPECT_EQ(SentMessagesNum.load(), sent + 1);
    EXPECT_EQ(PostNgCount.load(), postNg);
    EXPECT_EQ(PostErrorCount.load(), postError);
    EXPECT_TRUE(Lines::Has("SendLog: HTTP status code is 401. Maybe AccessToken is expired. Retry to get AccessToken.\n"));
}

// The token answer and the token request's proof pass through the client's
// buffers; once the next request has started, nothing of them may be left
// there, past the current end of a buffer included.
TEST_F(SendThread, AfterATokenAndAPostTheClientKeepsNoSecret) {
    https::Https request;
    bool aborted = false, ng = false;
    ASSERT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    MsgPack message;
    MakeMessage(message, "scanned", ParameterMap(), ParameterMap(), 0);
    ASSERT_TRUE(SendLog(request, message, &aborted, &ng)) << Lines::Dump();
    picojson::object s = State(kTokenPath);
    ASSERT_TRUE(s["issued"].is<picojson::array>());
    std::vector<std::string> secrets = {"$2b$", "Bearer", GetMessageData().accessToken};
    for (const picojson::value& t : s["issued"].get<picojson::array>()) secrets.push_back(t.to_str());
    ASSERT_GE(secrets.size(), 4u);
    for (const std::string& secret : secrets) EXPECT_FALSE(request.KeptBuffersHold(secret)) << secret;
    // The seam does find what is there: the post's answer.
    EXPECT_TRUE(request.KeptBuffersHold("{}"));
}

struct PostCase {
    const char* name;
    const char* form;
    bool accepted;
    bool ng;
    const char* line;
};

const PostCase kPostCases[] = {
    {"EmptyObject", R"({"raw":"{}"})", true, false, "SendLog: \"probe\" message sent successfully.\n"},
    {"ErrorNull", R"({"raw":"{\"error\":null}"})", false, true, "WARNING: SendLog: Increment Post NG count => "},
    {"ErrorMessage", R"({"raw":"{\"error\":{\"message\":\"quota\"}}"})", false, true,
     "WARNING: SendLog: Response of \"probe\" message has error : quota\n"},
    {"NumberBeyondDouble", R"({"raw":"{\"n\":1e999}"})", false, true,
     "WARNING: SendLog: Response of \"probe\" message is not valid JSON : {\"n\":1e999}\n"},
    {"Html", R"({"raw":"<html>oops</html>"})", false, true,
     "WARNING: SendLog: Response of \"probe\" message is not valid JSON : <html>oops</html>\n"},
    {"Twice401", R"({"status":401,"body":"{}"},{"status":401,"body":"{}"})", false, true,
     "WARNING: SendLog: HTTP status code is 401. Cannot send \"probe\" message.\n"},
    {"Status500", R"({"status":500,"body":"{}"})", false, true,
     "WARNING: SendLog: HTTP status code is 500. Cannot send \"probe\" message.\n"},
    {"Dropped", R"({"drop":"before_answer"})", false, false,
     "WARNING: SendLog: HTTPS request is failed. Cannot send \"probe\" message.\n"},
};

class PostAnswers : public TelemetryTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostAnswers, AreClassifiedAndCounted) {
    const PostCase c = GetParam();
    mock::Mock::Get().Reset("/cfg/token/");
    mock::Mock::Get().Reset("/cfg/log/");
    https::Https request;
    bool aborted = false, ng = false;
    ASSERT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    MsgPack message;
    MakeMessage(message, "probe", ParameterMap(), ParameterMap(), 0);
    const uint32_t sent = SentMessagesNum.load(), postNg = PostNgCount.load(), postError = PostErrorCount.load();
    QueueForms(kLogPath, std::string("[") + c.form + "]");
    EXPECT_EQ(SendLog(request, message, &aborted, &ng), c.accepted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(ng, c.ng);
    EXPECT_TRUE(Lines::Has(c.line)) << Lines::Dump();
    EXPECT_EQ(SentMessagesNum.load(), sent + (c.accepted ? 1 : 0));
    EXPECT_EQ(PostNgCount.load(), postNg + (!c.accepted && c.ng ? 1 : 0));
    EXPECT_EQ(PostErrorCount.load(), postError + (!c.accepted && !c.ng ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Forms, PostAnswers, ::testing::ValuesIn(kPostCases),
                         [](const ::testing::TestParamInfo<PostCase>& info) { return info.param.name; });

TEST_F(SendThread, WithoutInfoLinesNoEventNameIsLookedUp) {
    NorvoLog::SetThreshold(2);
    https::Https request;
    bool aborted = false, ng = false;
    ASSERT_NE(getAccessToken(request, true, &aborted, &ng, nullptr), nullptr);
    MsgPack message;
    MakeMessage(message, "quiet", ParameterMap(), ParameterMap(), 0);
    QueueForms(kLogPath, R"([{"drop":"before_answer"}])");
    EXPECT_FALSE(SendLog(request, message, &aborted, &ng));
    EXPECT_TRUE(Lines::Has("WARNING: SendLog: HTTPS request is failed. Cannot send message.\n")) << Lines::Dump();
    EXPECT_FALSE(Lines::Has("quiet"));
}

TEST_F(SendThread, ThreeDroppedPostsEnterRecoveryThenAFreshHeartbeatGoesFirstAndNothingIsLost) {
    SendQueueDelay = 50;
    ManualHeartbeatMode = true;  // no periodic heartbeat in the way
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();  // "login"
    QueueForms(kLogPath, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])");
    MsgPack first = Push("kept_0", 0);
    MsgPack second = Push("kept_1", 1);
    picojson::array kept = WaitMessages(kLogPath, 7, 15000);
    ManualHeartbeatMode = false;
    ASSERT_GE(kept.size(), 7u) << Lines::Dump();
    const std::vector<std::string> want = {"login", "kept_0", "kept_0", "kept_0", "heartbeat", "kept_0", "kept_1"};
    EXPECT_EQ(Events(kept), want);
    EXPECT_TRUE(Lines::Has("WARNING: SendQueueThread: Sending failed 3 times.\n"));
    EXPECT_TRUE(Lines::Has("WARNING: SendQueueThread: Enter recovery wait mode by network error. (main loop)\n"));
    EXPECT_TRUE(Lines::Has("SendQueueThread: Leave recovery wait mode. (main loop)\n"));
    EXPECT_EQ(EventParam(kept[4], "disconnected").to_str(), "1");
    std::vector<mock::Entry> posts = Posts();
    EXPECT_EQ(posts[5].body, MakeSendLogBody(first));
    EXPECT_EQ(posts[6].body, MakeSendLogBody(second));
    EXPECT_FALSE(RecoveryWaitMode.load());
}

TEST_F(SendThread, RefusedPostEntersRecoveryWithTheNgSpan) {
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    RecoveryWaitModeSpanNg = 2;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    QueueForms(kLogPath, R"([{"status":503,"body":"busy"}])");
    const uint32_t recoveries = RecoveryWaitModeCount.load();
    Push("after_ng", 0);
    ASSERT_TRUE(Lines::WaitFor("Enter recovery wait mode by NG response. (main loop)", 5000)) << Lines::Dump();
    const auto entered = std::chrono::steady_clock::now();
    picojson::array kept = WaitMessages(kLogPath, 4, 10000);
    const auto left = std::chrono::steady_clock::now();
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 4u) << Lines::Dump();
    const std::vector<std::string> want = {"login", "after_ng", "heartbeat", "after_ng"};
    EXPECT_EQ(Events(kept), want);
    EXPECT_EQ(Lines::Count("WARNING: SendQueueThread: AccessToken server is out of service.\n"), 1u);
    EXPECT_EQ(RecoveryWaitModeCount.load(), recoveries + 1);
    EXPECT_GE(left - entered, std::chrono::milliseconds(1800));
    // The NG span is waited out without asking the network.
    EXPECT_FALSE(Lines::Has("IsConnected"));
}

TEST_F(SendThread, StopDuringARecoverySliceIsSeenAtOnce) {
    GetUploadTiming().recoverySliceMs = 10000;
    RecoveryWaitModeSpanNetwork = 60;
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    QueueForms(kLogPath, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])");
    Push("never_sent", 0);
    ASSERT_TRUE(Lines::WaitFor("PerformRecoveryWaitMode: Wait 10000 msec.\n", 10000)) << Lines::Dump();
    const auto start = std::chrono::steady_clock::now();
    StopSendQueueThread();
    ManualHeartbeatMode = false;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Lines::Has("SendQueueThread: Remove 1 sending messages.\n")) << Lines::Dump();
    EXPECT_TRUE(Lines::Has("SendQueueThread: Exit thread.\n"));
}

TEST_F(SendThread, StopDuringAStalledPostEndsWithinTheClosingWait) {
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    QueueForms(kLogPath, R"([{"raw":"{}","delay_ms":10000}])");
    Push("stalled", 0);
    ASSERT_EQ(mock::Mock::Get().WaitJournal(kLogPath, 2, 5000).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    StopSendQueueThread();
    ManualHeartbeatMode = false;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000 + 700));
    EXPECT_TRUE(Lines::Has("SendLog: Abort HTTPS request because the game requested that exiting the logging.\n"))
        << Lines::Dump();
    EXPECT_TRUE(Lines::Has("SendQueueThread: SendLog() aborted.\n"));
}

TEST_F(SendThread, TokenRefusalAtStartWaitsTheNgSpanThenLogsInWithAHeartbeat) {
    ManualHeartbeatMode = true;  // a recovery in the token loop still queues the heartbeat
    RecoveryWaitModeSpanNg = 1;
    QueueForms(kTokenPath, R"([{"raw":"NG:starting"}])");
    const uint32_t ngCount = AccessTokenNgCount.load();
    const auto start = std::chrono::steady_clock::now();
    Start();
    picojson::array kept = WaitMessages(kLogPath, 2, 10000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 2u) << Lines::Dump();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    const std::vector<std::string> want = {"login", "heartbeat"};
    EXPECT_EQ(Events(kept), want);
    EXPECT_EQ(AccessTokenNgCount.load(), ngCount + 1);
    EXPECT_TRUE(Lines::Has("WARNING: SendQueueThread: Enter recovery wait mode by NG response. (AccessToken loop)\n"));
    EXPECT_TRUE(Lines::Has("SendQueueThread: Leave recovery wait mode. (AccessToken loop)\n"));
    EXPECT_EQ(Verdicts(kTokenPath), 2u);
}

TEST_F(SendThread, ThreeTokenErrorsAtStartEnterRecoveryByNetworkError) {
    // Each reading of the token clock is 6 s after the last: no spacing waits.
    std::atomic<int64_t> clock{100LL * 10000000};
    GetUploadTiming().tokenClock = [&clock] { return clock.fetch_add(6LL * 10000000); };
    ManualHeartbeatMode = true;
    QueueForms(kTokenPath, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])");
    const uint32_t errors = AccessTokenErrorCount.load();
    Start();
    picojson::array kept = WaitMessages(kLogPath, 2, 10000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 2u) << Lines::Dump();
    EXPECT_EQ(AccessTokenErrorCount.load(), errors + 3);
    EXPECT_TRUE(Lines::Has("WARNING: SendQueueThread: getAccessToken() failed 3 times.\n"));
    EXPECT_TRUE(Lines::Has("WARNING: SendQueueThread: Enter recovery wait mode by network error. (AccessToken loop)\n"));
    EXPECT_EQ(Verdicts(kTokenPath), 4u);
    StopSendQueueThread();
    GetUploadTiming().tokenClock = nullptr;
}

TEST_F(SendThread, ZeroHeartbeatDelayDoesNotFloodTheQueue) {
    HeartbeatDelay = 0;
    SendQueueDelay = 10;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 2, 10000).size(), 2u) << Lines::Dump();
    Sleep(2500);
    picojson::array kept = WaitMessages(kLogPath, 0, 0);
    size_t heartbeats = 0;
    for (const std::string& e : Events(kept)) heartbeats += e == "heartbeat";
    // One at the start, then at most one a second.
    EXPECT_GE(heartbeats, 2u);
    EXPECT_LE(heartbeats, 5u) << Lines::Dump();
}

TEST_F(SendThread, EachEnvironmentPostsToItsOwnEndpointWithTheSameBody) {
    https::Https request;
    bool aborted = false, ng = false;
    MsgPack message;
    MakeMessage(message, "everywhere", ParameterMap(), ParameterMap(), 0);
    for (uint32_t env = 0; env < 3; ++env) {
        AccessEndpointDevMode = env;
        EXPECT_TRUE(SendLog(request, message, &aborted, &ng)) << env << Lines::Dump();
        std::vector<mock::Entry> posts = mock::Mock::Get().Journal("/cfg/log/" + std::to_string(env));
        ASSERT_EQ(posts.size(), 1u) << env;
        EXPECT_EQ(posts[0].body, MakeSendLogBody(message));
    }
    AccessEndpointDevMode = 0;
    EXPECT_EQ(GetSendLogUrl(3), "");
}

TEST_F(SendThread, HaltedSendingTakesNothingUntilReleased) {
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    Norvo_SetHaltSending(1);
    Push("held", 0);
    Sleep(600);
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(GetMessageData().queuedCount.load(), 1u);
    const auto released = std::chrono::steady_clock::now();
    Norvo_SetHaltSending(0);
    picojson::array kept = WaitMessages(kLogPath, 2, 5000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(EventOf(kept[1]), "held");
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(2000));
}

// Waits until the in-flight count reaches n (the send thread changes it).
bool WaitInFlight(uint32_t n, unsigned ms) {
    for (unsigned waited = 0; waited < ms; waited += 10) {
        if (InFlightMessageCount.load() == n) return true;
        Sleep(10);
    }
    return InFlightMessageCount.load() == n;
}

// After a recovery wait the heartbeat sits in the pending slot and the thread,
// halted and with manual heartbeats, sleeps without a time limit: releasing
// the halt must wake it although recovery wait mode is still set.
TEST_F(SendThread, ReleasingTheHaltAfterARecoveryWaitSendsAtOnce) {
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    RecoveryWaitModeSpanNetwork = 1;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    QueueForms(kLogPath, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])");
    Push("after_halt", 0);
    ASSERT_TRUE(Lines::WaitFor("Enter recovery wait mode by network error. (main loop)", 10000)) << Lines::Dump();
    Norvo_SetHaltSending(1);
    // The recovery wait ends and the heartbeat takes the pending slot.
    ASSERT_TRUE(WaitInFlight(2, 5000)) << Lines::Dump();
    Sleep(500);
    EXPECT_EQ(Posts().size(), 4u);  // "login" and the three dropped
    EXPECT_TRUE(RecoveryWaitMode.load());
    const auto released = std::chrono::steady_clock::now();
    Norvo_SetHaltSending(0);
    // The mock keeps what it received, dropped answers included.
    picojson::array kept = WaitMessages(kLogPath, 6, 3000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(Events(kept), (std::vector<std::string>{"login", "after_halt", "after_halt", "after_halt", "heartbeat",
                                                      "after_halt"}))
        << Lines::Dump();
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(1500));
    EXPECT_FALSE(RecoveryWaitMode.load());
}

// A second recovery wait while the first one's heartbeat is still unsent:
// that heartbeat is replaced, not added, the suspension it reported is
// carried into its replacement, and the in-flight count stays at two.
TEST_F(SendThread, SecondRecoveryWaitReplacesThePendingHeartbeatAndCarriesTheSuspension) {
    SendQueueDelay = 20;
    ManualHeartbeatMode = true;
    RecoveryWaitModeSpanNetwork = 1;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    const uint32_t recoveries = RecoveryWaitModeCount.load();
    QueueForms(kLogPath, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"},)"
                         R"({"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])");
    Push("carried", 0);
    ASSERT_TRUE(Lines::WaitFor("Enter recovery wait mode by network error. (main loop)", 10000)) << Lines::Dump();
    Norvo_SetSuspended(1);  // the game was suspended during the first wait
    ASSERT_TRUE(WaitInFlight(2, 5000)) << Lines::Dump();
    for (int i = 0; i < 1000 && Lines::Count("Enter recovery wait mode by network error. (main loop)") < 2; ++i)
        Sleep(10);
    ASSERT_EQ(Lines::Count("Enter recovery wait mode by network error. (main loop)"), 2u) << Lines::Dump();
    EXPECT_EQ(InFlightMessageCount.load(), 2u);  // the second wait adds nothing
    // The mock keeps what it received, dropped answers included: the
    // message three times, the first heartbeat three times, then its
    // replacement and the message.
    picojson::array kept = WaitMessages(kLogPath, 9, 10000);
    ASSERT_TRUE(WaitInFlight(0, 2000));
    ManualHeartbeatMode = false;
    ASSERT_EQ(Events(kept), (std::vector<std::string>{"login", "carried", "carried", "carried", "heartbeat", "heartbeat",
                                                      "heartbeat", "heartbeat", "carried"}))
        << Lines::Dump();
    EXPECT_EQ(EventParam(kept[4], "suspended").to_str(), "1");
    EXPECT_EQ(EventParam(kept[7], "suspended").to_str(), "1");  // carried: the game is no longer suspended
    EXPECT_EQ(EventParam(kept[7], "disconnected").to_str(), "1");
    EXPECT_EQ(RecoveryWaitModeCount.load(), recoveries + 2);
    EXPECT_EQ(Lines::Count("Enter recovery wait mode by network error. (main loop)"), 2u);
    std::vector<mock::Entry> posts = Posts();
    ASSERT_EQ(posts.size(), 9u);
    EXPECT_EQ(posts[4].body, posts[6].body);
    EXPECT_NE(posts[7].body, posts[4].body);
    EXPECT_EQ(posts[8].body, posts[1].body);
    StopSendQueueThread();
    EXPECT_FALSE(Lines::Has("Remove 2 sending messages."));
}

TEST_F(SendThread, PeriodicHeartbeatsFollowTheConfiguredDelay) {
    HeartbeatDelay = 2;
    SendQueueDelay = 10;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 2, 10000).size(), 2u) << Lines::Dump();
    Sleep(4700);
    StopSendQueueThread();
    const auto starts = Lines::Times("SendLog: Start sending \"heartbeat\"");
    // The login step's heartbeat, then one at 2 s and one at 4 s.
    ASSERT_EQ(starts.size(), 3u) << Lines::Dump();
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(1950)) << i;
        EXPECT_LE(starts[i] - starts[i - 1], std::chrono::milliseconds(2600)) << i;
    }
}

TEST_F(SendThread, HaltDuringTheTokenLoopMakesNoTokenRequestUntilReleased) {
    RecoveryWaitModeSpanNg = 1;
    ManualHeartbeatMode = true;
    QueueForms(kTokenPath, R"([{"raw":"NG:starting"}])");
    Start();
    ASSERT_TRUE(Lines::WaitFor("Enter recovery wait mode by NG response. (AccessToken loop)", 10000)) << Lines::Dump();
    Norvo_SetHaltSending(1);
    Sleep(2500);  // the NG span ends while halted
    EXPECT_EQ(Verdicts(kTokenPath), 1u) << Lines::Dump();
    EXPECT_EQ(Posts().size(), 0u);
    Norvo_SetHaltSending(0);
    picojson::array kept = WaitMessages(kLogPath, 2, 10000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 2u) << Lines::Dump();
    EXPECT_EQ(Events(kept), (std::vector<std::string>{"login", "heartbeat"}));
    EXPECT_EQ(Verdicts(kTokenPath), 2u);
}

bool RefuseJoin(int32_t) { return false; }

// The host's join fails: the thread may go on running and waiting on its
// events and the queue lock, so the stop must not free them; a later start
// makes its own and works.
TEST_F(SendThread, FailedJoinLeavesTheEventsToTheThreadAndALaterStartUsesFreshOnes) {
    ManualHeartbeatMode = true;
    Start();
    ASSERT_EQ(WaitMessages(kLogPath, 1, 10000).size(), 1u) << Lines::Dump();
    MessageData& data = GetMessageData();
    NorvoCore::ZEvent* oldStop = data.stopEvent.get();
    NorvoCore::ZEvent* oldSend = data.sendEvent.get();
    NorvoCore::ZMutex* oldLock = data.queueLock.get();
    const SendQueueThreadParams* oldParams = data.threadParams.get();
    const int32_t oldThread = data.thread->Id();
    NorvoCore::SetHostThreadFunctions(nullptr, &RefuseJoin, nullptr);
    StopSendQueueThread();
    InstallHostThreads();
    EXPECT_TRUE(Lines::WaitFor("SendQueueThread: Exit thread.\n", 5000));
    JoinHostThread(oldThread);
    // Still usable: waits on them work (signalled or not), the lock can be taken.
    const uint32_t failed = 2;
    EXPECT_NE(oldStop->WaitFor(0), failed);
    EXPECT_NE(oldSend->WaitFor(0), failed);
    {
        NorvoCore::ZMutex::ScopedLock guard(oldLock);
    }
    EXPECT_FALSE(Lines::Has("WaitForSingleObject")) << Lines::Dump();

    Start();
    EXPECT_NE(data.stopEvent.get(), oldStop);
    EXPECT_NE(data.sendEvent.get(), oldSend);
    EXPECT_NE(data.queueLock.get(), oldLock);
    EXPECT_NE(data.threadParams.get(), oldParams);
    Push("after_failed_join", 0);
    picojson::array kept = WaitMessages(kLogPath, 3, 10000);
    ManualHeartbeatMode = false;
    ASSERT_EQ(kept.size(), 3u) << Lines::Dump();
    EXPECT_EQ(EventOf(kept[2]), "after_failed_join");
    StopSendQueueThread();
    EXPECT_FALSE(data.stopEvent || data.sendEvent || data.queueLock || data.threadParams);
}

TEST_F(SendThread, CloudModeReportsTheConfiguredHashAndCollectsNothing) {
    CloudMode = true;
    ManualHeartbeatMode = true;
    Start();
    picojson::array kept = WaitMessages(kLogPath, 1, 10000);
    ManualHeartbeatMode = false;
    CloudMode = false;
    ASSERT_EQ(kept.size(), 1u) << Lines::Dump();
    EXPECT_EQ(EventParam(kept[0], "app_hash").to_str(), NorvoConfig::Get(NorvoConfig::Id::cloud_app_hash));
    EXPECT_FALSE(Lines::Has("SetupWindowsLoginMessageParams"));
    EXPECT_FALSE(Lines::Has("Main module"));
}

TEST_F(SendThread, StartWithoutHostThreadsUndoesEverything) {
    NorvoCore::SetHostThreadFunctions(nullptr, nullptr, nullptr);
    EXPECT_FALSE(StartSendQueueThread());
    InstallHostThreads();
    EXPECT_TRUE(Lines::Has("ERROR: StartLogging: Cannot create SendQueueThread thread.\n")) << Lines::Dump();
    EXPECT_FALSE(LoggingAvailable.load());
    MessageData& data = GetMessageData();
    EXPECT_FALSE(data.thread || data.stopEvent || data.sendEvent || data.queueLock || data.timezoneLock);
}

// A connectivity source that reports the network down a given number of times.
class FakeNetwork : public INetworkListManager {
public:
    explicit FakeNetwork(int downAnswers, bool failFirst) : down(downAnswers), fail(failFirst) {}
    int asked = 0;
    // mingw's header names get_IsConnectedToInternet and get_IsConnected without "get_".
    HRESULT STDMETHODCALLTYPE IsConnectedToInternet(VARIANT_BOOL* connected) override {
        ++asked;
        if (fail) {
            fail = false;
            return E_ACCESSDENIED;
        }
        *connected = down-- > 0 ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetNetworks(NLM_ENUM_NETWORK, IEnumNetworks**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetwork(GUID, INetwork**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetworkConnections(IEnumNetworkConnections**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID, INetworkConnection**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsConnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY*) override { return E_NOTIMPL; }

private:
    int down;
    bool fail;
};

using RecoveryWait = TelemetryTest;

TEST_F(RecoveryWait, NetworkDownIgnoresTheSpanAndEndsWhenItIsBack) {
    FakeNetwork fake(3, false);
    INetworkListManager* manager = &fake;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PerformRecoveryWaitMode(manager, 60000, false, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(fake.asked, 4);  // the first look, then one per check until it is back
    EXPECT_EQ(Lines::Count("PerformRecoveryWaitMode: Network is disconnected. Wait 100 msec. for next checking.\n"),
              2u);
}

TEST_F(RecoveryWait, FailingConnectivityQuestionCountsAsDown) {
    FakeNetwork fake(0, true);
    INetworkListManager* manager = &fake;
    EXPECT_TRUE(PerformRecoveryWaitMode(manager, 60000, false, nullptr));
    EXPECT_TRUE(Lines::Has("ERROR: IsConnected: INetworkListManager::get_IsConnectedToInternet() returns 0x80070005.\n"));
    EXPECT_EQ(fake.asked, 2);
}

TEST_F(RecoveryWait, NetworkUpWaitsTheSpanInSlicesAndRunsTheStepMeanwhile) {
    FakeNetwork fake(0, false);
    INetworkListManager* manager = &fake;
    int steps = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PerformRecoveryWaitMode(manager, 500, false, [&steps] { return ++steps >= 20; }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(490));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(steps, 20);
    EXPECT_TRUE(Lines::Has("PerformRecoveryWaitMode: Wait 200 msec.\n")) << Lines::Dump();
    // Skipping the check asks nothing.
    fake.asked = 0;
    EXPECT_TRUE(PerformRecoveryWaitMode(manager, 50, true, nullptr));
    EXPECT_EQ(fake.asked, 0);
}

}  // namespace

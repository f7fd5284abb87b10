// Whole sessions as a game plays them, through the real DLL, against the
// configured mock token and log servers: what arrives, the counters, and the
// shutdown while the thread waits out a failure or a request stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

using Clock = std::chrono::steady_clock;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        userId = session::NewUserId();
        session::MockHttp(true, "/telemetry/reset");
    }
    void TearDown() override {
        if (!host.Module()) return;
        NV(Norvo_ShutdownLogging)();
        EXPECT_EQ(host.RunningThreads(), 0);
        host.RemoveLogCallbacks();
        // Nothing of the session keeps the library loaded, once a request
        // that was still stalled at the shutdown has closed.
        host.Unload();
        for (int i = 0; i < 600 && GetModuleHandleA("norvoUpload.dll"); ++i) Sleep(20);
        EXPECT_EQ(GetModuleHandleA("norvoUpload.dll"), nullptr);
    }

    // The start-up of a game, up to a running send thread.
    void StartSession() {
        NV(Norvo_SetAppInformations)("session-test", "Windows", "ja", "JP");
        NV(Norvo_SetUserID)(userId.c_str());
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
        ASSERT_TRUE(host.RunFrames([&] { return NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr) == 1; }, 10));
        ASSERT_TRUE(NV(Norvo_StartLogging)());
    }
    // Waits until the log server kept `count` messages of this user.
    std::vector<picojson::object> WaitMessages(size_t count, unsigned ms = 10000) {
        std::vector<picojson::object> got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            got = session::MessagesOf(userId);
            if (got.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < end);
        return got;
    }
    bool WaitUntil(const std::function<bool()>& done, unsigned ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static std::string EventName(const picojson::object& m) {
        auto it = m.find("event_name");
        return it != m.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
    }
    static const picojson::value& Param(const picojson::object& m, const char* group, const char* key) {
        static const picojson::value null;
        auto g = m.find(group);
        if (g == m.end() || !g->second.is<picojson::object>()) return null;
        auto k = g->second.get<picojson::object>().find(key);
        return k == g->second.get<picojson::object>().end() ? null : k->second;
    }
    static picojson::value Json(const std::string& text) {
        picojson::value v;
        std::string err = picojson::parse(v, text);
        EXPECT_TRUE(err.empty()) << text;
        return v;
    }

    TestHost host;
    std::string userId;
};

}  // namespace

// Every kind of parameter, pushed as a game does, arrives once, in order,
// after the "login" message, decoded equal to what was pushed.
TEST_F(Session, EveryPushedEventArrivesOnceInOrder) {
    StartSession();
    NV(Norvo_SetAppVersion)("ignored after start");  // refused: logging runs
    const int32_t ints[] = {3, -4, 2147483647};
    const float floats[] = {0.5f, -1.25f};
    const char* strings[] = {"a", "", "\xe3\x81\x82"};
    const NorvoIntegerMapEntry intMap[] = {{"gold", 10}, {"gems", -2}};
    const NorvoFloatMapEntry floatMap[] = {{"x", 1.5f}};
    const NorvoStringMapEntry stringMap[] = {{"zone", "north"}, {"mode", ""}};
    constexpr int kEvents = 6;
    for (int i = 0; i < kEvents; ++i) {
        // Both maps go with the message they were collected for.
        NV(Norvo_AddUserParameterStrings)("nickname", "Ayu");
        NV(Norvo_AddUserParameterInteger)("round", i);
        NV(Norvo_AddEventParameterInteger)("index", i);
        NV(Norvo_AddEventParameterFloat)("ratio", 0.25f * i);
        NV(Norvo_AddEventParameterStrings)("label", ("event " + std::to_string(i)).c_str());
        NV(Norvo_AddEventParameterArrayInteger)("ints", ints, 3);
        NV(Norvo_AddEventParameterArrayFloat)("floats", floats, 2);
        NV(Norvo_AddEventParameterArrayStrings)("strings", strings, 3);
        NV(Norvo_AddEventParameterMapInteger)("wallet", intMap, 2);
        NV(Norvo_AddEventParameterMapFloat)("pos", floatMap, 1);
        NV(Norvo_AddEventParameterMapStrings)("where", stringMap, 2);
        JSONTableRow* row = NV(Norvo_JSONTableRow_New)();
        NV(Norvo_JSONTableRow_AddInt)(row, i);
        NV(Norvo_JSONTableRow_AddFloat)(row, 2.5f);
        NV(Norvo_JSONTableRow_AddString)(row, "cell");
        JSONTableRow* rows[] = {row};
        NV(Norvo_AddEventParameterTable)("table", rows, 1);
        NV(Norvo_JSONTableRow_Delete)(row);
        if (i == 2) NV(Norvo_SetSuspended)(true);
        if (i == 3) NV(Norvo_SetInFocus)(false);
        ASSERT_TRUE(NV(Norvo_PushMessage)(("game_event_" + std::to_string(i)).c_str()));
    }
    NV(Norvo_SetSuspended)(false);
    NV(Norvo_SetInFocus)(true);

    // The library adds messages of its own (a heartbeat after "login"): wait
    // until the queue is empty and every game event is in.
    ASSERT_TRUE(WaitUntil(
        [&] {
            size_t n = 0;
            for (const auto& m : session::MessagesOf(userId)) n += EventName(m).rfind("game_event_", 0) == 0;
            return n >= static_cast<size_t>(kEvents) && NV(Norvo_GetMessagesNumInQueue)() == 0;
        },
        10000));
    const std::vector<picojson::object> got = session::MessagesOf(userId);
    ASSERT_GE(got.size(), 1u + kEvents);
    EXPECT_EQ(EventName(got[0]), "login");
    std::vector<picojson::object> events;
    for (const picojson::object& m : got)
        if (EventName(m).rfind("game_event_", 0) == 0) events.push_back(m);
    ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));  // once each
    for (int i = 0; i < kEvents; ++i) {
        SCOPED_TRACE(i);
        const picojson::object& m = events[i];
        EXPECT_EQ(EventName(m), "game_event_" + std::to_string(i));  // in order
        EXPECT_EQ(Param(m, "event_params", "index").serialize(), Json("{\"int\":" + std::to_string(i) + "}").serialize());
        EXPECT_EQ(Param(m, "event_params", "ratio").serialize(),
                  picojson::value(picojson::object{{"float", picojson::value(0.25 * i)}}).serialize());
        EXPECT_EQ(Param(m, "event_params", "label").serialize(),
                  picojson::value(picojson::object{{"string", picojson::value("event " + std::to_string(i))}}).serialize());
        EXPECT_EQ(Param(m, "event_params", "ints").serialize(), Json("{\"int\":[3,-4,2147483647]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "floats").serialize(), Json("{\"float\":[0.5,-1.25]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "strings").serialize(),
                  Json("{\"string\":[\"a\",\"\",\"\xe3\x81\x82\"]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "wallet").serialize(), Json("{\"int\":[{\"gems\":-2},{\"gold\":10}]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "pos").serialize(), Json("{\"float\":[{\"x\":1.5}]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "where").serialize(),
                  Json("{\"string\":[{\"mode\":\"\"},{\"zone\":\"north\"}]}").serialize());
        EXPECT_EQ(Param(m, "event_params", "table").serialize(),
                  Json("{\"table\":[[{\"int\":" + std::to_string(i) + "},{\"float\":2.5},{\"string\":\"cell\"}]]}")
                      .serialize());
        EXPECT_EQ(Param(m, "user_params", "nickname").serialize(), Json("{\"string\":\"Ayu\"}").serialize());
        EXPECT_EQ(Param(m, "user_params", "round").serialize(), Json("{\"int\":" + std::to_string(i) + "}").serialize());
        EXPECT_EQ(m.at("project").get<std::string>(), "session-test");
        EXPECT_EQ(m.at("lib_ver").get<std::string>(), "1.7.0");
    }
    // The counters agree with what the server kept and answered.
    NV(Norvo_ShutdownLogging)();
    const auto entries = session::EntriesOf(userId);
    EXPECT_EQ(NV(Norvo_GetSentMessagesNum)(), entries.size());
    EXPECT_EQ(NV(Norvo_GetPostNgCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetPostErrorCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetAccessTokenErrorCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetAccessTokenNgCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetMessagesNumInQueue)(), 0u);
}

// A refused answer counts as NG and puts the thread into recovery wait mode;
// the message stays and is sent again afterwards; the counters agree with the
// server's record of what it answered.
TEST_F(Session, CountersAgreeWithTheServer) {
    NV(Norvo_SetRecoveryWaitModeSpan)(1, 1);
    StartSession();
    ASSERT_GE(WaitMessages(1).size(), 1u);  // "login"
    ASSERT_TRUE(WaitUntil([&] { return NV(Norvo_GetMessagesNumInQueue)() == 0; }, 5000));
    // The next post is refused, whichever message it carries.
    session::QueueForms(session::kLogPath, "[{\"status\": 500, \"body\": \"{}\"}]");
    ASSERT_TRUE(NV(Norvo_PushMessage)("after_refusal"));
    ASSERT_TRUE(WaitUntil([&] { return NV(Norvo_GetPostNgCount)() == 1; }, 5000));
    EXPECT_TRUE(NV(Norvo_IsInRecoveryWaitMode)());
    EXPECT_FALSE(NV(Norvo_IsRunningUploading)());
    EXPECT_GE(NV(Norvo_GetMessagesNumInQueue)(), 1u);  // the refused one is still held
    // After the (shortened) wait everything goes out.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& m : session::MessagesOf(userId))
                if (EventName(m) == "after_refusal")
                    return NV(Norvo_GetMessagesNumInQueue)() == 0 && NV(Norvo_IsRunningUploading)();
            return false;
        },
        10000));
    // A request that gets no answer counts as an error and is tried again.
    session::QueueForms(session::kLogPath, "[{\"drop\": \"before_answer\"}]");
    ASSERT_TRUE(NV(Norvo_PushMessage)("after_drop"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& m : session::MessagesOf(userId))
                if (EventName(m) == "after_drop" && NV(Norvo_GetPostErrorCount)() == 1)
                    return NV(Norvo_GetMessagesNumInQueue)() == 0;
            return false;
        },
        10000));
    NV(Norvo_ShutdownLogging)();
    size_t accepted = 0, refused = 0, unanswered = 0;
    std::vector<std::string> failedIds;
    std::map<std::string, int> seen;
    for (const auto& e : session::EntriesOf(userId)) {
        const std::string id = e.first.at("unique_id").to_str();
        if (e.second.is<picojson::null>()) {
            ++accepted;
            EXPECT_EQ(++seen[id], 1) << "sent twice: " << id;
        } else {
            (e.second.get("drop").is<std::string>() ? unanswered : refused)++;
            failedIds.push_back(id);
        }
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(unanswered, 1u);
    for (const std::string& id : failedIds) EXPECT_EQ(seen[id], 1) << "a failed message is sent again, once";
    EXPECT_EQ(NV(Norvo_GetSentMessagesNum)(), accepted);
    EXPECT_EQ(NV(Norvo_GetPostNgCount)(), refused);
    EXPECT_EQ(NV(Norvo_GetPostErrorCount)(), unanswered);
    EXPECT_EQ(NV(Norvo_GetRecoveryWaitModeCount)(), 1u);
    EXPECT_EQ(NV(Norvo_GetMessagesNumInQueue)(), 0u);
}

// Both ways into the recovery wait mode, with the default spans (ten minutes
// after an NG answer, a minute after network errors): the shutdown does not
// wait them out.
TEST_F(Session, ShutdownInRecoveryWaitModeIsPrompt) {
    struct Case {
        const char* what;
        const char* forms;
    } cases[] = {
        {"NG answer", "[{\"status\": 503, \"body\": \"{}\"}]"},
        {"three unanswered requests",
         "[{\"drop\": \"before_answer\"}, {\"drop\": \"before_answer\"}, {\"drop\": \"before_answer\"}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session::MockHttp(true, "/telemetry/reset");
        StartSession();
        ASSERT_GE(WaitMessages(1).size(), 1u);
        ASSERT_TRUE(WaitUntil([&] { return NV(Norvo_GetMessagesNumInQueue)() == 0; }, 5000));
        session::QueueForms(session::kLogPath, c.forms);
        ASSERT_TRUE(NV(Norvo_PushMessage)("refused"));
        ASSERT_TRUE(WaitUntil([&] { return NV(Norvo_IsInRecoveryWaitMode)() != 0; }, 8000));
        const auto t0 = Clock::now();
        NV(Norvo_ShutdownLogging)();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_LT(took, 100) << "ms";
        EXPECT_EQ(host.RunningThreads(), 0);
        EXPECT_FALSE(NV(Norvo_IsInRecoveryWaitMode)());
        std::printf("%s: shutdown in recovery wait mode took %lld ms\n", c.what, static_cast<long long>(took));
    }
}

TEST_F(Session, ShutdownWhileARequestStalls) {
    StartSession();
    ASSERT_EQ(WaitMessages(1).size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return NV(Norvo_GetMessagesNumInQueue)() == 0; }, 5000));
    // The server reads the request and then answers nothing for 8 s.
    session::QueueForms(session::kLogPath, "[{\"stall_ms\": 8000}]");
    ASSERT_TRUE(NV(Norvo_PushMessage)("stalled"));
    ASSERT_EQ(WaitMessages(2).size(), 2u);  // kept when read, before the (missing) answer
    const auto t0 = Clock::now();
    NV(Norvo_ShutdownLogging)();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_LT(took, 3500) << "ms";  // the request's bounded closing wait, and no more
    EXPECT_EQ(host.RunningThreads(), 0);
    std::printf("shutdown with a stalled request took %lld ms\n", static_cast<long long>(took));
}

// Phase 1 of the auth-initialization sequence through the real DLL, played
// by the test host against the mock account service: the link once a frame,
// the callbacks, the check after the player linked, every ending of the link
// thread, cancels, and hosts whose callbacks end the sequence.
#include <gtest/gtest.h>

#include <picojson.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)
#define HOST(name) TestHost::Current()->Fn<decltype(&name)>(#name)

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kClientId = "norvo-test-client";
constexpr const char* kClientSecret = "norvo-test-client-secret";

std::vector<std::string> gUris;
std::vector<std::string> gCrmIds;
std::function<void()> gOnUri;
std::function<void()> gOnCrmId;

void UriCallback(const char* uri) {
    gUris.push_back(uri ? uri : "<null>");
    if (gOnUri) gOnUri();
}
void CrmIdCallback(const char* crmId) {
    gCrmIds.push_back(crmId ? crmId : "<null>");
    if (gOnCrmId) gOnCrmId();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

class Link : public ::testing::Test {
public:
    void SetUp() override {
        gUris.clear();
        gCrmIds.clear();
        gOnUri = nullptr;
        gOnCrmId = nullptr;
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        user = session::NewUserId();
        NV(Norvo_SetAppInformations)("norvoLinkTest", "Windows", "en", "GB");
        NV(Norvo_SetUserID)(user.c_str());
        NV(Norvo_UseDruxAccountOnWindows)(2);  // any non-zero byte is true
        SetLink("not_linked");
    }
    void TearDown() override {
        gOnUri = nullptr;
        gOnCrmId = nullptr;
        if (!host.Module()) return;
        host.onLogLine = nullptr;
        NV(Norvo_ShutdownLogging)();
        EXPECT_EQ(host.RunningThreads(), 0);
        host.RemoveLogCallbacks();
    }

    void ClientParams() { ASSERT_TRUE(NV(Norvo_SetDruxAccountClientParam)(kClientId, kClientSecret)); }
    void SetLink(const std::string& state, const std::string& extra = std::string()) {
        session::MockHttp(true, "/account/link", "{\"user\":" + Quoted(user) + ",\"state\":" + Quoted(state) + extra + "}");
    }
    void QueueForms(int api, const std::string& forms) {
        session::MockHttp(true, "/account/forms", "{\"api\":" + std::to_string(api) + ",\"forms\":" + forms + "}");
    }
    picojson::value Polls() {
        picojson::value v;
        picojson::parse(v, session::MockHttp(false, "/account/polls?user=" + user));
        return v;
    }
    int PollCount() { return static_cast<int>(Polls().get("polls").get<double>()); }

    int Loop() { return NV(Norvo_LoopInitializeAuthSeq)(&UriCallback, &CrmIdCallback); }
    // Loops once a frame until the sequence ends; 0 when it has not.
    int LoopUntilEnd(int maxFrames = 400) {
        int result = 0;
        host.RunFrames([&] { return (result = Loop()) != 0; }, maxFrames);
        return result;
    }
    int32_t LinkPending() { return NV(Norvo_IsDruxAccountLinkPending)(); }
    bool Logged(const std::string& line) { return host.HasLine(line); }

    TestHost host;
    std::string user;
};

}  // namespace

TEST_F(Link, NotLinkedForSomeFramesThenLinkedAfterACheck) {
    ClientParams();
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    EXPECT_FALSE(NV(Norvo_StartLogging)());  // the link is prepared
    EXPECT_EQ(Loop(), 0);
    ASSERT_TRUE(host.RunFrames([&] { return Loop() == 0 && LinkPending(); }, 300)) << host.Lines().size();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Loop(), 0);
    const std::string address = "https://link.norvo.test/l/" + user;
    EXPECT_EQ(gUris, std::vector<std::string>{address});
    EXPECT_TRUE(gCrmIds.empty());
    EXPECT_EQ(NV(Norvo_GetDruxAccountID)(), nullptr);
    EXPECT_EQ(NV(Norvo_GetDruxAccountType)(), 0);
    EXPECT_TRUE(Logged("Update: DRUX Account URI : " + address + "\n"));

    // The player links on another device; the game asks for a check, which
    // the thread serves once its poll spacing (the shipped 10 s) is over.
    SetLink("linked", ",\"crmid\":\"crm-e2e-42\",\"account_type\":\"2\"");
    EXPECT_TRUE(NV(Norvo_CheckDruxAccountLinkStatus)());
    EXPECT_TRUE(NV(Norvo_IsDruxAccountLinkStatusChecking)());
    const auto asked = Clock::now();
    EXPECT_EQ(LoopUntilEnd(900), 1);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(12));
    EXPECT_EQ(gUris.size(), 1u);
    EXPECT_EQ(gCrmIds, std::vector<std::string>{"crm-e2e-42"});
    EXPECT_TRUE(Logged("Update: CRM ID : crm-e2e-42\n"));
    EXPECT_EQ(Loop(), -1);
    EXPECT_STREQ(NV(Norvo_GetDruxAccountID)(), "crm-e2e-42");
    EXPECT_EQ(NV(Norvo_GetDruxAccountType)(), 2);
    EXPECT_FALSE(LinkPending());
    EXPECT_FALSE(NV(Norvo_IsDruxAccountLinkStatusChecking)());
    const picojson::value polls = Polls();
    EXPECT_EQ(polls.get("polls").get<double>(), 2.0);
    EXPECT_EQ(polls.get("by_api").get("3").get<double>(), 1.0);  // signed first poll
    EXPECT_EQ(polls.get("by_api").get("4").get<double>(), 1.0);  // signed later poll

    // The next telemetry message carries the account.
    ASSERT_TRUE(NV(Norvo_StartLogging)());
    ASSERT_TRUE(NV(Norvo_PushMessage)("after_link"));
    std::string account = "<none>";
    host.RunFrames([&] {
        for (const picojson::object& m : session::MessagesOf(user)) {
            auto name = m.find("event_name");
            auto member = m.find("account");
            if (name != m.end() && name->second.to_str() == "after_link" && member != m.end()) {
                account = member->second.to_str();
                return true;
            }
        }
        return false;
    }, 600);
    EXPECT_EQ(account, "crm-e2e-42");
}

TEST_F(Link, EveryEndingOfTheLinkThreadAtTheFirstPoll) {
    const std::string longUrl = "https://x/" + std::string(1014, 'a');  // 1024 characters
    const std::string longestUrl = longUrl.substr(0, 1023);
    struct Case {
        const char* name;
        std::function<void(Link&)> setup;
        int loop;          // the loop's result; 0 still running (address shown)
        std::string line;  // of the link thread
    };
    const Case cases[] = {
        {"JwtKeyNoConnection", [](Link& t) { t.host.Fn<decltype(&Norvo_SetDummyDruxAccountStatus)>("Norvo_SetDummyDruxAccountStatus")(2); },
         7, "ERROR: AuthDruxAccountThread: CallJWTKeyApi() returns 6.\n"},
        {"JwtKeyHttpError", [](Link& t) { t.QueueForms(2, R"([{"status":500,"json":{"error":"x"}}])"); }, 6,
         "ERROR: AuthDruxAccountThread: CallJWTKeyApi() returns 7.\n"},
        {"JwtKeyMalformed", [](Link& t) { t.QueueForms(2, R"([{"jwtkey":"wrong"}])"); }, 6,
         "ERROR: AuthDruxAccountThread: CallJWTKeyApi() returns 8.\n"},
        {"DummyBanned", [](Link& t) { t.host.Fn<decltype(&Norvo_SetDummyDruxAccountStatus)>("Norvo_SetDummyDruxAccountStatus")(1); },
         10, "AuthDruxAccountThread: DRUX Account is banned.\n"},
        {"RecentlyUnlinked", [](Link& t) { t.SetLink("unlinked"); }, 9,
         "AuthDruxAccountThread: DRUX Account is recently unlinked.\n"},
        {"Banned", [](Link& t) { t.SetLink("banned"); }, 10, "AuthDruxAccountThread: DRUX Account is banned.\n"},
        {"UnknownStatus", [](Link& t) { t.QueueForms(3, R"([{"json":{"status":7}}])"); }, 6,
         "ERROR: AuthDruxAccountThread: CallInfoIdApi() returns 10.\n"},
        {"NoStatus", [](Link& t) { t.QueueForms(3, R"([{"json":{"url":"https://x/"}}])"); }, 6,
         "ERROR: AuthDruxAccountThread: CallInfoIdApi() returns 10.\n"},
        {"HttpError", [](Link& t) { t.QueueForms(3, R"([{"status":500,"json":{"error":"x"}}])"); }, 6,
         "ERROR: AuthDruxAccountThread: CallInfoIdApi() returns 9.\n"},
        {"NoConnection", [](Link& t) { t.QueueForms(3, R"([{"drop":"before_answer"},{"drop":"before_answer"},{"drop":"before_answer"}])"); }, 7,
         "ERROR: AuthDruxAccountThread: CallInfoIdApi() returns 8.\n"},
        {"AddressTooLong", [&](Link& t) { t.QueueForms(3, "[{\"json\":{\"status\":0,\"url\":" + Quoted(longUrl) + "}}]"); },
         6, "ERROR: AuthDruxAccountThread: url is too long. (length = 1024)\n"},
        {"AddressOfTheLongestKind",
         [&](Link& t) { t.QueueForms(3, "[{\"json\":{\"status\":0,\"url\":" + Quoted(longestUrl) + "}}]"); }, 0,
         "AuthDruxAccountThread: DRUX Account is not linked. (url = https://x/aaa"},
        {"CrmIdTooLong", [](Link& t) { t.SetLink("linked", ",\"crmid\":" + Quoted(std::string(40, 'c'))); }, 6,
         "ERROR: AuthDruxAccountThread: crmid is too long. (length = 40)\n"},
        {"CrmIdOfTheLongestKind", [](Link& t) { t.SetLink("linked", ",\"crmid\":" + Quoted(std::string(39, 'c'))); }, 1,
         "AuthDruxAccountThread: DRUX Account is linked. (crmid = ccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = session::NewUserId();
        NV(Norvo_SetUserID)(user.c_str());
        SetLink("not_linked");
        NV(Norvo_SetDummyDruxAccountStatus)(0);
        host.ClearLines();
        gUris.clear();
        gCrmIds.clear();
        // Client parameters once: the JWT key cases need them; they stay.
        if (&c == &cases[0]) ClientParams();
        c.setup(*this);
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        int result = 0;
        if (c.loop == 0) {
            host.RunFrames([&] { return (result = Loop()) != 0 || !gUris.empty(); }, 400);
            EXPECT_EQ(result, 0);
            ASSERT_EQ(gUris.size(), 1u);
            EXPECT_EQ(gUris[0], longestUrl);
            NV(Norvo_PostInitializeAuthSeq)();
        } else {
            result = LoopUntilEnd();
            EXPECT_EQ(result, c.loop);
            if (c.loop != 1) {
                EXPECT_TRUE(Logged("ERROR: LoopInitializeAuthSeq: DruxAccountSequenceBase returns " +
                                   std::to_string(c.loop) + ".\n"));
            }
        }
        EXPECT_TRUE(Logged(c.line)) << c.line;
        if (c.loop != 0) {
            EXPECT_TRUE(gUris.empty());
        }
        EXPECT_EQ(gCrmIds.size(), c.loop == 1 ? 1u : 0u);
        EXPECT_EQ(Loop(), -1);
        EXPECT_EQ(host.RunningThreads(), 0);
        NV(Norvo_ShutdownLogging)();  // so that the next case may name its own player
    }
    NV(Norvo_SetDummyDruxAccountStatus)(0);
}

TEST_F(Link, WithoutClientParametersThePollIsUnsigned) {
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    ASSERT_TRUE(host.RunFrames([&] { return Loop() == 0 && !gUris.empty(); }, 400));
    const picojson::value polls = Polls();
    EXPECT_EQ(polls.get("polls").get<double>(), 1.0);
    EXPECT_EQ(polls.get("by_api").get("0").get<double>(), 1.0);
    EXPECT_FALSE(Logged("CallJWTKeyApi"));
    // The game gives up on the link: the next loop call ends the sequence.
    NV(Norvo_ChangeInitializeAuthSeqPhaseTo0)();
    EXPECT_EQ(Loop(), 1);
    EXPECT_TRUE(Logged("LoopInitializeAuthSeq: Change CRM phase to 0.\n"));
    EXPECT_FALSE(LinkPending());
    EXPECT_EQ(host.RunningThreads(), 0);
    EXPECT_TRUE(NV(Norvo_StartLogging)());
}

TEST_F(Link, ACancelCutsThePollShort) {
    ClientParams();
    for (const bool byShutdown : {false, true}) {
        SCOPED_TRACE(byShutdown ? "ShutdownLogging" : "PostInitializeAuthSeq");
        QueueForms(3, R"([{"json":{"status":0,"url":"https://x/"},"stall_ms":8000}])");
        host.ClearLines();
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        EXPECT_EQ(Loop(), 0);
        ASSERT_TRUE(host.RunFrames([&] { return PollCount() > 0; }, 300));
        const auto t0 = Clock::now();
        if (byShutdown)
            NV(Norvo_ShutdownLogging)();
        else
            NV(Norvo_PostInitializeAuthSeq)();
        // The request client gives a cancelled request up to 3 s for its
        // closing notification, which a stalled answer never sends early.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4500));
        EXPECT_EQ(host.RunningThreads(), 0);
        EXPECT_TRUE(Logged("AuthDruxAccountThread: DRUX Account authentication is cancelled.\n"));
        EXPECT_EQ(Loop(), -1);
        EXPECT_TRUE(gUris.empty());
        NV(Norvo_ShutdownLogging)();
        user = session::NewUserId();
        NV(Norvo_SetUserID)(user.c_str());
    }
}

TEST_F(Link, CallbacksThatEndOrRestartTheSequence) {
    struct Case {
        const char* name;
        bool linked;          // the account-ID callback acts, else the address callback
        const char* action;   // "post", "pre", "shutdown"
        int loop;             // the loop call that ran the callback
    };
    const Case cases[] = {
        {"AddressPost", false, "post", 3},   {"AddressPre", false, "pre", 0},
        {"AddressShutdown", false, "shutdown", 3}, {"CrmIdPost", true, "post", 1},
        {"CrmIdPre", true, "pre", 1},        {"CrmIdShutdown", true, "shutdown", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = session::NewUserId();
        NV(Norvo_SetUserID)(user.c_str());
        SetLink(c.linked ? "linked" : "not_linked", c.linked ? ",\"crmid\":\"crm-cb\"" : "");
        host.ClearLines();
        gUris.clear();
        gCrmIds.clear();
        bool preResult = true;
        const std::string action = c.action;
        std::function<void()> act = [&preResult, action] {
            if (action == "post") HOST(Norvo_PostInitializeAuthSeq)();
            if (action == "pre") preResult = HOST(Norvo_PreInitializeAuthSeq)(1);
            if (action == "shutdown") HOST(Norvo_ShutdownLogging)();
        };
        gOnUri = c.linked ? nullptr : act;
        gOnCrmId = c.linked ? act : nullptr;
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        int result = 0;
        host.RunFrames([&] { return (result = Loop()) != 0 || !gUris.empty() || !gCrmIds.empty(); }, 400);
        EXPECT_EQ(result, c.loop);
        EXPECT_EQ(gUris.size() + gCrmIds.size(), 1u);
        if (action == "pre") {
            EXPECT_FALSE(preResult);
            EXPECT_TRUE(Logged("ERROR: PreInitializeAuthSeq: Cannot call during LoopInitializeAuthSeq().\n"));
        }
        // Once more a frame: the address is not shown twice.
        if (result == 0) {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(Loop(), 0);
            EXPECT_EQ(gUris.size(), 1u);
            NV(Norvo_PostInitializeAuthSeq)();
        }
        EXPECT_EQ(Loop(), -1);
        EXPECT_EQ(host.RunningThreads(), 0);
        gOnUri = nullptr;
        gOnCrmId = nullptr;
        NV(Norvo_ShutdownLogging)();
    }
}

// A shutdown from a log line on the link thread is refused there: it would
// join that very thread and close the session under its running request. The
// link goes on, and the game's own shutdown ends it.
TEST_F(Link, ALogLineOnTheLinkThreadThatShutsDown) {
    ClientParams();
    // Lines logged inside the log callback reach the engine callback.
    host.InstallEngineLogCallback();
    const DWORD mainThread = GetCurrentThreadId();
    bool done = false;
    host.onLogLine = [&](int, const char* line) {
        if (!done && GetCurrentThreadId() != mainThread && strstr(line, "DRUX Account is not linked.")) {
            done = true;
            HOST(Norvo_ShutdownLogging)();
        }
    };
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    ASSERT_TRUE(host.RunFrames([&] { return Loop() != 0 || (done && !gUris.empty()); }, 400));
    EXPECT_TRUE(done);
    bool refused = false;
    for (const LogLine& line : host.EngineLines())
        refused = refused || line.text == "ERROR: ShutdownLogging: Cannot call on DALinkThread.\n";
    EXPECT_TRUE(refused);
    host.onLogLine = nullptr;
    EXPECT_EQ(Loop(), 0);  // still waiting for the player
    EXPECT_EQ(gUris.size(), 1u);
    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.RunningThreads(), 0);
    EXPECT_EQ(Loop(), -1);
    EXPECT_TRUE(Logged("AuthDruxAccountThread: DRUX Account authentication is cancelled.\n"));
}

TEST_F(Link, AHostJoinThatFails) {
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    ASSERT_TRUE(host.RunFrames([&] { return Loop() == 0 && !gUris.empty(); }, 400));
    host.faults.joinFails = true;
    NV(Norvo_PostInitializeAuthSeq)();
    EXPECT_TRUE(Logged("ERROR: FinishAuthDruxAccount: Cannot join AuthDruxAccountThread thread.\n"));
    // The thread stopped by itself; its object waits for a join that works.
    EXPECT_TRUE(host.RunFrames([&] { return host.RunningThreads() == 0; }, 200));
    EXPECT_FALSE(LinkPending());
    NV(Norvo_ShutdownLogging)();  // cannot join either: the lock stays for the thread
    const int joins = host.JoinCalls();
    host.faults.joinFails = false;
    // A new sequence joins the old thread first.
    host.ClearLines();
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    gUris.clear();
    EXPECT_EQ(host.JoinCalls(), joins + 1);
    ASSERT_TRUE(host.RunFrames([&] { return Loop() == 0 && !gUris.empty(); }, 400));
    EXPECT_FALSE(Logged("Cannot join"));
    NV(Norvo_ShutdownLogging)();
    EXPECT_EQ(host.JoinCalls(), joins + 2);
}

TEST_F(Link, SettingsAndTheirRefusals) {
    auto devMode = NV(Norvo_SetDruxAccountDevMode);
    auto both = NV(Norvo_SetDevMode);
    struct Refusal {
        std::function<void()> call;
        const char* line;
    };
    const Refusal refusals[] = {
        {[&] { devMode(-1); }, "ERROR: SetDruxAccountDevMode: Argument is out of range.\n"},
        {[&] { devMode(3); }, "ERROR: SetDruxAccountDevMode: Argument is out of range.\n"},
        {[&] { both(-1, 0); }, "ERROR: SetDevMode: Some arguments are out of range.\n"},
        {[&] { both(0, -1); }, "ERROR: SetDevMode: Some arguments are out of range.\n"},
        {[&] { both(3, 1); }, "ERROR: SetDevMode: Some arguments are out of range.\n"},
        {[&] { both(1, 3); }, "ERROR: SetDevMode: Some arguments are out of range.\n"},
        {[&] { EXPECT_FALSE(NV(Norvo_SetDruxAccountClientParam)(nullptr, "s")); }, "ERROR: SetDruxAccountClientParam: Argument is null.\n"},
        {[&] { EXPECT_FALSE(NV(Norvo_SetDruxAccountClientParam)("id", "")); }, "ERROR: SetDruxAccountClientParam: Argument is empty.\n"},
        {[&] { EXPECT_FALSE(NV(Norvo_SetDruxAccountLinkTarget)(2)); }, "ERROR: SetDruxAccountLinkTarget: Target is out of range. (2)\n"},
        {[&] { EXPECT_FALSE(NV(Norvo_SetDruxAccountLinkTarget)(-1)); }, "ERROR: SetDruxAccountLinkTarget: Target is out of range. (-1)\n"},
        {[&] { NV(Norvo_SetDummyDruxAccountStatus)(4); }, "ERROR: SetDummyDruxAccountStatus: Argument is invalid value.\n"},
        {[&] { NV(Norvo_SetDummyDruxAccountStatus)(-1); }, "ERROR: SetDummyDruxAccountStatus: Argument is invalid value.\n"},
    };
    for (const Refusal& r : refusals) {
        host.ClearLines();
        r.call();
        EXPECT_TRUE(Logged(r.line)) << r.line;
    }
    EXPECT_TRUE(NV(Norvo_SetDruxAccountLinkTarget)(0));
    EXPECT_TRUE(NV(Norvo_SetDruxAccountLinkTarget)(1));
    EXPECT_STREQ(NV(Norvo_GetPlatformString)(), "WIN");
    EXPECT_EQ(NV(Norvo_GetPlatformString)(), NV(Norvo_GetPlatformString)());
    NV(Norvo_SetLoginDevice)(nullptr, "name", nullptr);

    // None of the refused modes changed an environment: the poll still goes
    // to environment 0 (the mock counts it only there for this path).
    ClientParams();
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
    ASSERT_TRUE(host.RunFrames([&] { return Loop() == 0 && !gUris.empty(); }, 400));
    EXPECT_TRUE(Logged("Call API: https://localhost:"));
    for (const LogLine& l : host.Lines()) {
        if (l.text.find("Call API: ") != std::string::npos) {
            EXPECT_NE(l.text.find("/cfg/da/e0/"), std::string::npos) << l.text;
        }
    }

    // Refused once initialized or while the sequence runs.
    host.ClearLines();
    NV(Norvo_UseDruxAccountOnWindows)(0);
    EXPECT_TRUE(Logged("ERROR: UseDruxAccountOnWindows: Cannot call after PreInitializeAuthSeq().\n"));
    devMode(1);
    both(1, 1);
    EXPECT_FALSE(NV(Norvo_SetDruxAccountClientParam)("a", "b"));
    EXPECT_FALSE(NV(Norvo_SetDruxAccountLinkTarget)(0));
    NV(Norvo_SetLoginDevice)("a", "b", "c");
    for (const char* name : {"SetDruxAccountDevMode", "SetDevMode", "SetDruxAccountClientParam", "SetDruxAccountLinkTarget",
                             "SetLoginDevice"}) {
        EXPECT_TRUE(Logged(std::string("ERROR: ") + name + ": Cannot call after Initialize().\n")) << name;
    }
    // A check is refused unless the link waits; a reset of the ID too while a CRM ID is known... none is here.
    NV(Norvo_PostInitializeAuthSeq)();
    host.ClearLines();
    EXPECT_FALSE(NV(Norvo_CheckDruxAccountLinkStatus)());
    EXPECT_TRUE(Logged("WARNING: CheckDruxAccountLinkStatus: DRUX Account linking is not in a waiting state.\n"));
    EXPECT_TRUE(NV(Norvo_ResetDruxAccountID)());
}

// The reward and external-link services through the real DLL, after the
// player has been linked by phase 1 against the mock account service: the
// game's flow to its shutdown and unload, and the host callbacks and host
// thread functions that reach into a running worker.
#include <gtest/gtest.h>

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "mock_client.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)
#define HOST(name) TestHost::Current()->Fn<decltype(&name)>(#name)

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDll = "norvoUpload.dll";
constexpr const char* kCrmId = "crm-host-svc/7";
constexpr const char* kSvcClient = "norvo-svc-client";
constexpr const char* kSvcSecret = "norvo-svc-client-secret";
constexpr const char* kSubmitPath = "/hsv/dom/s/reward/granted";
constexpr const char* kFetchPath = "/hsv/dom/s/reward/list";
constexpr const char* kLinkPath = "/hsv/dom/s/external-link";

std::vector<std::string> gCrmIds;
void NoUri(const char*) {}
void CrmIdCallback(const char* crmId) { gCrmIds.push_back(crmId ? crmId : "<null>"); }

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

picojson::object ServiceState() {
    picojson::value v;
    picojson::parse(v, session::MockHttp(false, "/services/state"));
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
}

int ServiceRequests(const std::string& api) {
    picojson::object s = ServiceState();
    if (!s["requests"].is<picojson::object>()) return -1;
    const picojson::value& n = s["requests"].get<picojson::object>()[api];
    return n.is<double>() ? static_cast<int>(n.get<double>()) : 0;
}

void QueueServiceForms(const std::string& api, const std::string& forms) {
    session::MockHttp(true, "/services/forms", "{\"api\":\"" + api + "\",\"forms\":" + forms + "}");
}

// The requests the service's listener received at a path ending so.
std::vector<mock::Entry> Received(const char* pathEnd) {
    std::vector<mock::Entry> out;
    const size_t n = std::strlen(pathEnd);
    for (mock::Entry& e : mock::Mock::Get().Journal("/cfg/da/")) {
        if (e.path.size() >= n && e.path.compare(e.path.size() - n, n, pathEnd) == 0) out.push_back(e);
    }
    return out;
}

// One of the two clients, as the game drives it.
struct Client {
    const char* name;
    const char* api;  // the mock's name of its service request
    const char* pathEnd;
    bool (*start)();
    bool (*wait)();
    bool (*cancel)();
    int32_t (*result)();
};

class LinkedServices : public ::testing::Test {
public:
    void SetUp() override {
        gCrmIds.clear();
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        mainThread = GetCurrentThreadId();
        user = session::NewUserId();
        NV(Norvo_SetAppInformations)("norvoServicesHost", "Windows", "en", "GB");
        NV(Norvo_SetUserID)(user.c_str());
        NV(Norvo_UseDruxAccountOnWindows)(1);
        session::MockHttp(true, "/services/reset", "{}");
        ASSERT_TRUE(NV(Norvo_SetServiceClientParam)(kSvcClient, kSvcSecret));
        clients = {
            {"Reward", "fetch", kFetchPath, NV(Norvo_StartRewardFetchApi), NV(Norvo_WaitRewardApi),
             NV(Norvo_CancelRewardApi), NV(Norvo_GetRewardFetchApiResult)},
            {"ExternalLink", "link", kLinkPath, NV(Norvo_StartExternalLinkCheckApi), NV(Norvo_WaitExternalLinkApi),
             NV(Norvo_CancelExternalLinkApi), NV(Norvo_GetExternalLinkCheckApiResult)},
        };
    }

    void TearDown() override {
        host.onLogLine = nullptr;
        host.faults.joinFails = false;
        if (host.Module()) {
            NV(Norvo_ShutdownLogging)();
            EXPECT_EQ(host.RunningThreads(), 0);
            host.RemoveLogCallbacks();
        }
        // At threshold 0, no secret of the service in any line.
        std::vector<std::string> secrets = {kSvcSecret, "Bearer ", "Basic "};
        picojson::object state = ServiceState();
        if (state["keys"].is<picojson::array>()) {
            for (const picojson::value& k : state["keys"].get<picojson::array>())
                if (k.is<std::string>()) secrets.push_back(k.get<std::string>());
        }
        for (const LogLine& l : host.Lines())
            for (const std::string& s : secrets) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
        if (state["verdicts"].is<picojson::array>()) {
            for (const picojson::value& v : state["verdicts"].get<picojson::array>()) {
                const picojson::object& o = v.get<picojson::object>();
                auto ok = o.find("ok");
                EXPECT_TRUE(ok != o.end() && ok->second.evaluate_as_boolean()) << v.serialize();
            }
        }
    }

    // Phase 1 for a player the mock already holds as linked.
    void Link() {
        session::MockHttp(true, "/account/link",
                          "{\"user\":\"" + user + "\",\"state\":\"linked\",\"crmid\":\"" + kCrmId + "\"}");
        ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(1));
        int result = 0;
        host.RunFrames([&] { return (result = NV(Norvo_LoopInitializeAuthSeq)(&NoUri, &CrmIdCallback)) != 0; }, 400);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(gCrmIds, std::vector<std::string>{kCrmId});
        ASSERT_STREQ(NV(Norvo_GetDruxAccountID)(), kCrmId);
    }

    // Polls a wait export once a frame until it reports the worker done.
    bool Done(bool (*wait)(), int maxFrames = 400) {
        return host.RunFrames([&] { return !wait(); }, maxFrames);
    }
    bool WorkersEnded(int maxFrames = 400) {
        return host.RunFrames([&] { return host.RunningThreads() == 0; }, maxFrames);
    }
    bool ReceivedOne(const char* pathEnd, size_t before) {
        return host.RunFrames([&] { return Received(pathEnd).size() > before; }, 300);
    }
    bool Logged(const std::string& line) { return host.HasLine(line); }

    TestHost host;
    std::string user;
    DWORD mainThread = 0;
    std::vector<Client> clients;
};

}  // namespace

TEST_F(LinkedServices, TheGameFlowFromTheLinkToShutdownAndUnload) {
    Link();
    const uint32_t count0 = NV(Norvo_GetRewardsUpdateCount)();
    ASSERT_TRUE(NV(Norvo_StartRewardFetchApi)());
    ASSERT_TRUE(Done(NV(Norvo_WaitRewardApi)));
    ASSERT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 1);
    EXPECT_EQ(NV(Norvo_GetRewardsUpdateCount)(), count0 + 2);
    EXPECT_EQ(NV(Norvo_GetTwitchRewardAuthResult)(), 1u);

    // The mock's default lists, as the game reads them.
    ASSERT_EQ(NV(Norvo_GetGeneralRewards_Size)(), 2);
    const struct {
        const char* id;
        uint32_t type, status;
    } general[] = {{"gen-1", 0, 0}, {"gen-2/x", 3, 2}};
    for (int32_t i = 0; i < 2; ++i) {
        GeneralRewardInfo g{};
        NV(Norvo_GetGeneralRewards_At)(i, &g);
        EXPECT_STREQ(g.incentiveId, general[i].id);
        EXPECT_EQ(g.incentiveType, general[i].type);
        EXPECT_EQ(g.rewardStatus, general[i].status);
    }
    ASSERT_EQ(NV(Norvo_GetTwitchRewards_Size)(), 1);
    EXPECT_STREQ(NV(Norvo_GetTwitchRewards_IncentiveID)(0), "tw-1");
    ASSERT_EQ(NV(Norvo_GetTwitchRewards_Drops_Size)(0), 2);
    const struct {
        const char* id;
        uint32_t status;
    } drops[] = {{"bn-1", 0}, {"bn-2", 3}};
    for (int32_t i = 0; i < 2; ++i) {
        TwitchDropInfo d{};
        NV(Norvo_GetTwitchRewards_Drops_At)(0, i, &d);
        EXPECT_STREQ(d.benefitId, drops[i].id);
        EXPECT_EQ(d.rewardStatus, drops[i].status);
    }

    // Granted in another order than the body lists them.
    EXPECT_TRUE(NV(Norvo_AddGrantedGeneralReward)("gen-2/x"));
    EXPECT_TRUE(NV(Norvo_AddGrantedGeneralReward)("gen-1"));
    EXPECT_TRUE(NV(Norvo_AddGrantedTwitchReward)("bn-2"));
    const size_t submitsBefore = Received(kSubmitPath).size();
    ASSERT_TRUE(NV(Norvo_StartRewardSubmitApi)());
    ASSERT_TRUE(Done(NV(Norvo_WaitRewardApi)));
    EXPECT_EQ(NV(Norvo_GetRewardSubmitApiResult)(), 1);
    const std::vector<mock::Entry> submits = Received(kSubmitPath);
    ASSERT_EQ(submits.size(), submitsBefore + 1);
    EXPECT_EQ(submits.back().method, "POST");
    EXPECT_EQ(submits.back().body, R"({"d_incentive_id":["gen-1","gen-2\/x"],"twitch_benefit_id":["bn-2"]})");

    ASSERT_TRUE(NV(Norvo_StartExternalLinkCheckApi)());
    ASSERT_TRUE(Done(NV(Norvo_WaitExternalLinkApi)));
    EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 1);
    EXPECT_EQ(NV(Norvo_GetExternalLinkStatus)("steam"), 2);
    EXPECT_EQ(NV(Norvo_GetExternalLinkStatus)("twitch"), 1);
    EXPECT_EQ(ServiceRequests("jwtkey"), 1);

    // Every service request named the linked player.
    int named = 0;
    picojson::object state = ServiceState();
    for (const picojson::value& v : state["verdicts"].get<picojson::array>()) {
        const picojson::object& o = v.get<picojson::object>();
        if (o.at("api").get<std::string>() == "jwtkey") continue;
        EXPECT_EQ(o.at("sub").get<std::string>(), kCrmId) << v.serialize();
        EXPECT_EQ(o.at("pf").get<std::string>(), "PC");
        ++named;
    }
    EXPECT_EQ(named, 3);

    // The game quits while both workers wait for answers that come late.
    QueueServiceForms("fetch", R"([{"default":true,"delay_ms":8000}])");
    QueueServiceForms("link", R"([{"default":true,"delay_ms":8000}])");
    const size_t fetchesBefore = Received(kFetchPath).size();
    const size_t linksBefore = Received(kLinkPath).size();
    ASSERT_TRUE(NV(Norvo_StartRewardFetchApi)());
    ASSERT_TRUE(NV(Norvo_StartExternalLinkCheckApi)());
    ASSERT_TRUE(ReceivedOne(kFetchPath, fetchesBefore));
    ASSERT_TRUE(ReceivedOne(kLinkPath, linksBefore));
    const auto t0 = Clock::now();
    NV(Norvo_ShutdownLogging)();
    // Each worker waits at most the HTTPS client's closing wait (3 s), never the answer.
    EXPECT_LT(MsSince(t0), 7000);
    EXPECT_EQ(host.RunningThreads(), 0);
    EXPECT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 2);
    EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 2);
    EXPECT_EQ(NV(Norvo_GetGeneralRewards_Size)(), 0);

    // The late answers arrive after FreeLibrary; the process goes on, and the
    // library leaves it once the requests it still owned have ended.
    host.RemoveLogCallbacks();
    host.Unload();
    EXPECT_TRUE(host.RunFrames([] { return GetModuleHandleA(kDll) == nullptr; }, 900));
    // Past the late answers in any case: a library that left too early crashes here.
    while (MsSince(t0) < 9000) Sleep(50);
    ASSERT_TRUE(host.Load());
    EXPECT_EQ(NV(Norvo_GetRewardsUpdateCount)(), 0u);
    EXPECT_EQ(NV(Norvo_GetDruxAccountID)(), nullptr);
}

TEST_F(LinkedServices, ACancelFromALogLineOnTheWorkersOwnThreadSignalsWithoutJoiningItself) {
    Link();
    for (const Client& c : clients) {
        SCOPED_TRACE(c.name);
        QueueServiceForms(c.api, R"([{"default":true,"delay_ms":8000}])");
        host.ClearLines();
        std::atomic<int> fromWorker{0};
        std::atomic<bool> cancelled{true};
        bool (*cancel)() = c.cancel;
        // The last line before the worker sends its request.
        host.onLogLine = [&, cancel](int, const char* line) {
            if (GetCurrentThreadId() != mainThread && std::strstr(line, "DRUX Account JWT: ") && fromWorker++ == 0)
                cancelled = cancel();
        };
        const int joins = host.JoinCalls();
        const auto t0 = Clock::now();
        ASSERT_TRUE(c.start());
        // The host only watches its threads: no host-side call competes with the callback's.
        ASSERT_TRUE(WorkersEnded(400));
        EXPECT_LT(MsSince(t0), 5000);  // not the 8 s answer
        host.onLogLine = nullptr;
        EXPECT_EQ(fromWorker.load(), 1);
        EXPECT_FALSE(cancelled.load());
        EXPECT_EQ(host.JoinCalls(), joins);
        // The next wait joins the worker, which saw the cancel.
        EXPECT_FALSE(c.wait());
        EXPECT_EQ(host.JoinCalls(), joins + 1);
        EXPECT_EQ(c.result(), 2);
        EXPECT_FALSE(c.cancel());
        EXPECT_FALSE(Logged("Cannot join"));
        EXPECT_FALSE(Logged("Exception occurred"));
        // The default answer again.
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(Done(c.wait));
        EXPECT_EQ(c.result(), 1);
    }
}

TEST_F(LinkedServices, AHostSideCallFromALogLineInsideAnotherIsRefused) {
    Link();
    auto startFetch = NV(Norvo_StartRewardFetchApi);
    auto startLink = NV(Norvo_StartExternalLinkCheckApi);
    auto waitFetch = NV(Norvo_WaitRewardApi);
    auto waitLink = NV(Norvo_WaitExternalLinkApi);
    auto grant = NV(Norvo_AddGrantedGeneralReward);
    struct Case {
        const char* name;
        const char* trigger;  // a line the outer call logs on the game's thread
        std::function<bool()> outer;
        bool outerResult;
        std::function<bool()> nested;
        const char* refusal;
        std::function<bool()> waitOuter;  // the outer call's worker, if any
    };
    const Case cases[] = {
        {"StartInStart", "StartRewardFetchApi: Create Fetch thread.", startFetch, true, startFetch,
         "ERROR: StartRewardFetchApi: Cannot call while any thread is running.\n", waitFetch},
        {"CancelInStart", "StartRewardFetchApi: Create Fetch thread.", startFetch, true, NV(Norvo_CancelRewardApi),
         "ERROR: CancelRewardApi: Cannot call while any thread is running.\n", waitFetch},
        {"WaitInStart", "StartRewardFetchApi: Create Fetch thread.", startFetch, true, waitFetch,
         "ERROR: WaitRewardApi: Cannot call while any thread is running.\n", waitFetch},
        {"LinkStartInStart", "StartExternalLinkCheckApi: Create ExternalLinkCheck thread.", startLink, true, startLink,
         "ERROR: StartExternalLinkCheckApi: Cannot call while any thread is running.\n", waitLink},
        {"LinkCancelInStart", "StartExternalLinkCheckApi: Create ExternalLinkCheck thread.", startLink, true,
         NV(Norvo_CancelExternalLinkApi), "ERROR: CancelExternalLinkApi: Cannot call while any thread is running.\n",
         waitLink},
        {"GrantInGrant", "AddGrantedGeneralReward: Incentive ID is not found.", [&] { return grant("nope"); }, false,
         [&] { return grant("gen-1"); }, "ERROR: AddGrantedGeneralReward: Cannot call while any thread is running.\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.ClearLines();
        int fired = 0;
        bool nestedResult = true;
        host.onLogLine = [&](int, const char* line) {
            if (GetCurrentThreadId() == mainThread && std::strstr(line, c.trigger) && fired++ == 0)
                nestedResult = c.nested();
        };
        const int created = host.CreatedThreads();
        // A line logged inside the host's callback goes to stderr, not back into it.
        StderrCapture capture;
        EXPECT_EQ(c.outer(), c.outerResult);
        const std::string nestedLines = capture.Stop();
        host.onLogLine = nullptr;
        EXPECT_EQ(fired, 1);
        EXPECT_FALSE(nestedResult);
        EXPECT_NE(nestedLines.find(c.refusal), std::string::npos) << nestedLines;
        // The outer call went on untouched: one worker, which ends normally.
        if (c.waitOuter) {
            EXPECT_EQ(host.CreatedThreads(), created + 1);
            ASSERT_TRUE(host.RunFrames([&] { return !c.waitOuter(); }, 400));
            EXPECT_EQ(NV(Norvo_GetRewardFetchApiResult)(), 1);
            EXPECT_EQ(NV(Norvo_GetGeneralRewards_Size)(), 2);
        } else {
            EXPECT_EQ(host.CreatedThreads(), created);
            EXPECT_TRUE(grant("gen-1"));  // the refused grant left nothing behind
        }
        EXPECT_FALSE(Logged("cancelled"));
    }
    EXPECT_EQ(NV(Norvo_GetExternalLinkCheckApiResult)(), 1);
}

TEST_F(LinkedServices, AHostJoinThatFailsLeavesTheWorkerForALaterWaitOrCancel) {
    Link();
    for (const Client& c : clients) {
        SCOPED_TRACE(c.name);
        host.ClearLines();
        // A wait whose join fails: the worker stays, unread.
        host.faults.joinFails = true;
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(WorkersEnded(400));
        int joins = host.JoinCalls();
        EXPECT_FALSE(c.wait());
        EXPECT_EQ(host.JoinCalls(), joins + 1);
        EXPECT_TRUE(Logged("ERROR: Join: Cannot join Unity thread.\n"));
        EXPECT_EQ(c.result(), 0);
        EXPECT_FALSE(c.start());
        host.faults.joinFails = false;
        EXPECT_FALSE(c.wait());
        EXPECT_EQ(host.JoinCalls(), joins + 2);
        EXPECT_EQ(c.result(), 1);

        // A cancel whose join fails still tells the worker to stop.
        QueueServiceForms(c.api, R"([{"default":true,"delay_ms":8000}])");
        const size_t before = Received(c.pathEnd).size();
        host.faults.joinFails = true;
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(ReceivedOne(c.pathEnd, before));
        const auto t0 = Clock::now();
        EXPECT_FALSE(c.cancel());
        EXPECT_LT(MsSince(t0), 500);
        ASSERT_TRUE(WorkersEnded(400));
        EXPECT_LT(MsSince(t0), 4500);  // the closing wait, not the answer
        host.faults.joinFails = false;
        joins = host.JoinCalls();
        EXPECT_TRUE(c.cancel());
        EXPECT_EQ(host.JoinCalls(), joins + 1);
        EXPECT_EQ(c.result(), 2);

        // And a later start works.
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(Done(c.wait));
        EXPECT_EQ(c.result(), 1);
    }
    EXPECT_EQ(NV(Norvo_GetExternalLinkStatus)("steam"), 2);
    EXPECT_EQ(NV(Norvo_GetGeneralRewards_Size)(), 2);
}

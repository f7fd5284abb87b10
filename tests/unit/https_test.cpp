// The HTTPS client against the mock servers: what goes on the wire, how
// answers and failures end, certificate checks, refusals and cancellation.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/static_heaps.h"
#include "core/zsync.h"
#include "mock_client.h"

using https::Https;

namespace {

std::mutex linesLock;
std::vector<std::string> lines;

bool Capture(int32_t, const char* line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back(line);
    return true;
}

std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(linesLock);
    return lines;
}

bool Logged(const std::string& line) {
    for (const std::string& l : Lines())
        if (l == line) return true;
    return false;
}

// 12017, the cancellation of a closed handle, is never an error line.
void ExpectNoCancelLine() {
    for (const std::string& l : Lines()) EXPECT_EQ(l.find("0x00002EF1"), std::string::npos) << l;
}

ULONGLONG Now() { return GetTickCount64(); }

bool WaitCompleted(const Https& h, unsigned ms = 10000) {
    const ULONGLONG end = Now() + ms;
    while (!h.IsCompleted()) {
        if (Now() > end) return false;
        Sleep(2);
    }
    return true;
}

bool WaitNoOpenRequests(unsigned ms = 2000) {
    const ULONGLONG end = Now() + ms;
    while (https::OpenRequestRecords() != 0) {
        if (Now() > end) return false;
        Sleep(5);
    }
    return true;
}

std::string Response(const Https& h) {
    const char* r = h.GetResponse();
    return r ? std::string(r) : std::string("<null>");
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(linesLock);
            lines.clear();
        }
        NorvoLog::SetThreshold(LogDebug);
        NorvoLog::SetLogCallback(Capture);
        NorvoLog::GetGlobalValues()->user_agent = "norvoUploadClient/1.7.0 (httpsTest)";
        ASSERT_TRUE(https::Initialize());
        scope = mock.Scope();
    }
    void TearDown() override {
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(LogNotice);
    }

    mock::Mock& mock = mock::Mock::Get();
    std::string scope;
};

TEST_F(HttpsTest, RequestsArriveAsGiven) {
    struct Case {
        int method;
        const char* listener;
        const char* verb;
        bool bodySent;
    } cases[] = {
        {Https::Post, "https", "POST", true},
        {Https::Get, "https", "GET", false},  // a GET given a body sends none
        {Https::Put, "https", "PUT", true},
        {Https::Post, "http", "POST", true},  // http:// opens without TLS
    };
    const std::string body("{\"k\":\"v\"}\0\x01\xff tail", 17);
    const HttpHeader headers[] = {
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer abc.def"},
        {"User-Agent", "norvoUploadClient/1.7.0 (httpsTest)"},
        {"X-Empty", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = scope + "/fidelity" + std::to_string(n++);
        mock.Script(path, R"([{"status":200,"body":"fine"}])");
        Https h;
        ASSERT_TRUE(h.Start(c.method, mock.Url(c.listener, path + "?a=1&b=%20x").c_str(), headers, 4, body.data(),
                            body.size()))
            << c.verb;
        ASSERT_TRUE(WaitCompleted(h)) << c.verb;
        EXPECT_TRUE(h.IsSucceeded()) << c.verb;
        EXPECT_EQ(h.GetStatusCode(), 200u);
        EXPECT_EQ(Response(h), "fine");

        auto entries = mock.Journal(path);
        ASSERT_EQ(entries.size(), 1u) << c.verb;
        const mock::Entry& e = entries[0];
        EXPECT_EQ(e.server, c.listener);
        EXPECT_EQ(e.method, c.verb);
        EXPECT_EQ(e.query, "a=1&b=%20x");
        EXPECT_EQ(e.HeaderValue("Host"), "localhost:" + std::to_string(mock.Port(c.listener)));
        // Our headers, in our order (WinHTTP adds its own around them).
        std::vector<std::string> ours;
        for (const mock::Header& hd : e.headers)
            for (const HttpHeader& want : headers)
                if (hd.name == want.name) ours.push_back(hd.name + ": " + hd.value);
        EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer abc.def",
                                                  "User-Agent: norvoUploadClient/1.7.0 (httpsTest)", "X-Empty: "}))
            << c.verb;
        if (c.bodySent) {
            EXPECT_EQ(e.body, body) << c.verb;
            EXPECT_EQ(e.HeaderValue("Content-Length"), std::to_string(body.size()));
        } else {
            EXPECT_EQ(e.body, "") << c.verb;
            EXPECT_TRUE(e.HeaderValue("Content-Length").empty() || e.HeaderValue("Content-Length") == "0");
        }
    }
    ExpectNoCancelLine();
}

TEST_F(HttpsTest, AnswersEndCompletedWithStatusAndWholeBody) {
    const std::string big = mock::Mock::PatternBytes(300000);
    struct Case {
        const char* answer;
        bool succeeded;
        uint32_t status;
        std::string response;
    } cases[] = {
        {R"({"status":200})", true, 200, ""},
        {R"({"status":200,"body_size":300000,"chunked":true})", true, 200, big},
        {R"({"status":200,"body_size":300000})", true, 200, big},
        {R"({"status":201,"body":"made"})", true, 201, "made"},
        {R"({"status":404,"body":"{\"error\":\"not here\"}"})", true, 404, "{\"error\":\"not here\"}"},
        {R"({"status":500,"body":"boom"})", true, 500, "boom"},
        // Wine ends a cut-off body like a whole one; the Content-Length tells them apart.
        {R"({"status":200,"body_size":100000,"drop":"mid_body","drop_after":30000})", false, 200, big.substr(0, 30000)},
        {R"({"status":200,"body_size":1000,"drop":"mid_body","drop_after":0})", false, 200, ""},
        {R"({"drop":"before_answer"})", false, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = scope + "/answer" + std::to_string(n++);
        mock.Script(path, std::string("[") + c.answer + "]");
        Https h;
        EXPECT_FALSE(h.IsCompleted());
        EXPECT_EQ(h.GetResponse(), nullptr);
        ASSERT_TRUE(h.Start(Https::Get, mock.Url("https", path).c_str(), nullptr, 0, nullptr, 0)) << c.answer;
        ASSERT_TRUE(WaitCompleted(h)) << c.answer;
        EXPECT_EQ(h.IsSucceeded(), c.succeeded) << c.answer;
        EXPECT_EQ(h.GetStatusCode(), c.status) << c.answer;
        EXPECT_EQ(h.IsStatusSuccess(), c.status >= 200 && c.status <= 299) << c.answer;
        const char* r = h.GetResponse();
        ASSERT_NE(r, nullptr);
        if (c.succeeded) {
            ASSERT_EQ(strlen(r), c.response.size()) << c.answer;  // whole, and NUL-terminated right after
            EXPECT_EQ(memcmp(r, c.response.data(), c.response.size()), 0) << c.answer;
        } else {
            // What arrived before the drop is a prefix of the body, still a C string.
            EXPECT_EQ(c.response.compare(0, strlen(r), r), 0) << c.answer;
        }
    }
}

TEST_F(HttpsTest, CertificatesAreChecked) {
    struct Case {
        const char* listener;
        bool succeeded;
    } cases[] = {
        {"https", true},
        {"https_self_signed", false},
        {"https_wrong_host", false},
        {"https_expired", false},
    };
    for (const Case& c : cases) {
        const std::string path = scope + "/" + c.listener;
        mock.Script(path, R"([{"status":200,"body":"trusted"}])");
        Https h;
        ASSERT_TRUE(h.Start(Https::Get, mock.Url(c.listener, path).c_str(), nullptr, 0, nullptr, 0)) << c.listener;
        ASSERT_TRUE(WaitCompleted(h)) << c.listener;
        EXPECT_EQ(h.IsSucceeded(), c.succeeded) << c.listener;
        EXPECT_EQ(h.GetStatusCode(), c.succeeded ? 200u : 0u) << c.listener;
        EXPECT_EQ(Response(h), c.succeeded ? "trusted" : "") << c.listener;
        // A refused certificate ends the handshake: the request never reaches the server.
        EXPECT_EQ(mock.Journal(path).size(), c.succeeded ? 1u : 0u) << c.listener;
    }
}

TEST_F(HttpsTest, RefusalsLeaveTheObjectUsable) {
    const std::string path = scope + "/refusals";
    mock.Script(path, R"([{"status":200,"body":"ok"}])");
    const std::string url = mock.Url("http", path);
    const HttpHeader good[] = {{"X-A", "a"}};
    const HttpHeader crName[] = {{"X-A\r\nX-Injected", "1"}};
    const HttpHeader lfValue[] = {{"X-A", "a\nX-Injected: 1"}};
    struct Case {
        int method;
        const char* url;
        const HttpHeader* headers;
        size_t count;
        const char* line;
    } cases[] = {
        {3, url.c_str(), good, 1, "ERROR: Start: Invalid method (3).\n"},
        {-1, url.c_str(), good, 1, "ERROR: Start: Invalid method (-1).\n"},
        {Https::Post, nullptr, good, 1, "ERROR: Start: Argument is null.\n"},
        {Https::Post, url.c_str(), nullptr, 1, "ERROR: Start: Argument is null.\n"},
        {Https::Post, url.c_str(), crName, 1, "ERROR: Start: Header contains CR or LF.\n"},
        {Https::Post, url.c_str(), lfValue, 1, "ERROR: Start: Header contains CR or LF.\n"},
        {Https::Post, "no url at all", good, 1, "ERROR: Start: WinHttpCrackUrl() failed. (code: 0x00002EE6)\n"},
    };
    Https h;
    for (const Case& c : cases) {
        EXPECT_FALSE(h.Start(c.method, c.url, c.headers, c.count, "x", 1)) << c.line;
        EXPECT_TRUE(Logged(c.line)) << c.line << (Lines().empty() ? "" : Lines().back());
        EXPECT_FALSE(h.IsCompleted());
    }
    EXPECT_EQ(mock.Journal(path).size(), 0u);
    // No headers at all is fine with a null array.
    ASSERT_TRUE(h.Start(Https::Post, url.c_str(), nullptr, 0, nullptr, 0));
    ASSERT_TRUE(WaitCompleted(h));
    EXPECT_EQ(Response(h), "ok");
    auto entries = mock.Journal(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].HasHeader("X-Injected"));
}

TEST_F(HttpsTest, SecondStartWhileRunningIsRefusedAndDisturbsNothing) {
    const std::string path = scope + "/busy";
    mock.Script(path, R"([{"status":200,"body":"first","delay_ms":400}])");
    Https h;
    ASSERT_TRUE(h.Start(Https::Post, mock.Url("https", path).c_str(), nullptr, 0, "1", 1));
    EXPECT_FALSE(h.Start(Https::Post, mock.Url("https", path).c_str(), nullptr, 0, "2", 1));
    EXPECT_TRUE(Logged("ERROR: Start: Already requesting.\n"));
    ASSERT_TRUE(WaitCompleted(h));
    EXPECT_TRUE(h.IsSucceeded());
    EXPECT_EQ(Response(h), "first");
    auto entries = mock.Journal(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].body, "1");
}

TEST(HttpsSession, InitializeNeedsACleanUserAgent) {
    NorvoLog::SetLogCallback(Capture);
    GetWinHttpSession()->reset();
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();

    values->user_agent.clear();
    EXPECT_FALSE(https::Initialize());
    EXPECT_TRUE(Logged("ERROR: Initialize: SetAppInformations() is not succeeded.\n"));
    Https h;
    EXPECT_FALSE(h.Start(Https::Get, "http://localhost:1/", nullptr, 0, nullptr, 0));
    EXPECT_TRUE(Logged("ERROR: Start: https::Initialize() is not succeeded.\n"));

    values->user_agent = "norvoUploadClient/1.7.0 (evil)\r\nX-Injected: 1";
    EXPECT_FALSE(https::Initialize());
    EXPECT_EQ(GetWinHttpSession()->get(), nullptr);

    values->user_agent = "norvoUploadClient/1.7.0 (\xc3\xa9t\xc3\xa9)";
    EXPECT_TRUE(https::Initialize());
    void* session = GetWinHttpSession()->get();
    EXPECT_NE(session, nullptr);
    EXPECT_TRUE(https::Initialize());  // already open: the same session
    EXPECT_EQ(GetWinHttpSession()->get(), session);
    NorvoLog::SetLogCallback(nullptr);
}

// Close on requests in every phase, each followed by a good request on the
// same object: a handle closed twice, or a late notification of the
// cancelled request, would break the good one.
TEST_F(HttpsTest, CloseThenReuseManyTimes) {
    const std::string stall = scope + "/stall", slow = scope + "/slow", good = scope + "/good";
    mock.Script(stall, R"([{"stall_ms":10}])");
    mock.Script(slow, R"([{"status":200,"body_size":40000,"chunked":true,"chunk_size":2000,"chunk_delay_ms":2}])");
    mock.Script(good, R"([{"status":200,"body_size":9000}])");
    const std::string expected = mock::Mock::PatternBytes(9000);
    const std::string urls[] = {mock.Url("http", stall), mock.Url("http", slow), mock.Url("http", stall)};
    const std::string goodUrl = mock.Url("http", good);

    Https h;
    ULONGLONG longestClose = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(h.Start(Https::Get, urls[i % 3].c_str(), nullptr, 0, nullptr, 0)) << i;
        Sleep(i % 3 == 2 ? 0 : static_cast<DWORD>(1 + i % 7));
        const ULONGLONG t0 = Now();
        h.Close();
        longestClose = std::max(longestClose, Now() - t0);
        ASSERT_TRUE(h.IsCompleted()) << i;
        EXPECT_FALSE(h.IsSucceeded() && i % 3 != 1) << i;

        ASSERT_TRUE(h.Start(Https::Get, goodUrl.c_str(), nullptr, 0, nullptr, 0)) << i;
        ASSERT_TRUE(WaitCompleted(h)) << i;
        ASSERT_TRUE(h.IsSucceeded()) << i;
        ASSERT_EQ(h.GetStatusCode(), 200u) << i;
        ASSERT_EQ(Response(h), expected) << i;
    }
    EXPECT_LE(longestClose, 3200u);
    h.Close();
    // Every request handle delivered its closing notification: none leaked.
    EXPECT_TRUE(WaitNoOpenRequests()) << https::OpenRequestRecords();
    ExpectNoCancelLine();
}

// Under Wine a closed request's running step is not aborted: the stalled
// requests below deliver their notifications after Close's wait has run out,
// one into an object that is running its next request and one into an object
// that no longer exists.
TEST_F(HttpsTest, LateNotificationsAfterCloseGaveUp) {
    const std::string stall = scope + "/longstall", next = scope + "/next";
    mock.Script(stall, R"([{"stall_ms":3800}])");
    mock.Script(next, R"([{"status":200,"body":"next one","delay_ms":1500}])");
    Https reused;
    auto dropped = std::make_unique<Https>();
    ASSERT_TRUE(reused.Start(Https::Post, mock.Url("https", stall).c_str(), nullptr, 0, "a", 1));
    ASSERT_TRUE(dropped->Start(Https::Post, mock.Url("https", stall).c_str(), nullptr, 0, "b", 1));
    ASSERT_EQ(mock.WaitJournal(stall, 2).size(), 2u);

    // The worker's side: it polls in slices of 16 ms and sees its cancel within one.
    NorvoCore::ZEvent cancel;
    ULONGLONG signalledAt = 0;
    std::thread canceller([&] {
        Sleep(50);
        signalledAt = Now();
        cancel.Signal();
    });
    while (!reused.IsCompleted() && cancel.WaitFor(16) != NorvoCore::ZEvent::Signalled) {
    }
    const ULONGLONG seen = Now();
    canceller.join();
    EXPECT_LE(seen - signalledAt, 100u);  // one 16 ms slice, with room for a loaded machine

    std::thread destroyer([&] { dropped.reset(); });
    const ULONGLONG t0 = Now();
    reused.Close();
    const ULONGLONG closeTook = Now() - t0;
    EXPECT_LE(closeTook, 3300u);
    EXPECT_TRUE(reused.IsCompleted());
    EXPECT_FALSE(reused.IsSucceeded());

    ASSERT_TRUE(reused.Start(Https::Post, mock.Url("https", next).c_str(), nullptr, 0, "c", 1));
    ASSERT_TRUE(WaitCompleted(reused));
    destroyer.join();
    EXPECT_TRUE(reused.IsSucceeded());
    EXPECT_EQ(reused.GetStatusCode(), 200u);
    EXPECT_EQ(Response(reused), "next one");

    EXPECT_EQ(mock.Journal(next).size(), 1u);
    // The stalled requests end a little later; their closing notifications
    // still find their records, the destroyed object's included.
    EXPECT_TRUE(WaitNoOpenRequests(3000)) << https::OpenRequestRecords();
    ExpectNoCancelLine();
}

TEST(HttpsNotify, NullContextIsRefused) {
    NorvoLog::SetLogCallback(Capture);
    https::OnNotify(nullptr, 0, 0x20000, nullptr, 0);
    EXPECT_TRUE(Logged("ERROR: OnNotify: [WinHttp] Callback context is null.\n"));
    NorvoLog::SetLogCallback(nullptr);
}

}  // namespace

namespace {
// At unload the registry tears down under the loader lock: an https::Https
// held there must not wait for a closing notification that a WinHTTP thread
// would have to deliver.
void TearDownWithStalledRequest() {
    NorvoLog::GetGlobalValues()->user_agent = "norvoUploadClient/1.7.0 (unload)";
    if (!https::Initialize()) _exit(2);
    mock::Mock& m = mock::Mock::Get();
    const std::string path = m.Scope() + "/unload";
    m.Script(path, R"([{"stall_ms":2500}])");
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    Https* held = NorvoLog::GetHeld<Https>(slot, [] { return NorvoLog::MakeHolder<Https>(); });
    if (!held->Start(Https::Get, m.Url("http", path).c_str(), nullptr, 0, nullptr, 0)) _exit(3);
    if (m.WaitJournal(path, 1).size() != 1) _exit(4);
    const ULONGLONG t0 = GetTickCount64();
    NorvoLog::GetStaticHeaps().TearDown();
    _exit(GetTickCount64() - t0 < 1000 ? 0 : 5);
}
}  // namespace

TEST(HttpsUnloadDeathTest, TeardownDoesNotWaitForClosingNotifications) {
    EXPECT_EXIT(TearDownWithStalledRequest(), ::testing::ExitedWithCode(0), "");
}

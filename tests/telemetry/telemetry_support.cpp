#include "telemetry_support.h"

#include <windows.h>

#include "core/global_values.h"
#include "core/host_threads.h"
#include "core/https/https.h"
#include "core/log.h"
#include "mock_client.h"
#include "upload/access_token.h"
#include "upload/message_builder.h"
#include "upload/lifecycle.h"
#include "upload/message_data.h"
#include "upload/send_queue_thread.h"
#include "upload/send_timing.h"
#include "upload/upload_state.h"

namespace telemetry_test {
namespace {

std::mutex& LinesLock() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& LineStore() {
    static std::vector<std::string> lines;
    return lines;
}
std::vector<std::chrono::steady_clock::time_point>& TimeStore() {
    static std::vector<std::chrono::steady_clock::time_point> times;
    return times;
}
bool Record(int32_t, const char* line) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().push_back(line ? line : "");
    TimeStore().push_back(now);
    return true;
}

struct HostThreads {
    std::mutex lock;
    std::map<int32_t, std::thread> threads;
    int32_t next = 1;
};
HostThreads& Threads() {
    static HostThreads h;
    return h;
}
int32_t CreateThread(const char*, UnityThreadEntry entry, void* arg) {
    HostThreads& h = Threads();
    std::lock_guard<std::mutex> g(h.lock);
    const int32_t id = h.next++;
    h.threads[id] = std::thread(entry, arg);
    return id;
}
bool JoinThread(int32_t id) {
    std::thread t;
    {
        HostThreads& h = Threads();
        std::lock_guard<std::mutex> g(h.lock);
        auto it = h.threads.find(id);
        if (it == h.threads.end()) return false;
        t = std::move(it->second);
        h.threads.erase(it);
    }
    if (t.joinable()) t.join();
    return true;
}
bool DeleteThread(int32_t) { return true; }

picojson::value Parse(const std::string& text) {
    picojson::value v;
    std::string err = picojson::parse(v, text);
    if (!err.empty()) ADD_FAILURE() << "mock answer is not JSON: " << err << " in " << text;
    return v;
}

}  // namespace

void Lines::Install() {
    NorvoLog::SetThreshold(0);
    NorvoLog::SetLogCallback(&Record);
}
void Lines::Remove() {
    NorvoLog::SetLogCallback(nullptr);
    NorvoLog::SetThreshold(2);
}
std::vector<std::string> Lines::All() {
    std::lock_guard<std::mutex> g(LinesLock());
    return LineStore();
}
void Lines::Clear() {
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().clear();
    TimeStore().clear();
}
std::vector<std::chrono::steady_clock::time_point> Lines::Times(const std::string& needle) {
    std::lock_guard<std::mutex> g(LinesLock());
    std::vector<std::chrono::steady_clock::time_point> times;
    for (size_t i = 0; i < LineStore().size(); ++i)
        if (LineStore()[i].find(needle) != std::string::npos) times.push_back(TimeStore()[i]);
    return times;
}
size_t Lines::Count(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : All())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}
bool Lines::WaitFor(const std::string& needle, unsigned ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Has(needle)) return true;
        Sleep(5);
    }
    return Has(needle);
}
std::string Lines::Dump() {
    std::string all;
    for (const std::string& l : All()) all += l;
    return all;
}

std::string MockCall(bool post, const std::string& pathAndQuery, const std::string& body) {
    https::Https request;
    const std::string url = mock::Mock::Get().Url("http", pathAndQuery);
    HttpHeader header("Content-Type", "application/json");
    if (!request.Start(post ? https::Https::Post : https::Https::Get, url.c_str(), &header, 1, body.data(),
                       body.size())) {
        ADD_FAILURE() << "mock call failed to start: " << pathAndQuery;
        return std::string();
    }
    for (int i = 0; i < 5000 && !request.IsCompleted(); ++i) Sleep(1);
    const char* response = request.GetResponse();
    return response ? response : "";
}

void QueueForms(const std::string& path, const std::string& formsJson) {
    MockCall(true, "/telemetry/forms", "{\"path\":\"" + path + "\",\"forms\":" + formsJson + "}");
}

picojson::object State(const std::string& path) {
    picojson::value v = Parse(MockCall(false, "/telemetry/state?path=" + path));
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
}

size_t Verdicts(const std::string& path) {
    picojson::object s = State(path);
    return s["verdicts"].is<picojson::array>() ? s["verdicts"].get<picojson::array>().size() : 0;
}

picojson::array WaitMessages(const std::string& path, size_t count, unsigned ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    picojson::array kept;
    do {
        picojson::object s = State(path);
        if (s["messages"].is<picojson::array>()) kept = s["messages"].get<picojson::array>();
        if (kept.size() >= count) break;
        Sleep(20);
    } while (std::chrono::steady_clock::now() < end);
    return kept;
}

void JoinHostThread(int32_t id) { JoinThread(id); }

void InstallHostThreads() { NorvoCore::SetHostThreadFunctions(CreateThread, JoinThread, DeleteThread); }

void TelemetryTest::SetUp() {
    using namespace NorvoUpload;
    InstallHostThreads();
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    values->project = "norvoTelemetryTest";
    values->platform = "Windows";
    values->language = "en";
    values->region = "US";
    values->user_agent = "norvoUploadClient/1.7.0 (norvoTelemetryTest)";
    values->SetUserId("01234567-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(https::Initialize());
    MockCall(true, "/telemetry/reset", "{}");

    UploadTiming& timing = GetUploadTiming();
    timing = UploadTiming();
    timing.recoverySliceMs = 200;
    timing.networkCheckMs = 100;

    StoreAccessToken(std::string());
    GetMessageData().accessTokenTime = -1;
    AccessTokenFirstAttempt = true;
    AccessEndpointDevMode = 0;
    CloudMode = false;
    HeartbeatDelay = 600;
    SendQueueDelay = 100;
    RecoveryWaitModeSpanNg = 1;
    RecoveryWaitModeSpanNetwork = 1;

    // getAccessToken and SendLog called directly wait on the stop event.
    MessageData& data = GetMessageData();
    if (!data.stopEvent) data.stopEvent.reset(new NorvoCore::ZEvent());
    if (!data.sendEvent) data.sendEvent.reset(new NorvoCore::ZEvent());
    if (!data.queueLock) data.queueLock.reset(new NorvoCore::ZMutex());
    LoggingAvailable = true;
    Lines::Install();
    Lines::Clear();
}

void TelemetryTest::TearDown() {
    using namespace NorvoUpload;
    StopSendQueueThread();
    LoggingAvailable = false;
    // A test's clock may point at its own locals, which are gone now.
    GetUploadTiming() = UploadTiming();
    picojson::object s = State(kTokenPath);
    std::vector<std::string> forbidden = secrets;
    if (s["issued"].is<picojson::array>()) {
        for (const picojson::value& t : s["issued"].get<picojson::array>()) forbidden.push_back(t.to_str());
    }
    forbidden.push_back("Bearer");
    forbidden.push_back("$2b$");
    for (const std::string& line : Lines::All()) {
        for (const std::string& f : forbidden) {
            EXPECT_EQ(line.find(f), std::string::npos) << "a secret reached the log: " << line;
        }
    }
    // Every request that reached the servers passed their checks.
    for (const char* path : {kTokenPath, kLogPath}) {
        picojson::object st = State(path);
        if (!st["verdicts"].is<picojson::array>()) continue;
        for (const picojson::value& v : st["verdicts"].get<picojson::array>()) {
            const picojson::object& o = v.get<picojson::object>();
            auto ok = o.find("ok");
            EXPECT_TRUE(ok != o.end() && ok->second.evaluate_as_boolean()) << path << ": " << v.serialize();
        }
    }
    Lines::Remove();
    StoreAccessToken(std::string());
    GetMessageData().accessTokenTime = -1;
}

MsgPack TelemetryTest::Push(const char* eventName, int32_t value) {
    using namespace NorvoUpload;
    ParameterMap user, event;
    event[MsgPack("value")] = MsgPack(value);
    MsgPack message;
    MakeMessage(message, eventName, std::move(user), std::move(event), 0);
    MessageData& data = GetMessageData();
    {
        NorvoCore::ZMutex::ScopedLock guard(data.queueLock.get());
        PushMessageQueueInLock(message, false);
        data.sendEvent->Signal();
    }
    return message;
}

}  // namespace telemetry_test

#include "service_support.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "account/account_client.h"
#include "account/account_data.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/host_threads.h"
#include "core/log.h"
#include "include/norvo_services.h"
#include "mock_client.h"
#include "services/vessa.h"
#include "upload/upload_state.h"

namespace service_test {
namespace {

std::mutex& LinesLock() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& LineStore() {
    static std::vector<std::string> lines;
    return lines;
}
bool Record(int32_t, const char* line) {
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().push_back(line ? line : "");
    return true;
}

// Host threads as a game engine gives them.
std::mutex threadLock;
std::map<int32_t, std::unique_ptr<std::thread>> threads;
int32_t nextId = 0;

int32_t CreateThread(const char*, UnityThreadEntry entry, void* arg) {
    std::lock_guard<std::mutex> g(threadLock);
    const int32_t id = nextId++;
    threads[id].reset(new std::thread([entry, arg] { entry(arg); }));
    return id;
}
bool JoinThread(int32_t id) {
    std::unique_ptr<std::thread>* t = nullptr;
    {
        std::lock_guard<std::mutex> g(threadLock);
        auto it = threads.find(id);
        if (it == threads.end()) return false;
        t = &it->second;
    }
    if ((*t)->joinable()) (*t)->join();
    return true;
}
bool DeleteThread(int32_t id) {
    std::lock_guard<std::mutex> g(threadLock);
    return threads.erase(id) == 1;
}

picojson::value Parse(const std::string& text) {
    picojson::value v;
    const std::string err = picojson::parse(v, text);
    if (!err.empty()) ADD_FAILURE() << "mock answer is not JSON: " << err << " in " << text;
    return v;
}

std::vector<std::string> Encodings(const std::string& secret) {
    std::string json = picojson::value(secret).serialize();
    json = json.substr(1, json.size() - 2);
    return {secret,
            urlEncode(secret.c_str()),
            json,
            EncodeBase64(secret.data(), secret.size(), false),
            EncodeBase64(secret.data(), secret.size(), true),
            EncodeBase64Url(secret.data(), secret.size())};
}

}  // namespace

std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> g(LinesLock());
    return LineStore();
}
void ClearLog() {
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().clear();
}
bool Logged(const std::string& needle) {
    for (const std::string& l : LogLines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}
std::string LogDump() {
    std::string all;
    for (const std::string& l : LogLines()) all += l;
    return all;
}

std::string MockCall(bool post, const std::string& pathAndQuery, const std::string& body) {
    https::Https call;
    const std::string url = mock::Mock::Get().Url("http", pathAndQuery);
    HttpHeader header("Content-Type", "application/json");
    if (!call.Start(post ? https::Https::Post : https::Https::Get, url.c_str(), &header, 1, body.data(), body.size())) {
        ADD_FAILURE() << "mock call failed to start: " << pathAndQuery;
        return std::string();
    }
    for (int i = 0; i < 5000 && !call.IsCompleted(); ++i) Sleep(1);
    const char* response = call.GetResponse();
    if (call.GetStatusCode() != 200) ADD_FAILURE() << "mock control " << pathAndQuery << ": " << (response ? response : "");
    return response ? response : "";
}

void QueueForms(const std::string& api, const std::string& formsJson) {
    MockCall(true, "/services/forms", "{\"api\":\"" + api + "\",\"forms\":" + formsJson + "}");
}

picojson::object State() {
    picojson::value v = Parse(MockCall(false, "/services/state"));
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
}

int Requests(const std::string& api) {
    picojson::object s = State();
    if (!s["requests"].is<picojson::object>()) return -1;
    picojson::value& n = s["requests"].get<picojson::object>()[api];
    return n.is<double>() ? static_cast<int>(n.get<double>()) : -1;
}

picojson::array Verdicts() {
    picojson::object s = State();
    return s["verdicts"].is<picojson::array>() ? s["verdicts"].get<picojson::array>() : picojson::array();
}

bool WaitUntilDone(bool (*wait)(), int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (!wait()) return true;
        Sleep(16);
    }
    return false;
}

void ServiceTest::SetUp() {
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    values->project = kProject;
    values->platform = "Windows";
    values->language = "en";
    values->region = "US";
    values->user_agent = std::string("norvoUploadClient/1.7.0 (") + kProject + ")";
    ASSERT_TRUE(https::Initialize());
    NorvoUpload::UploadInitialized = true;
    NorvoCore::SetHostThreadFunctions(&CreateThread, &JoinThread, &DeleteThread);

    // A linked account, as the link would leave it.
    ASSERT_TRUE(NorvoAccount::InitializeDruxAccount());
    NorvoAccount::DruxAccountData& account = NorvoAccount::GetAccountData();
    {
        NorvoCore::ZMutex::ScopedLock guard(account.lock.get());
        account.crmId.Set(kCrmId);
    }
    NorvoAccount::GetAccountState().DruxAccountStatus = static_cast<int32_t>(NorvoAccount::DruxAccountStatus::Linked);
    NorvoAccount::GetAccountState().AccountDevMode = 0;
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 0;

    MockCall(true, "/services/reset", "{}");
    ASSERT_TRUE(Vessa::SetServiceClientParam(kClientId, kClientSecret));
    NorvoLog::SetThreshold(0);
    NorvoLog::SetLogCallback(&Record);
    ClearLog();
}

void ServiceTest::TearDown() {
    Norvo_CancelRewardApi();
    Norvo_CancelExternalLinkApi();
    Vessa::SetCancelEventMakerForTest(nullptr);

    std::vector<std::string> forbidden = secrets;
    picojson::object state = State();
    if (state["keys"].is<picojson::array>()) {
        for (const picojson::value& k : state["keys"].get<picojson::array>())
            if (k.is<std::string>()) forbidden.push_back(k.get<std::string>());
    }
    using NorvoConfig::Id;
    for (Id id : {Id::svc_signature_key_0, Id::svc_signature_key_1, Id::svc_signature_key_2})
        forbidden.push_back(NorvoConfig::Get(id));
    forbidden.push_back(kClientSecret);
    forbidden.push_back(std::string(kClientId) + ":" + kClientSecret);
    // A service JWT starts with the configured header segment.
    forbidden.push_back(NorvoConfig::Get(Id::svc_jwt_header) + ".");
    const std::vector<std::string> lines = LogLines();
    for (const std::string& secret : forbidden) {
        if (secret.size() < 6) continue;
        for (const std::string& form : Encodings(secret)) {
            for (const std::string& line : lines) {
                EXPECT_EQ(line.find(form), std::string::npos) << "a secret reached the log: " << line;
            }
        }
    }
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Bearer "), std::string::npos) << line;
        EXPECT_EQ(line.find("Basic "), std::string::npos) << line;
    }
    if (!refusalsExpected) {
        for (const picojson::value& v : state["verdicts"].is<picojson::array>() ? state["verdicts"].get<picojson::array>()
                                                                                : picojson::array()) {
            const picojson::object& o = v.get<picojson::object>();
            auto ok = o.find("ok");
            EXPECT_TRUE(ok != o.end() && ok->second.evaluate_as_boolean()) << v.serialize();
        }
    }
    NorvoLog::SetLogCallback(nullptr);
    NorvoLog::SetThreshold(2);
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 0;
    NorvoAccount::GetAccountState().DruxAccountStatus = 0;
    NorvoUpload::UploadInitialized = false;
}

}  // namespace service_test

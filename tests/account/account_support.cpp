#include "account_support.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <thread>

#include "account/account_data.h"
#include "account/account_timing.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "upload/upload_state.h"

namespace account_test {

namespace {
std::mutex gThreadLock;
std::map<int32_t, std::thread> gThreads;
int32_t gNextThread = 0;
std::function<void()> gInsideJoin;
}  // namespace

std::atomic<int> gStartDelayMs{0};
std::atomic<int> gJoins{0};

void SetInsideJoin(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(gThreadLock);
    gInsideJoin = std::move(hook);
}

int32_t CreateHostThread(const char*, UnityThreadEntry entry, void* arg) {
    std::lock_guard<std::mutex> g(gThreadLock);
    const int32_t id = gNextThread++;
    gThreads[id] = std::thread([entry, arg] {
        if (int ms = gStartDelayMs.load()) Sleep(ms);
        entry(arg);
    });
    return id;
}

bool JoinHostThread(int32_t id) {
    ++gJoins;
    std::function<void()> inside;
    {
        std::lock_guard<std::mutex> g(gThreadLock);
        inside.swap(gInsideJoin);
    }
    if (inside) inside();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(gThreadLock);
        auto it = gThreads.find(id);
        if (it == gThreads.end()) return false;
        t = std::move(it->second);
        gThreads.erase(it);
    }
    if (t.joinable()) t.join();
    return true;
}

bool DeleteHostThread(int32_t) { return true; }
namespace {

using NorvoAccount::AccountApi;

struct Line {
    std::string text;
    Clock::time_point time;
};

std::mutex& LinesLock() {
    static std::mutex m;
    return m;
}
std::vector<Line>& LineStore() {
    static std::vector<Line> lines;
    return lines;
}
bool Record(int32_t, const char* line) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().push_back({line ? line : "", now});
    return true;
}

picojson::value Parse(const std::string& text) {
    picojson::value v;
    const std::string err = picojson::parse(v, text);
    if (!err.empty()) ADD_FAILURE() << "mock answer is not JSON: " << err << " in " << text;
    return v;
}

std::string JsonEscaped(const std::string& text) { return picojson::value(text).serialize(); }

// Every form in which a secret could reach a log line.
std::vector<std::string> Encodings(const std::string& secret) {
    std::string json = JsonEscaped(secret);
    json = json.substr(1, json.size() - 2);
    return {secret,
            urlEncode(secret.c_str()),
            json,
            EncodeBase64(secret.data(), secret.size(), false),
            EncodeBase64(secret.data(), secret.size(), true),
            EncodeBase64Url(secret.data(), secret.size())};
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
    std::vector<std::string> all;
    for (const Line& l : LineStore()) all.push_back(l.text);
    return all;
}
void Lines::Clear() {
    std::lock_guard<std::mutex> g(LinesLock());
    LineStore().clear();
}
size_t Lines::Count(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : All())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}
std::string Lines::Dump() {
    std::string all;
    for (const std::string& l : All()) all += l;
    return all;
}
Clock::time_point Lines::First(const std::string& needle) {
    std::lock_guard<std::mutex> g(LinesLock());
    for (const Line& l : LineStore())
        if (l.text.find(needle) != std::string::npos) return l.time;
    return Clock::time_point();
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

void QueueForms(AccountApi api, const std::string& formsJson) {
    MockCall(true, "/account/forms",
             "{\"api\":" + std::to_string(static_cast<int>(api)) + ",\"forms\":" + formsJson + "}");
}

picojson::object State() {
    picojson::value v = Parse(MockCall(false, "/account/state"));
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
}

picojson::array Verdicts() {
    picojson::object s = State();
    return s["verdicts"].is<picojson::array>() ? s["verdicts"].get<picojson::array>() : picojson::array();
}

std::vector<std::string> Issued(const std::string& kind) {
    picojson::object s = State();
    std::vector<std::string> values;
    if (!s["issued"].is<picojson::object>()) return values;
    picojson::object& issued = s["issued"].get<picojson::object>();
    auto it = issued.find(kind);
    if (it == issued.end() || !it->second.is<picojson::array>()) return values;
    for (const picojson::value& v : it->second.get<picojson::array>())
        if (v.is<std::string>()) values.push_back(v.get<std::string>());
    return values;
}

std::vector<mock::Entry> Requests() { return mock::Mock::Get().Journal("/cfg/da/"); }

std::string BaseUrl(int env, int label) {
    return "https://localhost:" + std::to_string(mock::Mock::Get().Port("configured")) + "/cfg/da/e" +
           std::to_string(env) + "/h" + std::to_string(label) + "/dom";
}

void AccountTest::SetUp() {
    NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
    values->project = kProject;
    values->platform = "Windows";
    values->language = "en";
    values->region = "US";
    values->user_agent = std::string("norvoUploadClient/1.7.0 (") + kProject + ")";
    values->SetUserId(kUserId);
    ASSERT_TRUE(https::Initialize());
    NorvoUpload::UploadInitialized = true;
    NorvoUpload::UserAge = 0;

    NorvoAccount::DruxAccountData& data = NorvoAccount::GetAccountData();
    data.clientId = kClientId;
    data.clientSecret = kClientSecret;
    NorvoAccount::AccountState& state = NorvoAccount::GetAccountState();
    state.AccountDevMode = 0;
    state.DummyDruxAccountStatus = 0;
    NorvoAccount::ResetAccountTiming();
    NorvoAccount::GetAccountTiming().retry429Ms = 300;

    MockCall(true, "/account/reset", "{}");
    mock::Mock::Get().Reset("/cfg/da/");
    Lines::Install();
    Lines::Clear();
}

void AccountTest::TearDown() {
    std::vector<std::string> forbidden = secrets;
    for (const char* kind : {"key", "access_token", "refresh_token", "id_token", "device_code", "mfa_token"}) {
        for (const std::string& v : Issued(kind)) forbidden.push_back(v);
    }
    using NorvoConfig::Id;
    for (Id id : {Id::da_signature_key_0, Id::da_signature_key_1, Id::da_signature_key_2, Id::da_jwt_default_key_0,
                  Id::da_jwt_default_key_1, Id::da_jwt_default_key_2}) {
        forbidden.push_back(NorvoConfig::Get(id));
    }
    forbidden.push_back(kClientSecret);
    forbidden.push_back(kPassword);
    forbidden.push_back(std::string(kClientId) + ":" + kClientSecret);
    // A JWT starts with the configured header segment.
    forbidden.push_back(NorvoConfig::Get(Id::da_jwt_header) + ".");
    const std::vector<std::string> lines = Lines::All();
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
        for (const picojson::value& v : Verdicts()) {
            const picojson::object& o = v.get<picojson::object>();
            auto ok = o.find("ok");
            EXPECT_TRUE(ok != o.end() && ok->second.evaluate_as_boolean()) << v.serialize();
        }
    }
    Lines::Remove();
    NorvoAccount::ResetAccountTiming();
    NorvoAccount::GetAccountState().DummyDruxAccountStatus = 0;
    NorvoAccount::GetAccountState().AccountDevMode = 0;
    NorvoUpload::UploadInitialized = false;
}

std::string AccountTest::IssuedKey() {
    std::string key;
    EXPECT_EQ(NorvoAccount::CallJWTKeyApi(&cancel, &request, key), NorvoAccount::ApiResult::Success) << Lines::Dump();
    return key;
}

NorvoAccount::TokenInfo AccountTest::Login() {
    NorvoAccount::TokenInfo tokens;
    std::string mfa;
    EXPECT_EQ(NorvoAccount::CallPasswordLoginTokenApi(&cancel, &request, kPasswordClientId, "player@norvo.test",
                                                      kPassword, tokens, mfa),
              NorvoAccount::ApiResult::Success)
        << Lines::Dump();
    return tokens;
}

std::string AccountTest::DeviceCodeBody() {
    NorvoAccount::AuthInfo auth;
    auth.deviceClientId = kDeviceClientId;
    NorvoAccount::MailLoginInfo info;
    EXPECT_EQ(NorvoAccount::CallMailLoginInfoApi(&cancel, &request, auth, info), NorvoAccount::ApiResult::Success)
        << Lines::Dump();
    std::string body;
    EXPECT_TRUE(NorvoAccount::MakeMailLoginTokenApiBody(kDeviceClientId, info.deviceCode, body));
    return body;
}

}  // namespace account_test

/*
 * Talks to the telemetry mock over plain HTTP and starts the test program again as a child
 * process. The queueing and state calls go through one blocking request function that returns the
 * body as text. The message lookups parse that text as JSON and filter it by user ID, so a failed
 * request looks the same as a server that kept nothing.
 */
#include "tests/session/session_support.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <random>
#include <vector>

#include "mock_client.h"

namespace session {
namespace {
// Widens char by char without decoding, so the text must be ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
}  // namespace

std::string MockHttp(bool post, const std::string& pathAndQuery, const std::string& body) {
    const int port = mock::Mock::Get().Port("http");
    std::string out;
    HINTERNET session = WinHttpOpen(L"session-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return out;
    HINTERNET connect = WinHttpConnect(session, L"localhost", static_cast<INTERNET_PORT>(port), 0);
    // The temporary from Wide lives until the whole expression ends, so its c_str() stays valid
    // during the call.
    HINTERNET request = connect ? WinHttpOpenRequest(connect, post ? L"POST" : L"GET", Wide(pathAndQuery).c_str(),
                                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                : nullptr;
    const wchar_t* headers = L"Content-Type: application/json\r\n";
    // A header length of -1 makes WinHTTP measure the null-terminated string. The body size is
    // given twice, as the part sent now and as the total, because nothing is written later.
    if (request &&
        WinHttpSendRequest(request, headers, static_cast<DWORD>(-1L), const_cast<char*>(body.data()),
                           static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, &chunk[0], available, &read) || read == 0) break;
            // Fewer bytes than announced may arrive, so only the part really read is appended.
            out.append(chunk.data(), read);
        }
    }
    if (request) WinHttpCloseHandle(request);
    if (connect) WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    return out;
}

void QueueForms(const std::string& path, const std::string& formsJson) {
    // Both strings are pasted in unescaped: formsJson must be valid JSON, and path must hold no
    // quotes or backslashes.
    MockHttp(true, "/telemetry/forms", "{\"path\":\"" + path + "\",\"forms\":" + formsJson + "}");
}

picojson::object TelemetryState(const std::string& path) {
    picojson::value v;
    const std::string text = MockHttp(false, "/telemetry/state?path=" + path);
    picojson::parse(v, text);
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
}

std::vector<std::pair<picojson::object, picojson::value>> EntriesOf(const std::string& userId) {
    std::vector<std::pair<picojson::object, picojson::value>> out;
    picojson::object state = TelemetryState(kLogPath);
    // operator[] adds a null for a missing key, so an empty state ends here too.
    if (!state["messages"].is<picojson::array>()) return out;
    for (const picojson::value& entry : state["messages"].get<picojson::array>()) {
        if (!entry.is<picojson::object>()) continue;
        const picojson::object& e = entry.get<picojson::object>();
        auto m = e.find("message");
        if (m == e.end() || !m->second.is<picojson::object>()) continue;
        const picojson::object& message = m->second.get<picojson::object>();
        auto u = message.find("user_id");
        if (u == message.end() || !u->second.is<std::string>() || u->second.get<std::string>() != userId) continue;
        auto f = e.find("form");
        // An entry without a form gets a null value, which callers read as accepted.
        out.emplace_back(message, f == e.end() ? picojson::value() : f->second);
    }
    return out;
}

std::vector<picojson::object> MessagesOf(const std::string& userId) {
    std::vector<picojson::object> out;
    for (auto& e : EntriesOf(userId)) out.push_back(e.first);
    return out;
}

std::string NewUserId() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ GetTickCount64());
    char text[40];
    const uint64_t a = gen(), b = gen();
    // Each number supplies 16 hex digits, a as 8+4+4 and b as 4+12. With four hyphens and the
    // terminator that is 37 bytes, within the 40 of text.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

unsigned long RunThisProgram(const std::string& test, const char* variable, const std::string& value) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    // The child gets a copy of this process's environment, so the variable must be set before the
    // start. It is removed right after, even if the start failed.
    SetEnvironmentVariableA(variable, value.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a non-const command line, hence the writable, null-terminated copy.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(variable, nullptr);
    if (!started) return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, 120000);
    // Stays in place if the exit code can't be read, distinct from the value for a failed start.
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

}  // namespace session

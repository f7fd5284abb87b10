#include "mock_client.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <stdexcept>

#include "picojson.h"

namespace mock {
namespace {

// Converts UTF-8 to UTF-16 in two calls, the first only to learn the length. The length is passed
// explicitly, so no terminator is counted. An empty string returns early because
// MultiByteToWideChar fails on a length of zero.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// A file that cannot be opened gives the same empty string as an empty file; Get treats both as a
// missing state file.
std::string ReadFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// picojson reports errors through the returned string, and empty means success.
picojson::value Parse(const std::string& text) {
    picojson::value v;
    std::string err = picojson::parse(v, text);
    if (!err.empty()) throw std::runtime_error("mock: bad JSON from the control interface: " + err);
    return v;
}

std::string DecodeBase64(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    // Each character adds 6 bits and a byte is taken as soon as 8 are pending. For "QUI=" the
    // values 16 and 20 give 12 bits: 'A' comes out and 4 bits stay; 8 makes them 10, 'B' comes out
    // and 2 zero bits are dropped. Characters outside the alphabet, such as the padding, are
    // skipped.
    for (char c : in) {
        size_t i = chars.find(c);
        if (i == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(i);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The result includes the surrounding quotes, so callers insert it into JSON without adding their
// own.
std::string Escape(const std::string& s) { return picojson::value(s).serialize(); }

}  // namespace

// A header that is present but empty also gives ""; HasHeader tells the two cases apart.
std::string Entry::HeaderValue(const std::string& name) const {
    for (const Header& h : headers)
        if (Lower(h.name) == Lower(name)) return h.value;
    return std::string();
}

bool Entry::HasHeader(const std::string& name) const {
    for (const Header& h : headers)
        if (Lower(h.name) == Lower(name)) return true;
    return false;
}

Mock& Mock::Get() {
    // The static initializer runs once even with several threads calling. If it throws, the
    // instance stays unset and the next call tries again.
    static Mock* instance = [] {
        // A Unix path: Wine's drive Z: is the root of the file system.
        const std::string text = ReadFile(std::string("Z:") + NORVO_MOCK_STATE_FILE);
        if (text.empty())
            throw std::runtime_error(std::string("mock: no state file ") + NORVO_MOCK_STATE_FILE +
                                     " (the ctest fixture norvo_mock starts the mock)");
        picojson::value state = Parse(text);
        auto* m = new Mock();
        // Each numeric member is taken as a listener's port, except "control", which is kept apart
        // for Control, and "pid". Members of other types are skipped.
        for (const auto& kv : state.get<picojson::object>()) {
            if (!kv.second.is<double>()) continue;
            const int port = static_cast<int>(kv.second.get<double>());
            if (kv.first == "control")
                m->control = port;
            else if (kv.first != "pid")
                m->ports.emplace_back(kv.first, port);
        }
        return m;
    }();
    return *instance;
}

int Mock::Port(const std::string& listener) const {
    for (const auto& p : ports)
        if (p.first == listener) return p.second;
    throw std::runtime_error("mock: no listener " + listener);
}

std::string Mock::Url(const std::string& listener, const std::string& pathAndQuery) const {
    // Only the listener named exactly "http" is plain; a name such as "https_expired" gets https.
    const char* scheme = listener == "http" ? "http" : "https";
    return std::string(scheme) + "://localhost:" + std::to_string(Port(listener)) + pathAndQuery;
}

std::string Mock::Scope() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    char buf[64];
    // The process id separates parallel processes, and the counter separates calls within one
    // process even when the clock value is the same. A first call in process 4242 at counter value
    // 0x1f3a gives "/t/4242-1f3a-1".
    snprintf(buf, sizeof buf, "/t/%lu-%llx-%u", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long long>(now.QuadPart), ++scopes);
    return buf;
}

std::string Mock::Control(const wchar_t* verb, const std::string& pathAndQuery, const std::string& body) {
    std::string out;
    HINTERNET session = WinHttpOpen(L"norvo-mock-client", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    // Each handle is opened only if the one before it exists, so a failure at any step leaves the
    // later ones null and ends in the single error path below.
    HINTERNET connect = session ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(control), 0) : nullptr;
    const std::wstring path = Widen(pathAndQuery);
    HINTERNET request = connect ? WinHttpOpenRequest(connect, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                : nullptr;
    DWORD status = 0;
    bool ok = request &&
              WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                                 body.empty() ? nullptr : const_cast<char*>(body.data()),
                                 static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
              WinHttpReceiveResponse(request, nullptr);
    if (ok) {
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                            nullptr);
        // Zero bytes available marks the end of the body. A read may return fewer bytes than
        // announced, so only the bytes actually read are appended.
        for (;;) {
            DWORD avail = 0;
            if (!WinHttpQueryDataAvailable(request, &avail) || avail == 0) break;
            std::string chunk(avail, '\0');
            DWORD got = 0;
            if (!WinHttpReadData(request, &chunk[0], avail, &got) || got == 0) break;
            out.append(chunk.data(), got);
        }
    }
    // Read before the handles are closed, since closing them may overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    if (request) WinHttpCloseHandle(request);
    if (connect) WinHttpCloseHandle(connect);
    if (session) WinHttpCloseHandle(session);
    // Both throws come after the handles are closed, so neither leaks them.
    if (!ok) throw std::runtime_error("mock: control request failed, error " + std::to_string(error));
    if (status != 200) throw std::runtime_error("mock: control answered " + std::to_string(status) + ": " + out);
    return out;
}

void Mock::Script(const std::string& path, const std::string& answersJson, bool prefix, bool repeat) {
    Parse(answersJson);  // a typo in a test's JSON shows here, not as a 400 later
    // The path is escaped as a JSON string, while the answers go in as they are because they are
    // already a JSON array.
    Control(L"POST", "/script",
            "{\"path\":" + Escape(path) + ",\"prefix\":" + (prefix ? "true" : "false") +
                ",\"repeat\":" + (repeat ? "true" : "false") + ",\"answers\":" + answersJson + "}");
}

std::vector<Entry> Mock::Journal(const std::string& pathPrefix) {
    std::string query;
    // Percent-encodes the prefix for the query, so '?' becomes %3F. The unsigned type matters: a
    // byte above 0x7F held in a signed char would be sign-extended and print more than two digits.
    for (unsigned char c : pathPrefix) {
        char buf[4];
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            query.push_back(static_cast<char>(c));
        } else {
            snprintf(buf, sizeof buf, "%%%02X", c);
            query += buf;
        }
    }
    picojson::value v = Parse(Control(L"GET", "/journal?prefix=" + query, std::string()));
    std::vector<Entry> entries;
    for (const picojson::value& e : v.get("entries").get<picojson::array>()) {
        Entry out;
        out.server = e.get("server").get<std::string>();
        out.method = e.get("method").get<std::string>();
        out.target = e.get("target").get<std::string>();
        out.path = e.get("path").get<std::string>();
        out.query = e.get("query").get<std::string>();
        out.version = e.get("version").get<std::string>();
        out.time = e.get("time").get<double>();
        out.body = DecodeBase64(e.get("body_b64").get<std::string>());
        for (const picojson::value& h : e.get("headers").get<picojson::array>())
            out.headers.push_back({h.get(0).get<std::string>(), h.get(1).get<std::string>()});
        entries.push_back(std::move(out));
    }
    return entries;
}

// Reads the journal at least once, even with a wait of 0. On timeout it returns what is there
// without throwing, so callers must check the size themselves.
std::vector<Entry> Mock::WaitJournal(const std::string& pathPrefix, size_t count, unsigned ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        std::vector<Entry> entries = Journal(pathPrefix);
        if (entries.size() >= count || GetTickCount64() >= end) return entries;
        Sleep(20);
    }
}

void Mock::Reset(const std::string& pathPrefix) { Control(L"POST", "/reset?prefix=" + pathPrefix, std::string()); }

std::string Mock::PatternBytes(size_t size) {
    static const char pattern[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(size, '\0');
    // The terminating zero is left out of the period, so the pattern repeats every 62 bytes: index
    // 61 is '9' and index 62 is 'A' again.
    for (size_t i = 0; i < size; ++i) s[i] = pattern[i % (sizeof pattern - 1)];
    return s;
}

}  // namespace mock

#pragma once
// Test-side client of the mock servers (tests/mock): where they listen, the
// scripted answers, and the journal of the requests they received.
#include <cstddef>
#include <string>
#include <vector>

namespace mock {

struct Header {
    std::string name;
    std::string value;
};

struct Entry {
    std::string server;  // listener: "http", "https", "https_expired", ...
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    std::string version;
    std::vector<Header> headers;  // in the order received
    std::string body;             // raw bytes
    double time = 0;              // seconds since the Unix epoch

    // The first header of that name (case-insensitive), or "" when absent.
    std::string HeaderValue(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class Mock {
public:
    // The mock started by the ctest fixture "norvo_mock". Throws when its
    // state file is missing (the fixture did not run).
    static Mock& Get();

    int Port(const std::string& listener) const;
    // "<scheme>://localhost:<port><pathAndQuery>" for a listener.
    std::string Url(const std::string& listener, const std::string& pathAndQuery) const;

    // A path prefix no other test process uses ("/t/<unique>"): parallel
    // tests share one mock, so every test scripts and reads under its own.
    std::string Scope();

    // Scripts the answers to `path` (or every path under it with prefix):
    // `answersJson` is a JSON array of answer objects (tests/mock/README.md).
    void Script(const std::string& path, const std::string& answersJson, bool prefix = false,
                bool repeat = true);

    std::vector<Entry> Journal(const std::string& pathPrefix);
    // Waits up to `ms` until the journal holds at least `count` entries under the prefix.
    std::vector<Entry> WaitJournal(const std::string& pathPrefix, size_t count, unsigned ms = 5000);
    void Reset(const std::string& pathPrefix);

    // Bytes of a generated body of that size ("body_size").
    static std::string PatternBytes(size_t size);

private:
    Mock() = default;
    std::string Control(const wchar_t* verb, const std::string& pathAndQuery, const std::string& body);
    int control = 0;
    std::vector<std::pair<std::string, int>> ports;
    unsigned scopes = 0;
};

}  // namespace mock

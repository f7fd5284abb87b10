#pragma once
// Asynchronous HTTPS requests over WinHTTP. One process-wide session; each
// worker owns one reusable `https::Https` and polls it while watching its own
// cancel event. WinHTTP's threads run the notifications, which only advance
// the request and publish its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

struct HttpHeader {
    std::string name;
    std::string value;

    // A null pointer is taken as the empty text.
    HttpHeader(const char* headerName, const char* headerValue)
        : name(headerName ? headerName : ""), value(headerValue ? headerValue : "") {}
    HttpHeader(std::string headerName, std::string headerValue)
        : name(std::move(headerName)), value(std::move(headerValue)) {}
};

// Closes a WinHTTP handle (HINTERNET, kept as void* so that callers need no windows.h).
struct HInternetDeleter {
    void operator()(void* handle) const;
};
using HInternetPtr = std::unique_ptr<void, HInternetDeleter>;

// The process's WinHTTP session; empty until https::Initialize succeeds. The
// logging shutdown closes it by resetting the holder; unloading closes it too.
HInternetPtr* GetWinHttpSession();

namespace https {

// Opens the session with GlobalValues::user_agent if it is not open.
bool Initialize();

class Https {
public:
    // Method numbers of Start.
    static constexpr int Post = 0;
    static constexpr int Get = 1;
    static constexpr int Put = 2;

    Https();
    ~Https();
    Https(const Https&) = delete;
    Https& operator=(const Https&) = delete;

    // Starts one request; true when WinHTTP took it. `url` is UTF-8 with scheme,
    // host, optional port, path and query; headers go out in array order. A GET
    // sends no body.
    bool Start(int method, const char* url, const HttpHeader* headers, size_t count, const void* body,
               size_t bodyLength);

    bool IsCompleted() const;
    bool IsSucceeded() const;      // completed, and the whole response was read
    bool IsStatusSuccess() const;  // completed with a 2xx status
    uint32_t GetStatusCode() const;
    // The NUL-terminated response once completed, else null. Valid until the
    // next Start or the object's end.
    const char* GetResponse() const;

    // Ends the current request and releases the connection; waits at most
    // 3000 ms for the request handle's closing notification.
    void Close();

    // For tests: whether any buffer this object keeps (request body, response,
    // those of earlier requests not yet closed), over its whole capacity,
    // holds the bytes. Call only while no request runs.
    bool KeptBuffersHold(const std::string& needle) const;

    struct Impl;

private:
    // Shared with the open request handle(s): a notification that arrives after
    // this object is gone still finds its Impl.
    std::shared_ptr<Impl> impl;
};

// Request handles of this process whose closing notification has not come
// yet (for tests and diagnostics: a count that does not fall back leaks).
size_t OpenRequestRecords();

// The WinHTTP status callback; `context` is the record of the request handle,
// which holds a share of the request's Impl.
void __stdcall OnNotify(void* handle, uintptr_t context, unsigned long status, void* info, unsigned long length);

}  // namespace https

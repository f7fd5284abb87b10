#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/codec/utf_convert.h"
#include "core/global_values.h"
#include "core/https/https.h"
#include "core/log.h"
#include "core/secure_clear.h"
#include "core/static_heaps.h"
#include "core/zsync.h"

namespace {

constexpr DWORD kAccessTypeAutomaticProxy = 4;
constexpr DWORD kNotifyFlags = 0x017E0C00;  // all completions, handle created, handle closing
constexpr DWORD kContextValueOption = 45;
constexpr DWORD kErrorCancelled = 12017;  // ERROR_WINHTTP_OPERATION_CANCELLED: a closed handle, not a fault

// A call that failed because the request was cancelled is expected: only
// other failures are logged.
void LogWinHttpFailure(const char* func, const char* api, DWORD error) {
    if (error != kErrorCancelled)
        Log(func, LogError, "%s failed. (code: 0x%08X)\n", api, static_cast<unsigned>(error));
}

constexpr DWORD kCloseWaitMs = 3000;

// Windows' own defaults, set explicitly: Wine waits for response headers
// forever, and a request to a server that never answers would keep its
// handle and its Impl for the life of the process.
constexpr int kResolveTimeoutMs = 0;
constexpr int kConnectTimeoutMs = 60000;
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kReceiveResponseTimeoutMs = 90000;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeWinHttpSessionHolder() {
    return NorvoLog::MakeHolder<HInternetPtr>();
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The conversion's result lives in a per-thread buffer that the next call
// overwrites: copy at once. False when the platform refused the text.
bool ToWide(const std::string& text, std::wstring& out) {
    const wchar_t* wide = NorvoUtil::convertUtf8ToWide(text.c_str());
    if (!wide) return false;
    out.assign(wide);
    return true;
}

// Header values carry tokens and signatures: converted straight into the
// caller's text, which the caller wipes, and never into the per-thread
// conversion buffer, which lives on until the thread's next conversion.
bool ToWideSecret(const std::string& text, std::wstring& out) {
    if (text.empty()) {
        out.clear();
        return true;
    }
    if (text.size() > 0x7fffffff) return false;
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (needed < 1) return false;
    out.assign(static_cast<size_t>(needed), L'\0');
    return MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], needed) == needed;
}

// A request still open when the game unloads the library gives up the
// library's last reference from WinHTTP's own notification thread. Were that
// unload to take WinHTTP with it (a game that never loads it itself holds no
// reference of its own), that thread would go on in unmapped code: once a
// session is opened, WinHTTP stays loaded for the life of the process.
void KeepWinHttpLoaded() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"winhttp.dll", &module)) return;
    // A plain reference that is never given back does the same.
    LoadLibraryW(L"winhttp.dll");
}

// While the registry tears down (library unload, under the loader lock) no
// wait may depend on another thread.
bool MayWait() { return NorvoLog::GetHeapsState() == NorvoLog::HeapsState::Live; }

}  // namespace

void HInternetDeleter::operator()(void* handle) const {
    if (handle) WinHttpCloseHandle(static_cast<HINTERNET>(handle));
}

HInternetPtr* GetWinHttpSession() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<HInternetPtr>(slot, MakeWinHttpSessionHolder);
}

// The status callback installed on every request (defined at the end).
extern "C" void __stdcall norvo_winhttp_callback(void*, uintptr_t, unsigned long, void*, unsigned long);

namespace https {

// One request handle's record, and the context value WinHTTP hands back with
// each of its notifications. Wine reuses the value of a closed handle for the
// next one while the closed request still runs its last step, so the handle
// value cannot tell a late notification of an earlier request from one of the
// current request; the record can, since it lives until its own handle's
// closing notification. It is also that handle's share of the Impl.
std::atomic<size_t> liveTickets{0};

HMODULE PinThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PinThisModule),
                            &module))
        return nullptr;
    return module;
}

// Each record holds a reference to this library, as a worker thread does: a
// request's closing notification may come after the host's FreeLibrary (once
// Close has given up waiting for it), and must still find the code it calls.
struct RequestTicket {
    RequestTicket(std::shared_ptr<Https::Impl> owner, HINTERNET requestHandle)
        : impl(std::move(owner)), handle(requestHandle), pin(PinThisModule()) {
        liveTickets.fetch_add(1, std::memory_order_relaxed);
    }
    // Only records that never had the callback installed end here with their
    // pin; they end on a thread that holds the library anyway.
    ~RequestTicket() {
        liveTickets.fetch_sub(1, std::memory_order_relaxed);
        if (pin) FreeLibrary(pin);
    }
    RequestTicket(const RequestTicket&) = delete;
    RequestTicket& operator=(const RequestTicket&) = delete;

    HMODULE TakePin() {
        HMODULE taken = pin;
        pin = nullptr;
        return taken;
    }

    std::shared_ptr<Https::Impl> impl;
    HINTERNET handle;
    HMODULE pin;
};

struct Https::Impl {
    HINTERNET connect = nullptr;  // the worker's alone
    // The open request. Taken out by exactly one of completion (compare and
    // exchange) and Close (exchange), so its handle is never closed twice.
    std::atomic<RequestTicket*> request{nullptr};
    NorvoCore::ZEvent closedEvent;
    std::vector<uint8_t> requestBody;
    std::atomic<bool> completed{false};
    bool succeeded = false;
    uint32_t statusCode = 0;
    uint64_t responseLength = 0;
    std::vector<char> responseBuffer;
    // The answer's Content-Length, when it has one: Wine ends a body cut off
    // by a dropped connection like a whole one.
    bool lengthKnown = false;
    uint64_t expectedLength = 0;

    // Held by the notifications while they advance the request and by Start
    // while it resets it, so a late notification of an earlier request cannot
    // interleave with the reset. Recursive: WinHTTP may notify from inside a
    // call made in a notification.
    NorvoCore::ZMutex stateLock;

    // Request handles that have the callback installed and have not yet
    // delivered their closing notification.
    NorvoCore::ZMutex ticketLock;
    int openTickets = 0;
    // Buffers an earlier, not yet closed request may still be reading into or
    // sending from; freed with the last open handle's closing notification.
    std::vector<std::vector<uint8_t>> retiredBodies;
    std::vector<std::vector<char>> retiredResponses;

    Impl() {
        responseBuffer.reserve(8192);
        responseBuffer.push_back('\0');
    }
    // Bodies and answers carry tokens, keys and signatures.
    ~Impl() {
        NorvoCore::SecureClear(requestBody);
        NorvoCore::SecureClear(responseBuffer);
        for (auto& body : retiredBodies) NorvoCore::SecureClear(body);
        for (auto& response : retiredResponses) NorvoCore::SecureClear(response);
    }

    void TicketOpened() {
        NorvoCore::ZMutex::ScopedLock guard(ticketLock);
        if (openTickets > 0) {
            retiredBodies.push_back(std::move(requestBody));
            retiredResponses.push_back(std::move(responseBuffer));
            requestBody = std::vector<uint8_t>();
            responseBuffer = std::vector<char>();
            responseBuffer.reserve(8192);
            responseBuffer.push_back('\0');
        }
        ++openTickets;
    }

    void TicketClosed() {
        std::vector<std::vector<uint8_t>> bodies;
        std::vector<std::vector<char>> responses;
        NorvoCore::ZMutex::ScopedLock guard(ticketLock);
        if (openTickets > 0 && --openTickets == 0) {
            bodies.swap(retiredBodies);
            responses.swap(retiredResponses);
        }
        for (auto& body : bodies) NorvoCore::SecureClear(body);
        for (auto& response : responses) NorvoCore::SecureClear(response);
    }

    // The end of a request: completion is its last write. Only the party that
    // takes the ticket out closes the handle; the ticket may be gone after the
    // close (its closing notification can come synchronously).
    void Complete(RequestTicket* ticket) {
        HINTERNET handle = ticket->handle;
        RequestTicket* expected = ticket;
        if (!request.compare_exchange_strong(expected, nullptr)) return;
        completed.store(true, std::memory_order_release);
        WinHttpCloseHandle(handle);
    }
};

size_t OpenRequestRecords() { return liveTickets.load(std::memory_order_relaxed); }

namespace {
bool BlockHolds(const void* data, size_t size, const std::string& needle) {
    if (needle.empty() || size < needle.size()) return false;
    const char* bytes = static_cast<const char*>(data);
    return std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size;
}
}  // namespace

bool Https::KeptBuffersHold(const std::string& needle) const {
    if (!impl) return false;
    NorvoCore::ZMutex::ScopedLock guard(impl->ticketLock);
    // The whole capacity: wiping covers bytes past the current end too.
    if (BlockHolds(impl->requestBody.data(), impl->requestBody.capacity(), needle)) return true;
    if (BlockHolds(impl->responseBuffer.data(), impl->responseBuffer.capacity(), needle)) return true;
    for (const auto& body : impl->retiredBodies)
        if (BlockHolds(body.data(), body.capacity(), needle)) return true;
    for (const auto& response : impl->retiredResponses)
        if (BlockHolds(response.data(), response.capacity(), needle)) return true;
    return false;
}

bool Initialize() {
    try {
        HInternetPtr* session = GetWinHttpSession();
        if (*session) return true;
        NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        if (values->user_agent.empty()) {
            Log("Initialize", LogError, "SetAppInformations() is not succeeded.\n");
            return false;
        }
        // WinHTTP sends the agent as the "User-Agent" header.
        if (HasLineBreak(values->user_agent)) {
            Log("Initialize", LogError, "User agent contains CR or LF.\n");
            return false;
        }
        std::wstring agent;
        if (!ToWide(values->user_agent, agent)) {
            Log("Initialize", LogError, "NorvoUtil::convertUtf8ToWide() failed.\n");
            return false;
        }
        session->reset(WinHttpOpen(agent.c_str(), kAccessTypeAutomaticProxy, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!*session) {
            Log("Initialize", LogError, "WinHttpOpen() failed.\n");
            return false;
        }
        KeepWinHttpLoaded();
        HINTERNET handle = static_cast<HINTERNET>(session->get());
        if (!WinHttpSetTimeouts(handle, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs))
            Log("Initialize", LogWarning, "WinHttpSetTimeouts() failed. (code: 0x%08X)\n",
                static_cast<unsigned>(GetLastError()));
        DWORD responseTimeout = kReceiveResponseTimeoutMs;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                              sizeof responseTimeout))
            Log("Initialize", LogWarning, "WinHttpSetOption() failed. (code: 0x%08X)\n",
                static_cast<unsigned>(GetLastError()));
        return true;
    } catch (...) {
        Log("Initialize", LogError, "Exception occurred.\n");
        return false;
    }
}

Https::Https() {
    try {
        impl = std::make_shared<Impl>();
    } catch (...) {
        impl.reset();
        Log("Https", LogError, "Exception occurred.\n");
    }
}

Https::~Https() {
    Close();
    impl.reset();
}

bool Https::Start(int method, const char* url, const HttpHeader* headers, size_t count, const void* body,
                  size_t bodyLength) {
    try {
        HINTERNET session = static_cast<HINTERNET>(GetWinHttpSession()->get());
        if (!session) {
            Log("Start", LogError, "https::Initialize() is not succeeded.\n");
            return false;
        }
        if (!impl) {
            Log("Start", LogError, "Instance is not available.\n");
            return false;
        }
        if (impl->request.load()) {
            Log("Start", LogError, "Already requesting.\n");
            return false;
        }
        if (!url || (!headers && count > 0)) {
            Log("Start", LogError, "Argument is null.\n");
            return false;
        }
        static const wchar_t* const verbs[] = {L"POST", L"GET", L"PUT"};
        if (method < 0 || method > 2) {
            Log("Start", LogError, "Invalid method (%d).\n", method);
            return false;
        }
        // A line break in a name or value would end the header early and let
        // the rest of the text pass as headers of its own.
        for (size_t i = 0; i < count; ++i) {
            if (HasLineBreak(headers[i].name) || HasLineBreak(headers[i].value)) {
                Log("Start", LogError, "Header contains CR or LF.\n");
                return false;
            }
        }
        const bool isGet = method == Get;
        if (!isGet && body && bodyLength > 0xFFFFFFFFu) {
            Log("Start", LogError, "Body is too large.\n");
            return false;
        }

        if (impl->connect) {
            if (MayWait()) impl->closedEvent.WaitFor(kCloseWaitMs);
            WinHttpCloseHandle(impl->connect);
            impl->connect = nullptr;
        }

        // Holds "Bearer" and "Basic" values: wiped however Start ends.
        std::wstring headerText;
        struct WipeOnExit {
            std::wstring& text;
            ~WipeOnExit() { NorvoCore::SecureClear(text); }
        } wipeHeaders{headerText};
        size_t headerLength = 0;
        for (size_t i = 0; i < count; ++i) headerLength += headers[i].name.size() + headers[i].value.size() + 4;
        headerText.reserve(headerLength);
        for (size_t i = 0; i < count; ++i) {
            std::wstring name, value;
            const bool converted = ToWideSecret(headers[i].name, name) && ToWideSecret(headers[i].value, value);
            if (converted) {
                headerText += name;
                headerText += L": ";
                headerText += value;
                headerText += L"\r\n";
            }
            NorvoCore::SecureClear(value);
            if (!converted) {
                Log("Start", LogError, "NorvoUtil::convertUtf8ToWide() failed.\n");
                return false;
            }
        }

        std::wstring wideUrl;
        if (!ToWide(url, wideUrl)) {
            Log("Start", LogError, "NorvoUtil::convertUtf8ToWide() failed.\n");
            return false;
        }

        std::vector<wchar_t> host(wideUrl.size() + 1, L'\0');
        std::vector<wchar_t> path(wideUrl.size() + 1, L'\0');
        URL_COMPONENTS parts;
        memset(&parts, 0, sizeof parts);
        parts.dwStructSize = sizeof parts;
        parts.lpszHostName = host.data();
        parts.dwHostNameLength = static_cast<DWORD>(host.size());
        parts.lpszUrlPath = path.data();
        parts.dwUrlPathLength = static_cast<DWORD>(path.size());
        if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
            Log("Start", LogError, "WinHttpCrackUrl() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
            return false;
        }

        HINTERNET connect = WinHttpConnect(session, host.data(), parts.nPort, 0);
        if (!connect) {
            Log("Start", LogError, "WinHttpConnect() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
            return false;
        }
        const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        HINTERNET request = WinHttpOpenRequest(connect, verbs[method], path.data(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
        if (!request) {
            Log("Start", LogError, "WinHttpOpenRequest() failed. (code: 0x%08X)\n",
                static_cast<unsigned>(GetLastError()));
            WinHttpCloseHandle(connect);
            return false;
        }
        std::unique_ptr<RequestTicket> ticket(new RequestTicket(impl, request));
        RequestTicket* context = ticket.get();
        if (!WinHttpSetOption(request, kContextValueOption, &context, sizeof context)) {
            LogWinHttpFailure("Start", "WinHttpSetOption()", GetLastError());
            WinHttpCloseHandle(request);
            WinHttpCloseHandle(connect);
            return false;
        }
        if (WinHttpSetStatusCallback(request, reinterpret_cast<WINHTTP_STATUS_CALLBACK>(&norvo_winhttp_callback), kNotifyFlags, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            LogWinHttpFailure("Start", "WinHttpSetStatusCallback()", GetLastError());
            WinHttpCloseHandle(request);
            WinHttpCloseHandle(connect);
            return false;
        }
        // From here on the handle's closing notification frees the ticket.
        ticket.release();

        {
            NorvoCore::ZMutex::ScopedLock guard(impl->stateLock);
            impl->TicketOpened();
            impl->connect = connect;
            impl->request.store(context);
            if (impl->closedEvent.IsValid()) impl->closedEvent.WaitFor(0);
            // What the last request sent and received is wiped before the
            // buffers are reused: a shorter new value would leave its tail.
            NorvoCore::SecureClear(impl->requestBody);
            if (!isGet && body)
                impl->requestBody.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + bodyLength);
            impl->succeeded = false;
            impl->statusCode = 0;
            impl->responseLength = 0;
            NorvoCore::SecureClear(impl->responseBuffer);
            impl->responseBuffer.push_back('\0');
            impl->lengthKnown = false;
            impl->expectedLength = 0;
            impl->completed.store(false, std::memory_order_release);
        }

        const DWORD length = static_cast<DWORD>(impl->requestBody.size());
        LPVOID data = length ? impl->requestBody.data() : WINHTTP_NO_REQUEST_DATA;
        if (!WinHttpSendRequest(request, headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                                static_cast<DWORD>(headerText.size()), data, length, length,
                                reinterpret_cast<DWORD_PTR>(context))) {
            const DWORD error = GetLastError();
            Close();
            LogWinHttpFailure("Start", "WinHttpSendRequest()", error);
            return false;
        }
        return true;
    } catch (...) {
        Close();
        Log("Start", LogError, "Exception occurred.\n");
        return false;
    }
}

bool Https::IsCompleted() const { return impl && impl->completed.load(std::memory_order_acquire); }

bool Https::IsSucceeded() const { return IsCompleted() && impl->succeeded; }

bool Https::IsStatusSuccess() const { return IsCompleted() && impl->statusCode >= 200 && impl->statusCode <= 299; }

uint32_t Https::GetStatusCode() const { return IsCompleted() ? impl->statusCode : 0; }

const char* Https::GetResponse() const { return IsCompleted() ? impl->responseBuffer.data() : nullptr; }

void Https::Close() {
    if (!impl) return;
    const bool mayWait = MayWait();
    RequestTicket* ticket = impl->request.exchange(nullptr);
    if (ticket) {
        HINTERNET request = ticket->handle;
        {
            // A notification already past its check finishes its step first.
            NorvoCore::ZMutex::ScopedLock guard(impl->stateLock);
            impl->completed.store(true, std::memory_order_release);
        }
        // At unload nothing may call into this code any more; the Impl's
        // handle share is left to the process's end.
        if (!mayWait) WinHttpSetStatusCallback(request, nullptr, 0, 0);
        WinHttpCloseHandle(request);
    }
    if (!impl->request.load() && impl->connect) {
        if (mayWait) impl->closedEvent.WaitFor(kCloseWaitMs);
        WinHttpCloseHandle(impl->connect);
        impl->connect = nullptr;
    }
}

namespace {

// One notification; returns the library reference of a record that has just
// closed, for the caller to give up once no code of this library runs on
// its behalf any more.
HMODULE Notify(void* handle, uintptr_t context, unsigned long status, void* info, unsigned long length) {
    RequestTicket* ticket = reinterpret_cast<RequestTicket*>(context);
    if (!ticket) {
        Log("OnNotify", LogError, "[WinHttp] Callback context is null.\n");
        return nullptr;
    }
    HMODULE closedPin = nullptr;
    // The notification's own reference: the ticket, and with it the handle's
    // share, goes with the closing notification, which Wine may deliver
    // synchronously inside a WinHttpCloseHandle made below.
    std::shared_ptr<Https::Impl> impl = ticket->impl;
    HINTERNET request = static_cast<HINTERNET>(handle);
    try {
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING\n");
            closedPin = ticket->TakePin();
            delete ticket;
            impl->closedEvent.Signal();
            impl->TicketClosed();
            return closedPin;
        }
        // A late notification of an earlier request must not touch the state
        // of the current one. Checked before the lock too: a notification
        // delivered inside Close's WinHttpCloseHandle must not wait for it.
        if (ticket != impl->request.load()) {
            Log("OnNotify", LogDebug, "[WinHttp] status = 0x%08X of an ended request, ignored\n",
                static_cast<unsigned>(status));
            return nullptr;
        }
        NorvoCore::ZMutex::ScopedLock guard(impl->stateLock);
        if (ticket != impl->request.load()) return nullptr;
        try {
            switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE\n");
                if (!WinHttpReceiveResponse(request, nullptr)) {
                    LogWinHttpFailure("OnNotify", "WinHttpReceiveResponse()", GetLastError());
                    impl->Complete(ticket);
                }
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
                Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE\n");
                DWORD code = 0;
                DWORD size = sizeof code;
                if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                         WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
                    LogWinHttpFailure("OnNotify", "WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE)", GetLastError());
                    impl->Complete(ticket);
                    break;
                }
                impl->statusCode = code;
                DWORD contentLength = 0;
                size = sizeof contentLength;
                if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                        WINHTTP_HEADER_NAME_BY_INDEX, &contentLength, &size, WINHTTP_NO_HEADER_INDEX)) {
                    impl->lengthKnown = true;
                    impl->expectedLength = contentLength;
                }
                if (!WinHttpQueryDataAvailable(request, nullptr)) {
                    LogWinHttpFailure("OnNotify", "WinHttpQueryDataAvailable()", GetLastError());
                    impl->Complete(ticket);
                }
                break;
            }
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
                Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE\n");
                const DWORD available = info ? *static_cast<const DWORD*>(info) : 0;
                if (available == 0) {
                    if (impl->lengthKnown && impl->responseLength < impl->expectedLength) {
                        Log("OnNotify", LogError, "Response ended at %llu of %llu bytes.\n",
                            static_cast<unsigned long long>(impl->responseLength),
                            static_cast<unsigned long long>(impl->expectedLength));
                        impl->Complete(ticket);
                        break;
                    }
                    impl->succeeded = true;
                    Log("OnNotify", LogDebug, "[WinHttp] Done.\n");
                    impl->Complete(ticket);
                    break;
                }
                impl->responseBuffer.resize(static_cast<size_t>(impl->responseLength) + 1 + available, '\0');
                if (!WinHttpReadData(request, impl->responseBuffer.data() + impl->responseLength, available, nullptr)) {
                    LogWinHttpFailure("OnNotify", "WinHttpReadData()", GetLastError());
                    impl->Complete(ticket);
                }
                break;
            }
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_READ_COMPLETE\n");
                if (impl->responseLength + length + 1 > impl->responseBuffer.size()) {
                    Log("OnNotify", LogError, "WinHttpReadData() failed. (code: 0x%08X)\n",
                        static_cast<unsigned>(ERROR_INSUFFICIENT_BUFFER));
                    impl->Complete(ticket);
                    break;
                }
                impl->responseLength += length;
                impl->responseBuffer[static_cast<size_t>(impl->responseLength)] = '\0';
                if (!WinHttpQueryDataAvailable(request, nullptr)) {
                    LogWinHttpFailure("OnNotify", "WinHttpQueryDataAvailable()", GetLastError());
                    impl->Complete(ticket);
                }
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
                Log("OnNotify", LogDebug, "[WinHttp] status = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR\n");
                const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
                if (!result) {
                    Log("OnNotify", LogError, "WINHTTP_ASYNC_RESULT is null.\n");
                } else if (result->dwError != kErrorCancelled) {
                    const char* name = "Unknown function is";
                    switch (result->dwResult) {
                    case API_RECEIVE_RESPONSE: name = "WinHttpReceiveResponse()"; break;
                    case API_QUERY_DATA_AVAILABLE: name = "WinHttpQueryDataAvailable()"; break;
                    case API_READ_DATA: name = "WinHttpReadData()"; break;
                    case API_SEND_REQUEST: name = "WinHttpSendRequest()"; break;
                    default: break;
                    }
                    Log("OnNotify", LogError, "%s failed (async). (code: 0x%08X).\n", name,
                        static_cast<unsigned>(result->dwError));
                }
                impl->Complete(ticket);
                break;
            }
            default:
                Log("OnNotify", LogDebug, "[WinHttp] status = 0x%08X\n", static_cast<unsigned>(status));
                break;
            }
        } catch (...) {
            Log("OnNotify", LogError, "Exception occurred.\n");
            impl->Complete(ticket);
        }
    } catch (...) {
        Log("OnNotify", LogError, "Exception occurred.\n");
    }
    return closedPin;
}

// Notifications running now (low 32 bits) and library references of closed
// records waiting to be given up (high 32 bits), changed together: only the
// notification that leaves last gives the references up, so none is given up
// while another notification (a closing one delivered inside a
// WinHttpCloseHandle made by a notification, or one on another thread) still
// runs code of this library.
std::atomic<uint64_t> notifyState{0};
std::atomic<HMODULE> pinnedModule{nullptr};

}  // namespace

void __stdcall OnNotify(void* handle, uintptr_t context, unsigned long status, void* info, unsigned long length) {
    // A direct call runs on a thread that holds the library: the reference
    // can be given up at once.
    if (HMODULE pin = Notify(handle, context, status, info, length)) FreeLibrary(pin);
}

}  // namespace https

// Called by the status callback's entry below; returns a library reference
// that the entry gives up with a tail jump into FreeLibrary, after the last
// instruction of this library has run.
extern "C" HMODULE norvo_winhttp_dispatch(void* handle, uintptr_t context, unsigned long status, void* info,
                                          unsigned long length) {
    https::notifyState.fetch_add(1, std::memory_order_acq_rel);
    HMODULE pin = https::Notify(handle, context, status, info, length);
    if (pin) https::pinnedModule.store(pin, std::memory_order_relaxed);
    const uint64_t deposit = pin ? (uint64_t{1} << 32) : 0;
    uint64_t state = https::notifyState.load(std::memory_order_acquire);
    uint64_t next;
    uint32_t release;
    do {
        next = state - 1 + deposit;
        release = 0;
        if ((next & 0xFFFFFFFFu) == 0) {
            release = static_cast<uint32_t>(next >> 32);
            next = 0;
        }
    } while (!https::notifyState.compare_exchange_weak(state, next, std::memory_order_acq_rel,
                                                      std::memory_order_acquire));
    if (release == 0) return nullptr;
    HMODULE module = https::pinnedModule.load(std::memory_order_relaxed);
    for (uint32_t i = 1; i < release; ++i) FreeLibrary(module);
    return module;
}

// The status callback WinHTTP calls (x64 calling convention): passes its five
// arguments on to norvo_winhttp_dispatch and, when that hands back a library
// reference, leaves through FreeLibrary, which then returns straight to
// WinHTTP. A FreeLibrary called from C++ would return into this library,
// which it may just have unmapped.
asm(R"(
    .text
    .p2align 4
    .globl norvo_winhttp_callback
    .def norvo_winhttp_callback; .scl 2; .type 32; .endef
    .seh_proc norvo_winhttp_callback
norvo_winhttp_callback:
    subq $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    movq 96(%rsp), %rax
    movq %rax, 32(%rsp)
    call norvo_winhttp_dispatch
    addq $56, %rsp
    testq %rax, %rax
    jz 1f
    movq %rax, %rcx
    jmp *__imp_FreeLibrary(%rip)
1:
    ret
    .seh_endproc
)");

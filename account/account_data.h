#pragma once
// State shared by the whole account client: the record of client parameters,
// threads, events, cached strings and pending host callbacks, the process-wide
// statuses, and the queue through which status changes reach the host.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/secure_clear.h"
#include "core/zsync.h"
#include "core/zthread.h"

namespace NorvoAccount {

// Host callbacks.
using StatusCallbackFn = void (*)(int32_t status);
using MailLoginRefreshCallbackFn = void (*)();

enum class DruxAccountStatus : int32_t {
    None = 0,
    Checking = 1,
    NotLinked = 2,
    Linked = 3,
    RecentlyUnlinked = 4,
    Banned = 5,
    Cancelled = 6,
    Fail = 7,
    FailCom = 8,
    FailAuth = 9,
    FailFormat = 10,
};

enum class LoginStatus : int32_t {
    None = 0,
    Preparing = 1,
    AuthWait = 2,
    DeviceRegistering = 3,
    DeviceVerifyWait = 4,
    AppWait = 5,
    LinkChecking = 6,
    SucceededLinked = 7,
    NotUse = 8,
    Cancelled = 9,
    PrepareFailed = 10,
    AuthFailed = 11,
    AppFailed = 12,
    LinkCheckFailed = 13,
    SucceededNotLinked = 14,
    Banned = 15,
    Fail = 16,
    FailCom = 17,
};

enum class PasswordLoginStatus : int32_t {
    None = 0,
    Running = 1,
    OtpRequired = 2,
    OtpSubmitted = 3,
    Succeeded = 4,
    Cancelled = 5,
    FailAuth = 6,
    Banned = 7,
    Fail = 8,
    FailCom = 9,
    HttpError = 10,
    FailFormat = 11,
};

enum class AutoLoginStatus : int32_t {
    None = 0,
    Running = 1,
    Succeeded = 2,
    Cancelled = 3,
    FailAuth = 4,
    Banned = 5,
    Fail = 6,
    FailCom = 7,
    HttpError = 8,
    FailFormat = 9,
};

enum class LogoutStatus : int32_t {
    None = 0,
    Running = 1,
    Succeeded = 2,
    AlreadyLoggedOut = 3,
    Cancelled = 4,
    Banned = 5,
    Fail = 6,
    FailCom = 7,
    HttpError = 8,
    FailFormat = 9,
};

enum class MailLoginResult : int32_t {
    None = 0,
    Succeeded = 1,
    Cancelled = 2,
    FailAuth = 3,
    Banned = 4,
    Fail = 5,
    FailCom = 6,
    HttpError = 7,
    FailFormat = 8,
};

enum class LoginAppResult : int32_t { Success = 0, NotUse = 1, Fail = 2 };
enum class LoginSubSeqKind : int32_t { None = 0, Password = 1, Auto = 2 };
enum class LoginSubSeqRequest : int32_t { None = 0, Start = 1, Cancel = 2 };

// Tokens and passwords must not linger in freed or reused memory.
using NorvoCore::SecureClear;

// An account string handed to the host as a C string that stays valid until
// the value changes and the host reads the same cache again; every other
// reader takes a copy of the value.
template <size_t N>
struct CachedString {
    static_assert(N > 0, "a cache needs room for its NUL");
    static constexpr size_t Capacity = N;

    std::string value;
    bool dirty = false;
    char buffer[N] = {};

    void Set(const std::string& text) {
        SecureClear(value);
        value.assign(text);
        dirty = true;
    }
    void Set(const char* text) {
        SecureClear(value);
        if (text) value.assign(text);
        dirty = true;
    }
    void MoveFrom(std::string& source) {
        SecureClear(value);
        value.assign(source);
        SecureClear(source);
        dirty = true;
    }
    // The value goes; the buffer keeps its bytes, but the next read gives null.
    void Empty() {
        SecureClear(value);
        dirty = true;
    }
    // The value and every byte of the buffer go.
    void Clear() {
        SecureClear(value);
        dirty = false;
        volatile char* p = buffer;
        for (size_t i = 0; i < N; ++i) p[i] = 0;
    }
};

// Whether the host's read would give a text, with the account lock held by the
// caller: not when empty or when the value does not fit with its NUL. The
// buffer is not touched.
template <size_t N>
bool CacheReadableInLock(const CachedString<N>& cache) {
    if (cache.value.empty()) return false;
    if (cache.value.size() >= N) {
        Log("GetCacheInLock", LogError, "String is too long. (length = %zu)\n", cache.value.size());
        return false;
    }
    return true;
}

// The host's read, with the account lock held by the caller: null when empty or
// when the value does not fit with its NUL; copies only after a change. Only
// the exports that hand the text to the host read this way: the buffer is the
// host's until it reads the same cache again.
template <size_t N>
const char* GetCacheInLock(CachedString<N>& cache) {
    if (cache.value.empty()) return nullptr;
    if (!cache.dirty) return cache.buffer;
    if (!CacheReadableInLock(cache)) return nullptr;
    std::memset(cache.buffer, 0, N);
    std::memcpy(cache.buffer, cache.value.data(), cache.value.size());
    cache.buffer[cache.value.size()] = '\0';
    cache.dirty = false;
    return cache.buffer;
}

// A worker's read (send thread, service workers, login and logout threads):
// the value by copy under the account lock, with the host read's refusals.
// Refreshing the buffer from a worker would rewrite bytes the host may be
// copying on its own thread. `copy` may hold a secret: the caller wipes it.
template <size_t N>
bool CopyCacheInLock(const CachedString<N>& cache, std::string& copy) {
    SecureClear(copy);
    if (!CacheReadableInLock(cache)) return false;
    copy.assign(cache.value);
    return true;
}

// The 1024-character caches are read under a lock that the reader takes itself.
const char* GetCacheInLock(CachedString<1024>& cache, NorvoCore::ZMutex* lock);

struct DruxAccountData {
    DruxAccountData() = default;
    ~DruxAccountData();
    DruxAccountData(const DruxAccountData&) = delete;
    DruxAccountData& operator=(const DruxAccountData&) = delete;

    std::string clientId;
    std::string clientSecret;
    std::unique_ptr<NorvoCore::ZThread> linkThread;
    std::unique_ptr<NorvoCore::ZEvent> linkCancelEvent;
    std::unique_ptr<NorvoCore::ZEvent> linkCheckEvent;
    std::unique_ptr<NorvoCore::ZMutex> lock;
    CachedString<1024> linkUri;
    CachedString<40> crmId;
    std::string deviceIdSource;
    std::string deviceName;
    std::string deviceOsName;
    std::unique_ptr<NorvoCore::ZThread> loginThread;
    std::unique_ptr<NorvoCore::ZThread> logoutThread;
    std::unique_ptr<NorvoCore::ZEvent> loginCancelEvent;
    std::unique_ptr<NorvoCore::ZEvent> loginWakeEvent;
    std::unique_ptr<NorvoCore::ZEvent> subSeqCancelEvent;
    std::unique_ptr<NorvoCore::ZEvent> subSeqDoneEvent;
    CachedString<1536> refreshToken;
    CachedString<256> tokenClientId;
    CachedString<1024> mailLoginUri;
    CachedString<32> mailLoginUserCode;
    CachedString<2048> accessToken;
    CachedString<40> accountId;
    std::deque<std::function<void()>> callbacks;
    std::string passwordLoginMail;
    std::string passwordLoginPassword;
    std::string linkCheckAccountId;
    // Account locks that a shutdown could not delete because a link thread it
    // could not join may still take them; they go with the record.
    std::vector<std::unique_ptr<NorvoCore::ZMutex>> retiredLocks;
};

DruxAccountData& GetAccountData();

// The process-wide values of the account client. Every status is kept in an
// atomic so that the lock-free reads allowed while no writer thread exists are
// well defined; the values marked "account lock" are still changed only under it.
struct AccountState {
    std::atomic<int32_t> DruxAccountStatus{0};    // atomic exchange, no lock, no callback
    std::atomic<uint32_t> DruxAccountType{0};
    std::atomic<int32_t> LoginStatus{0};          // account lock
    std::atomic<StatusCallbackFn> LoginStatusCallback{nullptr};
    std::atomic<int32_t> PasswordLoginStatus{0};  // account lock
    std::atomic<StatusCallbackFn> PasswordLoginStatusCallback{nullptr};
    std::atomic<int32_t> AutoLoginStatus{0};      // account lock
    std::atomic<StatusCallbackFn> AutoLoginStatusCallback{nullptr};
    std::atomic<int32_t> LogoutStatus{0};         // account lock
    std::atomic<StatusCallbackFn> LogoutStatusCallback{nullptr};
    std::atomic<int32_t> MailLoginResult{0};      // account lock
    std::atomic<MailLoginRefreshCallbackFn> MailLoginRefreshCallback{nullptr};
    std::atomic<uint32_t> LoginPollingMinInterval{0};
    int32_t LoginSubSeqKind = 0;                  // account lock
    int32_t LoginSubSeqRequest = 0;               // account lock
    uint32_t OtpFailureCount = 0;                 // account lock
    int32_t LoginAppResult = 2;                   // account lock
    std::atomic<bool> AppResultNotified{false};
    int64_t AccessTokenExpiry = INT64_MIN;        // account lock; ticks of the suspend-including clock
    std::atomic<bool> AuthWaitComFailing{false};
    std::atomic<bool> CallbackDrainActive{false};
    std::atomic<bool> LinkCheckRequested{false};
    // Set while the link thread's poll serves an accepted check: the request
    // flag is taken off when that poll starts, the check lasts until it answers.
    std::atomic<bool> LinkCheckServing{false};
    std::atomic<bool> LinkCancelRequested{false};
    std::atomic<bool> LoginCancelRequested{false};
    bool AuthPrepared = false;   // host thread only
    bool LoginPrepared = false;  // host thread only
    int32_t AuthSeqState = 0;    // host thread only: 0 idle, 1 pre-initialized, 2 running
    int32_t AccountDevMode = 0;  // host thread only
    std::atomic<int32_t> DummyDruxAccountStatus{0};
    int linkShutdownFuncId = -1;
    int loginShutdownFuncId = -1;
    int logoutShutdownFuncId = -1;
};

AccountState& GetAccountState();

// The four statuses that have host callbacks.
enum class PublishedStatus { Login, PasswordLogin, AutoLogin, Logout };

bool IsDruxAccountClientParamAvailable();
bool IsAuthDruxAccountRunning();
bool IsLoginSequencePending();

// Appends a closure to the callback queue; the caller holds the account lock.
void PushLoginCallback(std::function<void()> closure);
// Runs the queued closures one at a time, oldest first, with no lock held while
// one runs; only one thread drains at a time. The caller holds no lock.
void CallLoginCallbacksOutsideLock();
void InvokeStatusCallback(StatusCallbackFn callback, int32_t value);

// Stores a new value of one of the four statuses under the account lock and,
// when it changed and the host set a callback, queues the callback; then
// drains the queue outside the lock. Returns whether the value changed.
bool PublishStatus(PublishedStatus which, int32_t value);
// Stores a reset value directly, without a callback.
void ResetStatusInLock(PublishedStatus which, int32_t value);

// The account ID if one is known, else the CRM ID while linked, else null.
// The pointer goes into a cache that a later change rewrites: it is only for
// the export that hands it to the host.
const char* GetDruxAccountID();
// The same text copied under the lock, for the library's own readers; empty
// when there is none.
std::string CopyDruxAccountID();

}  // namespace NorvoAccount

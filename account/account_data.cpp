#include "account/account_data.h"

#include <exception>
#include <utility>

#include "core/static_heaps.h"

namespace NorvoAccount {
namespace {

// Constant-initialized: nothing runs when the library is loaded.
AccountState gAccountState;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeDruxAccountDataHolder() {
    return NorvoLog::MakeHolder<DruxAccountData>();
}

struct StatusSlot {
    std::atomic<int32_t>* value;
    std::atomic<StatusCallbackFn>* callback;
};

StatusSlot SlotOf(PublishedStatus which) {
    AccountState& s = gAccountState;
    switch (which) {
        case PublishedStatus::Login:
            return {&s.LoginStatus, &s.LoginStatusCallback};
        case PublishedStatus::PasswordLogin:
            return {&s.PasswordLoginStatus, &s.PasswordLoginStatusCallback};
        case PublishedStatus::AutoLogin:
            return {&s.AutoLoginStatus, &s.AutoLoginStatusCallback};
        case PublishedStatus::Logout:
        default:
            return {&s.LogoutStatus, &s.LogoutStatusCallback};
    }
}

// Shared steps of both account-ID readers. The host's read (`copy` null) gets
// the cache's buffer; every other reader gets its own copy, so that the text
// the host was given changes only when the host reads again.
const char* ReadDruxAccountID(std::string* copy) {
    DruxAccountData& data = GetAccountData();
    NorvoCore::ZMutex* lock = data.lock.get();
    if (!lock) return nullptr;
    auto read = [copy](auto& cache) -> const char* {
        if (!copy) return GetCacheInLock(cache);
        return CopyCacheInLock(cache, *copy) ? copy->c_str() : nullptr;
    };
    {
        NorvoCore::ZMutex::ScopedLock guard(lock);
        if (const char* text = read(data.accountId)) return text;
    }
    if (gAccountState.DruxAccountStatus.load() != static_cast<int32_t>(DruxAccountStatus::Linked)) return nullptr;
    NorvoCore::ZMutex::ScopedLock guard(lock);
    return read(data.crmId);
}

}  // namespace

const char* GetCacheInLock(CachedString<1024>& cache, NorvoCore::ZMutex* lock) {
    NorvoCore::ZMutex::ScopedLock guard(lock);
    return GetCacheInLock<1024>(cache);
}

DruxAccountData::~DruxAccountData() {
    for (auto* ev : {&linkCancelEvent, &linkCheckEvent, &loginCancelEvent, &loginWakeEvent, &subSeqCancelEvent,
                     &subSeqDoneEvent}) {
        if (*ev) (*ev)->Close();
    }
}

DruxAccountData& GetAccountData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<DruxAccountData>(slot, MakeDruxAccountDataHolder);
}

AccountState& GetAccountState() { return gAccountState; }

bool IsDruxAccountClientParamAvailable() {
    try {
        const DruxAccountData& data = GetAccountData();
        return !data.clientId.empty() && !data.clientSecret.empty();
    } catch (...) {
        Log("IsDruxAccountClientParamAvailable", LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsAuthDruxAccountRunning() {
    try {
        return GetAccountData().linkThread != nullptr;
    } catch (...) {
        Log("IsAuthDruxAccountRunning", LogError, "Exception occurred.\n");
        return false;
    }
}

bool IsLoginSequencePending() {
    try {
        DruxAccountData& data = GetAccountData();
        int32_t status;
        if (data.loginThread && data.lock) {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            status = gAccountState.LoginStatus.load();
        } else {
            status = gAccountState.LoginStatus.load();
        }
        return status >= static_cast<int32_t>(LoginStatus::Preparing) &&
               status <= static_cast<int32_t>(LoginStatus::LinkChecking);
    } catch (...) {
        Log("IsLoginSequencePending", LogError, "Exception occurred.\n");
        return false;
    }
}

void PushLoginCallback(std::function<void()> closure) { GetAccountData().callbacks.push_back(std::move(closure)); }

void InvokeStatusCallback(StatusCallbackFn callback, int32_t value) {
    if (callback) callback(value);
}

void CallLoginCallbacksOutsideLock() {
    AccountState& state = gAccountState;
    if (state.CallbackDrainActive.exchange(true)) return;
    try {
        DruxAccountData& data = GetAccountData();
        for (;;) {
            // Read again each time: a callback that shut the library down
            // has deleted the lock, and with it went every queued closure.
            if (!data.lock) {
                state.CallbackDrainActive.store(false);
                return;
            }
            std::function<void()> closure;
            {
                NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
                if (data.callbacks.empty()) {
                    // Cleared under the lock: a closure queued after this
                    // point finds the flag clear and its publisher drains it.
                    state.CallbackDrainActive.store(false);
                    return;
                }
                closure = std::move(data.callbacks.front());
                data.callbacks.pop_front();
            }
            try {
                if (closure) closure();
            } catch (...) {
                Log("CallLoginCallbacksOutsideLock", LogError, "Exception occurred in callback.\n");
            }
        }
    } catch (...) {
        state.CallbackDrainActive.store(false);
        Log("CallLoginCallbacksOutsideLock", LogError, "Exception occurred.\n");
    }
}

bool PublishStatus(PublishedStatus which, int32_t value) {
    DruxAccountData& data = GetAccountData();
    StatusSlot slot = SlotOf(which);
    bool changed = false;
    if (!data.lock) {
        // Not initialized: nobody drains, so the value is stored plainly.
        changed = slot.value->exchange(value) != value;
        return changed;
    }
    {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (slot.value->load() != value) {
            slot.value->store(value);
            changed = true;
            if (StatusCallbackFn callback = slot.callback->load()) {
                PushLoginCallback([callback, value] { InvokeStatusCallback(callback, value); });
            }
        }
    }
    CallLoginCallbacksOutsideLock();
    return changed;
}

void ResetStatusInLock(PublishedStatus which, int32_t value) { SlotOf(which).value->store(value); }

const char* GetDruxAccountID() {
    try {
        return ReadDruxAccountID(nullptr);
    } catch (...) {
        Log("GetDruxAccountID", LogError, "Exception occurred.\n");
        return nullptr;
    }
}

std::string CopyDruxAccountID() {
    try {
        std::string copy;
        ReadDruxAccountID(&copy);
        return copy;
    } catch (...) {
        Log("GetDruxAccountID", LogError, "Exception occurred.\n");
        return std::string();
    }
}

}  // namespace NorvoAccount

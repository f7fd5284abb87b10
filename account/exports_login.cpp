// The account family's login exports. Each is thin, and no exception leaves it.
#include <climits>

#include "account/account_data.h"
#include "account/account_work.h"
#include "account/login.h"
#include "core/export_guard.h"
#include "core/log.h"
#include "core/platform/clock.h"
#include "include/norvo_account.h"

using namespace NorvoAccount;

namespace {

// A status while its writer thread may run is read under the lock.
int32_t ReadStatus(const std::atomic<int32_t>& status) {
    DruxAccountData& data = GetAccountData();
    if (data.loginThread && data.lock) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        return status.load();
    }
    return status.load();
}

template <size_t N>
const char* ReadCredentialCache(CachedString<N>& cache) {
    DruxAccountData& data = GetAccountData();
    if ((data.loginThread || data.logoutThread) && data.lock) {
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        return GetCacheInLock(cache);
    }
    return GetCacheInLock(cache);
}

bool SubSeqPossible(LoginSubSeqKind kind) {
    DruxAccountData& data = GetAccountData();
    if (!data.loginThread || !data.lock) return false;
    NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
    return CanStartLoginSubSeqInLock(kind, false);
}

void MarkRunningInLock(std::atomic<int32_t>& status, std::atomic<StatusCallbackFn>& callback) {
    const int32_t running = 1;
    if (status.exchange(running) == running) return;
    if (StatusCallbackFn fn = callback.load()) PushLoginCallback([fn, running] { InvokeStatusCallback(fn, running); });
}

}  // namespace

void Norvo_SetMailLoginRefreshCallback(MailLoginRefreshCallback callback) {
    Guarded("SetMailLoginRefreshCallback", [&] {
        if (GetAccountData().loginThread) {
            Log("SetMailLoginRefreshCallback", LogError, "Cannot call after StartLoginSequence().\n");
            return;
        }
        GetAccountState().MailLoginRefreshCallback.store(callback);
    });
}

void Norvo_SetLoginPollingMinInterval(int32_t milliseconds) {
    GetAccountState().LoginPollingMinInterval.exchange(milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds));
}

void Norvo_SetLoginStatusCallback(LoginStatusCallback callback) {
    GetAccountState().LoginStatusCallback.exchange(callback);
}

void Norvo_SetPasswordLoginStatusCallback(PasswordLoginStatusCallback callback) {
    GetAccountState().PasswordLoginStatusCallback.exchange(callback);
}

void Norvo_SetAutoLoginStatusCallback(AutoLoginStatusCallback callback) {
    GetAccountState().AutoLoginStatusCallback.exchange(callback);
}

bool Norvo_CanStartLoginSequence(NorvoBool forAuthSeq) {
    bool result = false;
    Guarded("CanStartLoginSequence", [&] {
        int level = 0;
        result = LoginStartRefusal(forAuthSeq != 0, level) == nullptr;
    });
    return result;
}

bool Norvo_StartLoginSequence(void) {
    bool result = false;
    Guarded("StartLoginSequence", [&] { result = StartLoginSequenceImpl(false); });
    return result;
}

void Norvo_FinishLoginSequence(void) {
    Guarded("FinishLoginSequence", [] { FinishLoginSequence(); });
}

int32_t Norvo_GetLoginStatus(void) {
    int32_t result = 0;
    Guarded("GetLoginStatus", [&] { result = ReadStatus(GetAccountState().LoginStatus); });
    return result;
}

bool Norvo_IsLoginSequencePending(void) {
    bool result = false;
    Guarded("IsLoginSequencePending", [&] { result = IsLoginSequencePending(); });
    return result;
}

bool Norvo_IsLoginAuthWaitComFailing(void) {
    bool result = false;
    Guarded("IsLoginAuthWaitComFailing", [&] {
        result = GetAccountState().AuthWaitComFailing.load() &&
                 ReadStatus(GetAccountState().LoginStatus) == static_cast<int32_t>(LoginStatus::AuthWait);
    });
    return result;
}

const char* Norvo_GetMailLoginURI(void) {
    const char* result = nullptr;
    Guarded("GetMailLoginURI", [&] {
        DruxAccountData& data = GetAccountData();
        if (data.lock) result = GetCacheInLock(data.mailLoginUri, data.lock.get());
    });
    return result;
}

const char* Norvo_GetMailLoginUserCode(void) {
    const char* result = nullptr;
    Guarded("GetMailLoginUserCode", [&] {
        DruxAccountData& data = GetAccountData();
        if (!data.lock) return;
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        result = GetCacheInLock(data.mailLoginUserCode);
    });
    return result;
}

int32_t Norvo_GetLastMailLoginResult(void) {
    int32_t result = 0;
    Guarded("GetLastMailLoginResult", [&] { result = ReadStatus(GetAccountState().MailLoginResult); });
    return result;
}

bool Norvo_NotifyLoginAppResult(int32_t appResult) {
    bool result = false;
    Guarded("NotifyLoginAppResult", [&] { result = NotifyLoginAppResult(appResult); });
    return result;
}

bool Norvo_CanStartPasswordLogin(void) {
    bool result = false;
    Guarded("CanStartPasswordLogin", [&] { result = SubSeqPossible(LoginSubSeqKind::Password); });
    return result;
}

bool Norvo_StartPasswordLogin(const char* mail, const char* password) {
    bool result = false;
    Guarded("StartPasswordLogin", [&] {
        if (!mail || !password) {
            Log("StartPasswordLogin", LogError, "Argument is null.\n");
            return;
        }
        if (!*mail || !*password) {
            Log("StartPasswordLogin", LogError, "Argument is empty.\n");
            return;
        }
        AccountState& state = GetAccountState();
        result = StartLoginSubSeq(
            LoginSubSeqKind::Password, [mail, password] { return StorePasswordLoginInputs(mail, password); },
            [&state] { MarkRunningInLock(state.PasswordLoginStatus, state.PasswordLoginStatusCallback); });
    });
    return result;
}

bool Norvo_SetPasswordLoginOTP(const char* oneTimePassword) {
    bool result = false;
    Guarded("SetPasswordLoginOTP", [&] { result = SetPasswordLoginOTP(oneTimePassword); });
    return result;
}

void Norvo_CancelPasswordLogin(void) {
    Guarded("CancelPasswordLogin", [] { CancelLoginSubSeq(LoginSubSeqKind::Password); });
}

int32_t Norvo_GetPasswordLoginStatus(void) {
    int32_t result = 0;
    Guarded("GetPasswordLoginStatus", [&] { result = ReadStatus(GetAccountState().PasswordLoginStatus); });
    return result;
}

bool Norvo_CanStartAutoLogin(void) {
    bool result = false;
    Guarded("CanStartAutoLogin", [&] { result = SubSeqPossible(LoginSubSeqKind::Auto); });
    return result;
}

bool Norvo_StartAutoLogin(void) {
    bool result = false;
    Guarded("StartAutoLogin", [&] {
        AccountState& state = GetAccountState();
        result = StartLoginSubSeq(LoginSubSeqKind::Auto, nullptr, [&state] {
            MarkRunningInLock(state.AutoLoginStatus, state.AutoLoginStatusCallback);
        });
    });
    return result;
}

void Norvo_CancelAutoLogin(void) {
    Guarded("CancelAutoLogin", [] { CancelLoginSubSeq(LoginSubSeqKind::Auto); });
}

int32_t Norvo_GetAutoLoginStatus(void) {
    int32_t result = 0;
    Guarded("GetAutoLoginStatus", [&] { result = ReadStatus(GetAccountState().AutoLoginStatus); });
    return result;
}

const char* Norvo_GetLoginAccessToken(void) {
    const char* result = nullptr;
    Guarded("GetLoginAccessToken", [&] {
        DruxAccountData& data = GetAccountData();
        if (!data.loginThread || !data.lock) return;
        NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
        if (GetAccountState().LoginStatus.load() != static_cast<int32_t>(LoginStatus::AppWait)) return;
        result = GetCacheInLock(data.accessToken);
    });
    return result;
}

int32_t Norvo_GetLoginAccessTokenExpireSeconds(void) {
    int32_t result = -1;
    Guarded("GetLoginAccessTokenExpireSeconds", [&] {
        DruxAccountData& data = GetAccountData();
        if (!data.loginThread || !data.lock) return;
        int64_t expiry;
        {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            if (GetAccountState().LoginStatus.load() != static_cast<int32_t>(LoginStatus::AppWait)) return;
            expiry = GetAccountState().AccessTokenExpiry;
        }
        if (expiry == INT64_MIN) return;
        const int64_t now = static_cast<int64_t>(GetClockIncludingSuspend());
        if (expiry <= now) {
            result = 0;
            return;
        }
        const int64_t seconds = (expiry - now) / 10000000;
        result = seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
    });
    return result;
}

const char* Norvo_GetLoginRefreshToken(void) {
    const char* result = nullptr;
    Guarded("GetLoginRefreshToken", [&] { result = ReadCredentialCache(GetAccountData().refreshToken); });
    return result;
}

bool Norvo_SetLoginRefreshToken(const char* refreshToken) {
    bool result = false;
    Guarded("SetLoginRefreshToken", [&] { result = SetLoginRefreshToken(refreshToken); });
    return result;
}

const char* Norvo_GetLoginTokenClientID(void) {
    const char* result = nullptr;
    Guarded("GetLoginTokenClientID", [&] { result = ReadCredentialCache(GetAccountData().tokenClientId); });
    return result;
}

bool Norvo_SaveLoginCredentials(void) {
    bool result = false;
    Guarded("SaveLoginCredentials", [&] { result = SaveLoginCredentials(); });
    return result;
}

bool Norvo_DeleteSavedLoginCredentials(void) {
    bool result = false;
    Guarded("DeleteSavedLoginCredentials", [&] { result = DeleteSavedLoginCredentials(); });
    return result;
}

bool Norvo_LoadLoginCredentials(void) {
    bool result = false;
    Guarded("LoadLoginCredentials", [&] { result = LoadLoginCredentials(); });
    return result;
}

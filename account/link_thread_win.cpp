// The link thread "DALinkThread": asks the account service whether the
// player's game identity is linked, publishes the link address of the first
// not-linked answer, then polls again only when the host asks for a check.
#include "account/link_thread.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "account/account_data.h"
#include "account/account_requests.h"
#include "account/account_timing.h"
#include "core/https/https.h"
#include "core/log.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

constexpr const char* kName = "AuthDruxAccountThread";

// The Windows id of the running link thread, 0 when none: a host callback
// that runs on it (a log line) may call a finishing export, which must not
// wait for the thread it runs on.
std::atomic<DWORD> gLinkThreadId{0};

void SetStatus(DruxAccountStatus status) {
    GetAccountState().DruxAccountStatus.exchange(static_cast<int32_t>(status));
}

bool CancelRequested() { return GetAccountState().LinkCancelRequested.load(); }

// A wait that fails returns at once; without a pause the loop would spin.
void PauseAfterFailedWait() { Sleep(100); }

// Replaces a cache under the account lock unless the finish has already
// asked the thread to stop: from then on the caches belong to the shutdown,
// which may be wiping them.
template <class Store>
bool StoreUnlessCancelled(NorvoCore::ZMutex* lock, Store store) {
    if (!lock) return false;
    NorvoCore::ZMutex::ScopedLock guard(lock);
    if (CancelRequested()) return false;
    store();
    return true;
}

uint32_t AccountTypeOf(const std::string& text) {
    if (text == "1") return 1;
    if (text == "2") return 2;
    return 0;
}

enum class Exit { Final, Cancel };

Exit RunLinkThread(NorvoCore::ZMutex* lock, https::Https* request, std::string& jwtKey, InfoIdResult& info) {
    AccountState& state = GetAccountState();
    DruxAccountData& data = GetAccountData();
    // The events are replaced only while no link thread exists.
    NorvoCore::ZEvent* cancel = data.linkCancelEvent.get();
    NorvoCore::ZEvent* check = data.linkCheckEvent.get();

    if (IsDruxAccountClientParamAvailable()) {
        const ApiResult result = CallJWTKeyApi(cancel, request, jwtKey);
        switch (result) {
            case ApiResult::Success:
                Log(kName, LogDebug, "JWT key is obtained.\n");
                break;
            case ApiResult::Cancelled:
                SetStatus(DruxAccountStatus::Cancelled);
                Log(kName, LogInfo, "CallJWTKeyApi() cancelled.\n");
                return Exit::Final;
            case ApiResult::Fail:
            case ApiResult::FailCom:
            case ApiResult::HttpError:
            case ApiResult::FailFormat:
                SetStatus(ConvertToDruxAccountStatus(result));
                Log(kName, LogError, "CallJWTKeyApi() returns %d.\n", static_cast<int>(result));
                return Exit::Final;
            default:
                SetStatus(DruxAccountStatus::Fail);
                Log(kName, LogError, "CallJWTKeyApi() returns %d. (invalid result)\n", static_cast<int>(result));
                return Exit::Final;
        }
    }

    const AccountTiming& timing = GetAccountTiming();
    bool reported = false;
    for (;;) {
        if (CancelRequested()) return Exit::Cancel;
        const bool automatic = !reported && !NorvoUpload::HaltSending.load();
        if (automatic || state.LinkCheckRequested.load()) {
            // Taken off when the poll starts, not when it ends: a check asked
            // for while this poll runs gets a poll of its own. Once the link
            // is reported every poll serves a check, which stays visible until
            // its answer is published (set before the request is taken off).
            if (reported) state.LinkCheckServing.store(true);
            state.LinkCheckRequested.store(false);
            check->WaitFor(0);
            const DruxAccountStatus answer = CallInfoIdApi(!reported, cancel, request, jwtKey, info);
            if (CancelRequested()) return Exit::Cancel;
            switch (answer) {
                case DruxAccountStatus::NotLinked:
                    if (!reported) {
                        if (info.value.size() >= decltype(data.linkUri)::Capacity) {
                            // The host could never be given it.
                            SetStatus(DruxAccountStatus::FailFormat);
                            Log(kName, LogError, "url is too long. (length = %zu)\n", info.value.size());
                            return Exit::Final;
                        }
                        Log(kName, LogDebug, "DRUX Account is not linked. (url = %s)\n", info.value.c_str());
                        if (!StoreUnlessCancelled(lock, [&] { data.linkUri.Set(info.value); })) return Exit::Cancel;
                        reported = true;
                        SetStatus(DruxAccountStatus::NotLinked);
                    } else {
                        Log(kName, LogDebug, "DRUX Account is not yet linked...\n");
                    }
                    state.LinkCheckServing.store(false);
                    break;
                case DruxAccountStatus::Linked:
                    if (info.value.size() >= decltype(data.crmId)::Capacity) {
                        SetStatus(DruxAccountStatus::FailFormat);
                        Log(kName, LogError, "crmid is too long. (length = %zu)\n", info.value.size());
                        return Exit::Final;
                    }
                    Log(kName, LogDebug, "DRUX Account is linked. (crmid = %s)\n", info.value.c_str());
                    if (!StoreUnlessCancelled(lock, [&] { data.crmId.MoveFrom(info.value); })) return Exit::Cancel;
                    // Published before the status that makes the CRM ID readable.
                    state.DruxAccountType.store(AccountTypeOf(info.accountType));
                    SetStatus(DruxAccountStatus::Linked);
                    return Exit::Final;
                case DruxAccountStatus::RecentlyUnlinked:
                    SetStatus(answer);
                    Log(kName, LogInfo, "DRUX Account is recently unlinked.\n");
                    return Exit::Final;
                case DruxAccountStatus::Banned:
                    SetStatus(answer);
                    Log(kName, LogInfo, "DRUX Account is banned.\n");
                    return Exit::Final;
                case DruxAccountStatus::Cancelled:
                    SetStatus(answer);
                    Log(kName, LogInfo, "CallInfoIdApi() cancelled.\n");
                    return Exit::Final;
                case DruxAccountStatus::Fail:
                case DruxAccountStatus::FailCom:
                case DruxAccountStatus::FailAuth:
                case DruxAccountStatus::FailFormat:
                    SetStatus(answer);
                    Log(kName, LogError, "CallInfoIdApi() returns %d.\n", static_cast<int>(answer));
                    return Exit::Final;
                default:
                    SetStatus(DruxAccountStatus::Fail);
                    Log(kName, LogError, "CallInfoIdApi() returns %d. (invalid status)\n", static_cast<int>(answer));
                    return Exit::Final;
            }
        }

        const uint32_t waited = cancel->WaitImpl(false, timing.linkPollSpacingMs);
        if (waited == NorvoCore::ZEvent::Failed) {
            PauseAfterFailedWait();
            continue;
        }
        if (waited != NorvoCore::ZEvent::TimedOut) continue;
        // A check asked for during the spacing is served now. The flag is
        // tested again after every wake: a wake without a request goes back
        // to waiting.
        if (reported && !state.LinkCheckRequested.load() && !CancelRequested()) {
            if (check->Wait() == NorvoCore::ZEvent::Failed) PauseAfterFailedWait();
        }
        if (state.LinkCheckRequested.load() && !CancelRequested())
            Log(kName, LogDebug, "CheckDruxAccountLinkStatus() is accepted.\n");
    }
}

}  // namespace

bool IsOnLinkThread() {
    const DWORD id = gLinkThreadId.load();
    return id != 0 && id == GetCurrentThreadId();
}

void AuthDruxAccountThread(void* arg) {
    gLinkThreadId.store(GetCurrentThreadId());
    AccountState& state = GetAccountState();
    std::string jwtKey;
    InfoIdResult info;
    try {
        std::unique_ptr<https::Https> request(new (std::nothrow) https::Https());
        if (!request) {
            Log(kName, LogError, "https::Https instance is not available.\n");
            SetStatus(DruxAccountStatus::Fail);
        } else if (RunLinkThread(static_cast<NorvoCore::ZMutex*>(arg), request.get(), jwtKey, info) ==
                   Exit::Cancel) {
            SetStatus(DruxAccountStatus::Cancelled);
            Log(kName, LogInfo, "DRUX Account authentication is cancelled.\n");
        }
    } catch (...) {
        SetStatus(DruxAccountStatus::Fail);
        Log(kName, LogError, "Exception occurred.\n");
    }
    SecureClear(jwtKey);
    info.Clear();
    state.LinkCheckRequested.store(false);
    state.LinkCheckServing.store(false);
    gLinkThreadId.store(0);
}

}  // namespace NorvoAccount

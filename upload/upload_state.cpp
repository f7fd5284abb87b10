#include "upload/upload_state.h"

#include "account/account_data.h"
#include "core/log.h"

namespace NorvoUpload {

std::atomic<uint32_t> HeartbeatDelay{600};
std::atomic<uint32_t> SendQueueDelay{100};
std::atomic<uint32_t> RecoveryWaitModeSpanNg{600};
std::atomic<uint32_t> RecoveryWaitModeSpanNetwork{60};
std::atomic<bool> ManualHeartbeatMode{false};
std::atomic<bool> CloudMode{false};
std::atomic<uint32_t> AccessEndpointDevMode{0};
std::atomic<bool> InGameEngineEditor{false};
std::atomic<uint32_t> UserAge{0};

std::atomic<bool> UploadInitialized{false};
std::atomic<bool> LoggingStarted{false};
std::atomic<bool> LoggingAvailable{false};
std::atomic<bool> RecoveryWaitMode{false};
std::atomic<bool> HaltSending{false};
std::atomic<bool> DisconnectedSinceHeartbeat{false};
std::atomic<bool> AppActive{true};
std::atomic<bool> AppInFocus{true};
std::atomic<bool> AppSuspended{false};

std::atomic<uint32_t> SentMessagesNum{0};
std::atomic<uint32_t> AccessTokenErrorCount{0};
std::atomic<uint32_t> AccessTokenNgCount{0};
std::atomic<uint32_t> PostErrorCount{0};
std::atomic<uint32_t> PostNgCount{0};
std::atomic<uint32_t> RecoveryWaitModeCount{0};
std::atomic<uint32_t> InFlightMessageCount{0};

bool AccessTokenFirstAttempt = true;
int64_t AccessTokenLastAttemptTime = 0;

namespace {
uint32_t NonNegative(int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

bool RefusedAfterStartLogging(const char* name) {
    if (!LoggingStarted.load()) return false;
    Log(name, LogError, "Cannot call after StartLogging().\n");
    return true;
}

bool RefusedAfterInitialize(const char* name) {
    if (!UploadInitialized.load()) return false;
    Log(name, LogError, "Cannot call after Initialize().\n");
    return true;
}
}  // namespace

void SetHeartbeatDelay(int32_t seconds) {
    if (RefusedAfterStartLogging("SetHeartbeatDelay")) return;
    HeartbeatDelay.store(NonNegative(seconds));
}

void SetSendQueueDelay(int32_t milliseconds) {
    if (RefusedAfterStartLogging("SetSendQueueDelay")) return;
    SendQueueDelay.store(NonNegative(milliseconds));
}

void SetRecoveryWaitModeSpan(int32_t ngSeconds, int32_t networkErrorSeconds) {
    if (RefusedAfterStartLogging("SetRecoveryWaitModeSpan")) return;
    RecoveryWaitModeSpanNg.store(NonNegative(ngSeconds));
    RecoveryWaitModeSpanNetwork.store(NonNegative(networkErrorSeconds));
}

void SetManualHeartbeatMode() {
    if (RefusedAfterStartLogging("SetManualHeartbeatMode")) return;
    ManualHeartbeatMode.store(true);
}

void SetCloudMode(bool cloud) {
    if (RefusedAfterInitialize("SetCloudMode")) return;
    CloudMode.store(cloud);
}

void SetAccessEndpointDevMode(uint32_t mode) {
    if (RefusedAfterInitialize("SetAccessEndpointDevMode")) return;
    if (mode > 2) {
        Log("SetAccessEndpointDevMode", LogError, "Argument is out of range.\n");
        return;
    }
    AccessEndpointDevMode.store(mode);
}

void SetInGameEngineEditor(bool inEditor) {
    if (RefusedAfterInitialize("SetInGameEngineEditor")) return;
    InGameEngineEditor.store(inEditor);
}

void SetUserAge(uint32_t age) {
    const char* name = "SetUserAge";
    NorvoAccount::AccountState& account = NorvoAccount::GetAccountState();
    const char* refusal = nullptr;
    if (account.AuthSeqState != 0) {
        refusal = "Cannot call during the server authentication sequence.\n";
    } else if (account.AuthPrepared) {
        refusal = "Cannot call while preparing to check the auth status of DRUX Account.\n";
    } else if (NorvoAccount::IsAuthDruxAccountRunning()) {
        refusal = "Cannot call while checking the auth status of DRUX Account.\n";
    } else if (account.LoginPrepared) {
        refusal = "Cannot call while preparing to perform DRUX Account login sequence.\n";
    } else if (NorvoAccount::IsLoginSequencePending()) {
        refusal = "Cannot call while DRUX Account login sequence is in progress.\n";
    } else if (age > 2) {
        refusal = "Argument is invalid value.\n";
    }
    if (refusal) {
        Log(name, LogError, "%s", refusal);
        return;
    }
    UserAge.store(age);
}

bool IsRunningUploading() { return LoggingAvailable.load() && !RecoveryWaitMode.load(); }

bool IsInRecoveryWaitMode() { return LoggingAvailable.load() && RecoveryWaitMode.load(); }

}  // namespace NorvoUpload

// The upload family's exports for settings, the lifecycle, flags and
// counters. Each is thin; the operations they forward to catch every
// exception themselves, and the guards here keep anything else from leaving.
#include "core/global_values.h"
#include "core/export_guard.h"
#include "core/log.h"
#include "include/norvo_upload.h"
#include "upload/lifecycle.h"
#include "upload/upload_state.h"

const char* Norvo_GetLibraryVersion(void) { return NorvoUpload::kLibraryVersion; }

void Norvo_SetHeartbeatDelay(int32_t seconds) {
    Guarded("SetHeartbeatDelay", [&] { NorvoUpload::SetHeartbeatDelay(seconds); });
}

void Norvo_SetSendQueueDelay(int32_t milliseconds) {
    Guarded("SetSendQueueDelay", [&] { NorvoUpload::SetSendQueueDelay(milliseconds); });
}

void Norvo_SetRecoveryWaitModeSpan(int32_t ngSeconds, int32_t networkErrorSeconds) {
    Guarded("SetRecoveryWaitModeSpan", [&] { NorvoUpload::SetRecoveryWaitModeSpan(ngSeconds, networkErrorSeconds); });
}

void Norvo_SetManualHeartbeatMode(void) {
    Guarded("SetManualHeartbeatMode", [] { NorvoUpload::SetManualHeartbeatMode(); });
}

void Norvo_SetAppInformations(const char* project, const char* platform, const char* language, const char* region) {
    Guarded("SetAppInformations", [&] { NorvoUpload::SetAppInformations(project, platform, language, region); });
}

void Norvo_SetCloudMode(NorvoBool cloud) {
    Guarded("SetCloudMode", [&] { NorvoUpload::SetCloudMode(cloud != 0); });
}

void Norvo_SetAccessEndpointDevMode(uint32_t mode) {
    Guarded("SetAccessEndpointDevMode", [&] { NorvoUpload::SetAccessEndpointDevMode(mode); });
}

void Norvo_SetUserID(const char* uuid) {
    Guarded("SetUserID", [&] { NorvoUpload::SetUserID(uuid); });
}

const char* Norvo_GetUserID(void) {
    try {
        // Valid until the user ID changes, which only the host itself does.
        NorvoLog::GlobalValues* values = NorvoLog::GetGlobalValues();
        NorvoCore::ZMutex::ScopedLock guard(values->userIdLock);
        return values->user_id.c_str();
    } catch (...) {
        Log("GetUserID", LogError, "Exception occurred.\n");
        return "";
    }
}

void Norvo_SetUserAge(uint32_t age) {
    Guarded("SetUserAge", [&] { NorvoUpload::SetUserAge(age); });
}

uint32_t Norvo_GetUserAge(void) { return NorvoUpload::UserAge.load(); }

void Norvo_SetAppVersion(const char* version) {
    Guarded("SetAppVersion", [&] { NorvoUpload::SetAppVersion(version); });
}

bool Norvo_CanStartLogging(void) {
    try {
        return NorvoUpload::CanStartLoggingImpl(false);
    } catch (...) {
        return false;
    }
}

bool Norvo_StartLogging(void) {
    try {
        return NorvoUpload::StartLogging();
    } catch (...) {
        Log("StartLogging", LogError, "Exception occurred.\n");
        return false;
    }
}

void Norvo_ShutdownLogging(void) {
    Guarded("ShutdownLogging", [] { NorvoUpload::ShutdownLogging(); });
}

bool Norvo_IsLoggingAvailable(void) { return NorvoUpload::LoggingAvailable.load(); }

void Norvo_RegenerateSessionID(void) {
    Guarded("RegenerateSessionID", [] { NorvoUpload::RegenerateSessionID(); });
}

void Norvo_SetActive(NorvoBool active) { NorvoUpload::AppActive.store(active != 0); }
void Norvo_SetSuspended(NorvoBool suspended) { NorvoUpload::AppSuspended.store(suspended != 0); }
void Norvo_SetInFocus(NorvoBool inFocus) { NorvoUpload::AppInFocus.store(inFocus != 0); }

void Norvo_SetHaltSending(NorvoBool halt) {
    Guarded("SetHaltSending", [&] { NorvoUpload::SetHaltSending(halt != 0); });
}

void Norvo_SetSaveSlot(int32_t slot) {
    Guarded("SetSaveSlot", [&] { NorvoUpload::SetSaveSlot(slot); });
}

uint32_t Norvo_GetMessagesNumInQueue(void) { return NorvoUpload::GetMessagesNumInQueue(); }
bool Norvo_IsRunningUploading(void) { return NorvoUpload::IsRunningUploading(); }
uint32_t Norvo_GetSentMessagesNum(void) { return NorvoUpload::SentMessagesNum.load(); }
uint32_t Norvo_GetAccessTokenErrorCount(void) { return NorvoUpload::AccessTokenErrorCount.load(); }
uint32_t Norvo_GetAccessTokenNgCount(void) { return NorvoUpload::AccessTokenNgCount.load(); }
uint32_t Norvo_GetPostErrorCount(void) { return NorvoUpload::PostErrorCount.load(); }
uint32_t Norvo_GetPostNgCount(void) { return NorvoUpload::PostNgCount.load(); }

uint32_t Norvo_GetAccessTokenElapsedSeconds(void) {
    try {
        return NorvoUpload::GetAccessTokenElapsedSeconds();
    } catch (...) {
        Log("GetAccessTokenElapsedSeconds", LogError, "Exception occurred.\n");
        return 0;
    }
}

bool Norvo_IsInRecoveryWaitMode(void) { return NorvoUpload::IsInRecoveryWaitMode(); }
uint32_t Norvo_GetRecoveryWaitModeCount(void) { return NorvoUpload::RecoveryWaitModeCount.load(); }

void Norvo_SetInGameEngineEditor(NorvoBool inEditor) {
    Guarded("SetInGameEngineEditor", [&] { NorvoUpload::SetInGameEngineEditor(inEditor != 0); });
}

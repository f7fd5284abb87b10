#pragma once
// Upload family: settings, the logging lifecycle, user and event parameters,
// table rows, pushes, lifecycle flags and counters.
#include "norvo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry records of the map exports: 16 bytes each, the name's pointer first.
typedef struct NorvoIntegerMapEntry {
    const char* name;
    int32_t value;
} NorvoIntegerMapEntry;

typedef struct NorvoFloatMapEntry {
    const char* name;
    float value;
} NorvoFloatMapEntry;

typedef struct NorvoStringMapEntry {
    const char* name;
    const char* value;
} NorvoStringMapEntry;

// A row of a table parameter, owned by the host.
typedef struct JSONTableRow JSONTableRow;

#ifdef __cplusplus
}
#endif

NORVO_API void Norvo_AddUserParameterInteger(const char* key, int32_t value);
NORVO_API void Norvo_AddUserParameterFloat(const char* key, float value);
NORVO_API void Norvo_AddUserParameterStrings(const char* key, const char* value);
NORVO_API void Norvo_AddUserParameterArrayInteger(const char* key, const int32_t* values, int32_t count);
NORVO_API void Norvo_AddUserParameterArrayFloat(const char* key, const float* values, int32_t count);
NORVO_API void Norvo_AddUserParameterArrayStrings(const char* key, const char* const* values, int32_t count);
NORVO_API void Norvo_AddUserParameterMapInteger(const char* key, const NorvoIntegerMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddUserParameterMapFloat(const char* key, const NorvoFloatMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddUserParameterMapStrings(const char* key, const NorvoStringMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddUserParameterTable(const char* key, JSONTableRow* const* rows, int32_t count);

NORVO_API void Norvo_AddEventParameterInteger(const char* key, int32_t value);
NORVO_API void Norvo_AddEventParameterFloat(const char* key, float value);
NORVO_API void Norvo_AddEventParameterStrings(const char* key, const char* value);
NORVO_API void Norvo_AddEventParameterArrayInteger(const char* key, const int32_t* values, int32_t count);
NORVO_API void Norvo_AddEventParameterArrayFloat(const char* key, const float* values, int32_t count);
NORVO_API void Norvo_AddEventParameterArrayStrings(const char* key, const char* const* values, int32_t count);
NORVO_API void Norvo_AddEventParameterMapInteger(const char* key, const NorvoIntegerMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddEventParameterMapFloat(const char* key, const NorvoFloatMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddEventParameterMapStrings(const char* key, const NorvoStringMapEntry* entries, int32_t count);
NORVO_API void Norvo_AddEventParameterTable(const char* key, JSONTableRow* const* rows, int32_t count);

NORVO_API JSONTableRow* Norvo_JSONTableRow_New(void);
NORVO_API void Norvo_JSONTableRow_Delete(JSONTableRow* row);
NORVO_API void Norvo_JSONTableRow_AddInt(JSONTableRow* row, int32_t value);
NORVO_API void Norvo_JSONTableRow_AddFloat(JSONTableRow* row, float value);
NORVO_API void Norvo_JSONTableRow_AddString(JSONTableRow* row, const char* value);


NORVO_API bool Norvo_PushMessage(const char* eventName);
NORVO_API void Norvo_PushHeartbeatManually(void);

// Settings, lifecycle, flags and counters.
NORVO_API const char* Norvo_GetLibraryVersion(void);
NORVO_API void Norvo_SetHeartbeatDelay(int32_t seconds);
NORVO_API void Norvo_SetSendQueueDelay(int32_t milliseconds);
NORVO_API void Norvo_SetRecoveryWaitModeSpan(int32_t ngSeconds, int32_t networkErrorSeconds);
NORVO_API void Norvo_SetManualHeartbeatMode(void);
NORVO_API void Norvo_SetAppInformations(const char* project, const char* platform, const char* language,
                                        const char* region);
NORVO_API void Norvo_SetCloudMode(NorvoBool cloud);
NORVO_API void Norvo_SetAccessEndpointDevMode(uint32_t mode);
NORVO_API void Norvo_SetUserID(const char* uuid);
NORVO_API const char* Norvo_GetUserID(void);
NORVO_API void Norvo_SetUserAge(uint32_t age);
NORVO_API uint32_t Norvo_GetUserAge(void);
NORVO_API void Norvo_SetAppVersion(const char* version);
NORVO_API bool Norvo_CanStartLogging(void);
NORVO_API bool Norvo_StartLogging(void);
NORVO_API void Norvo_ShutdownLogging(void);
NORVO_API bool Norvo_IsLoggingAvailable(void);
NORVO_API void Norvo_RegenerateSessionID(void);
NORVO_API void Norvo_SetActive(NorvoBool active);
NORVO_API void Norvo_SetSuspended(NorvoBool suspended);
NORVO_API void Norvo_SetInFocus(NorvoBool inFocus);
NORVO_API void Norvo_SetHaltSending(NorvoBool halt);
NORVO_API void Norvo_SetSaveSlot(int32_t slot);
NORVO_API uint32_t Norvo_GetMessagesNumInQueue(void);
NORVO_API bool Norvo_IsRunningUploading(void);
NORVO_API uint32_t Norvo_GetSentMessagesNum(void);
NORVO_API uint32_t Norvo_GetAccessTokenErrorCount(void);
NORVO_API uint32_t Norvo_GetAccessTokenNgCount(void);
NORVO_API uint32_t Norvo_GetPostErrorCount(void);
NORVO_API uint32_t Norvo_GetPostNgCount(void);
NORVO_API uint32_t Norvo_GetAccessTokenElapsedSeconds(void);
NORVO_API bool Norvo_IsInRecoveryWaitMode(void);
NORVO_API uint32_t Norvo_GetRecoveryWaitModeCount(void);
NORVO_API void Norvo_SetInGameEngineEditor(NorvoBool inEditor);

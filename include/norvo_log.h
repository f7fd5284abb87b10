#pragma once
// Log and host-glue family: log callbacks and threshold, the host's own log text,
// string length, and the thread functions the game hands over.
#include "norvo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*LogCallback)(int32_t level, const char* line);
typedef bool (*EngineLogCallback)(int32_t level, const char* line);

typedef void (*UnityThreadEntry)(void* arg);
typedef int32_t (*UnityThreadCreateFunc)(const char* name, UnityThreadEntry entry, void* arg);
typedef bool (*UnityThreadJoinFunc)(int32_t id);
typedef bool (*UnityThreadDeleteFunc)(int32_t id);

#ifdef __cplusplus
}
#endif

NORVO_API int Norvo_GetLogCategoryThreshold(void);
NORVO_API void Norvo_SetLogCategoryThreshold(int threshold);
NORVO_API void Norvo_SetLogCallback(LogCallback callback);
NORVO_API void Norvo_SetEngineLogCallback(EngineLogCallback callback);
NORVO_API void Norvo_Log(const char* text);
NORVO_API size_t Norvo_StrLen(const char* text);
NORVO_API void Norvo_SetUnityThreadFunctions(UnityThreadCreateFunc createFunc, UnityThreadJoinFunc joinFunc,
                                             UnityThreadDeleteFunc deleteFunc);

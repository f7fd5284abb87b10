#include <cstring>

#include "core/host_threads.h"
#include "core/log.h"
#include "include/norvo_log.h"

int Norvo_GetLogCategoryThreshold(void) { return NorvoLog::GetThreshold(); }

void Norvo_SetLogCategoryThreshold(int threshold) { NorvoLog::SetThreshold(threshold); }

void Norvo_SetLogCallback(LogCallback callback) { NorvoLog::SetLogCallback(callback); }

void Norvo_SetEngineLogCallback(EngineLogCallback callback) { NorvoLog::SetEngineLogCallback(callback); }

void Norvo_Log(const char* text) { Log("Norvo_Log", LogNotice, "%s", text ? text : ""); }

size_t Norvo_StrLen(const char* text) { return text ? std::strlen(text) : 0; }

void Norvo_SetUnityThreadFunctions(UnityThreadCreateFunc createFunc, UnityThreadJoinFunc joinFunc,
                                   UnityThreadDeleteFunc deleteFunc) {
    NorvoCore::SetHostThreadFunctions(createFunc, joinFunc, deleteFunc);
}

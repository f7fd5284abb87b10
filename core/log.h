#pragma once
// Diagnostic log. Every operation reports through Log under its own name; the
// host decides where lines go (callbacks, else stderr and the debugger).
#include <cstdarg>
#include <cstdint>

#if defined(__MINGW32__) || defined(__GNUC__)
#define NORVO_PRINTF(fmtIndex, argIndex) __attribute__((format(gnu_printf, fmtIndex, argIndex)))
#else
#define NORVO_PRINTF(fmtIndex, argIndex)
#endif

enum LogCategory : int32_t {
    LogDebug = 0,
    LogInfo = 1,
    LogNotice = 2,
    LogWarning = 3,
    LogError = 4,
};

namespace NorvoLog {
using LogCallbackFn = bool (*)(int32_t level, const char* line);

int GetThreshold();
void SetThreshold(int threshold);
void SetLogCallback(LogCallbackFn callback);
void SetEngineLogCallback(LogCallbackFn callback);

// True when a line of this level would pass the threshold; callers use it to
// skip building costly arguments.
bool LogEnabled(int level);

extern const char* const kFallbackLine;
}  // namespace NorvoLog

void Log(const char* func, int level, const char* format, ...) NORVO_PRINTF(3, 4);
void LogV(const char* func, int level, const char* format, va_list args);

// Builds a line in the calling thread's buffer (the in-callback buffer when
// inCallback is set). Never fails: returns the fallback line instead.
const char* MakeLogText(bool inCallback, const char* func, int level, const char* format, va_list args);

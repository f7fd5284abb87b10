#pragma once
// Diagnostic log. Every operation reports through Log under its own name; the
// host decides where lines go (callbacks, else stderr and the debugger).
#include <cstdarg>
#include <cstddef>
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

// Every lock of the library tells the log when the calling thread takes and
// releases it. A line logged while the thread holds one waits on that thread
// and reaches the host (callbacks, else stderr), in the order logged, as soon
// as the thread has released its last lock: a host callback may call any
// export, including one that joins a worker waiting for that very lock.
void NoteLockEntered();
void NoteLockLeft();

// Counts as a held lock for its scope; declared before the guard of a lock
// that is not a ZMutex, so that it outlives the guard.
class LockHeldMark {
public:
    LockHeldMark() { NoteLockEntered(); }
    ~LockHeldMark() { NoteLockLeft(); }
    LockHeldMark(const LockHeldMark&) = delete;
    LockHeldMark& operator=(const LockHeldMark&) = delete;
};

// Frees the calling thread's line buffers; called by a worker thread as it
// ends, so that a fresh thread per run does not leave its buffers behind.
void DropThreadLogBuffers();

// How many threads have line buffers at the moment.
size_t ThreadLogBufferCount();
}  // namespace NorvoLog

void Log(const char* func, int level, const char* format, ...) NORVO_PRINTF(3, 4);
void LogV(const char* func, int level, const char* format, va_list args);

// Builds a line in the calling thread's buffer (the in-callback buffer when
// inCallback is set). Never fails: returns the fallback line instead.
const char* MakeLogText(bool inCallback, const char* func, int level, const char* format, va_list args);

#pragma once
// Per-thread words for the state that every lock and every log line touches.
// Each word is a value in one of the system's thread slots: one cheap look-up,
// and no block made on the thread. Threads the library did not start (the
// game's, WinHTTP's pool, which outlive the library) keep nothing of it once
// their words are back to 0, and the slots go back to the system at unload.
#include <cstdint>

namespace NorvoCore {

enum class ThreadWord : uint32_t {
    LogState = 0,    // the log's flags and the count of library locks held
    LogPending = 1,  // the lines kept until the last lock is released
    ThreadName = 2,  // the name of the library thread running here, or 0
    WorkerRoles = 3, // which of the library's workers runs here (the bits below)
};
constexpr uint32_t kThreadWordCount = 4;

// Set on a worker's own thread: a host callback that runs there (a log line)
// may call the finishing exports, which must not join the thread that calls them.
constexpr uintptr_t kLoginWorker = 1;
constexpr uintptr_t kLogoutWorker = 2;
constexpr uintptr_t kRewardWorker = 4;
constexpr uintptr_t kExternalLinkWorker = 8;

// 0 until the calling thread sets the word, and after the release.
uintptr_t GetThreadWord(ThreadWord word);
// Neither changes the calling thread's last error.
void SetThreadWord(ThreadWord word, uintptr_t value);

// Hands the slots back; from then on every word reads 0 and a set is
// dropped. Called at unload, after the last line the library logs.
void ReleaseThreadWords();

// For words that hold flags.
inline bool ThreadWordHas(ThreadWord word, uintptr_t bits) { return (GetThreadWord(word) & bits) != 0; }
inline void SetThreadWordBits(ThreadWord word, uintptr_t bits, bool on) {
    const uintptr_t value = GetThreadWord(word);
    SetThreadWord(word, on ? (value | bits) : (value & ~bits));
}

inline bool OnWorker(uintptr_t role) { return ThreadWordHas(ThreadWord::WorkerRoles, role); }
inline void SetOnWorker(uintptr_t role, bool on) { SetThreadWordBits(ThreadWord::WorkerRoles, role, on); }

// The system's identifier of the calling thread, for per-thread tables: it
// makes no record of the thread in the threading runtime.
uint64_t CurrentThreadKey();

}  // namespace NorvoCore

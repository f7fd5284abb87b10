#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/platform/debug_output.h"
#include "core/platform/thread_words.h"
#include "core/static_heaps.h"

namespace NorvoLog {
const char* const kFallbackLine = "norvoUpload: <Cannot make log text>";
}

namespace {

using NorvoLog::StaticHeaps;
using BufferMap = std::unordered_map<uint64_t, std::vector<char>>;

// A format that still does not fit in this many bytes is treated as broken.
constexpr size_t kMaxLineBytes = size_t(16) << 20;
constexpr size_t kMinLineBytes = 512;

std::atomic<int> LogCategoryThreshold{LogNotice};
std::atomic<NorvoLog::LogCallbackFn> LogCallback{nullptr};
std::atomic<NorvoLog::LogCallbackFn> EngineLogCallback{nullptr};

// A line kept while this thread holds a library lock, until it releases the
// last one. A direct line goes to stderr only, as it would have at once.
struct PendingLine {
    int level;
    bool inCallback;  // logged inside the host's log callback: it skips that callback
    bool direct;
    std::string text;
};
struct PendingLines {
    std::deque<PendingLine> lines;
};

// The thread's log state is one word: flags, and above them the count of
// library locks the thread holds. Every lock reads and writes it, so it is a
// value in a thread slot, never a block of the thread's own.
using NorvoCore::ThreadWord;
constexpr uintptr_t kInLogCallback = 1;
// Set while the engine callback runs on this thread: a line logged from inside
// it goes to stderr only, so a forwarding engine callback cannot recurse.
constexpr uintptr_t kInEngineLogCallback = 2;
constexpr uintptr_t kFlushing = 4;
constexpr uintptr_t kHasPending = 8;  // the pending word holds kept lines
constexpr unsigned kLockShift = 8;
constexpr uintptr_t kOneLock = uintptr_t(1) << kLockShift;

uintptr_t State() { return NorvoCore::GetThreadWord(ThreadWord::LogState); }
void SetState(uintptr_t state) { NorvoCore::SetThreadWord(ThreadWord::LogState, state); }
bool Has(uintptr_t flag) { return NorvoCore::ThreadWordHas(ThreadWord::LogState, flag); }
void SetFlag(uintptr_t flag, bool on) { NorvoCore::SetThreadWordBits(ThreadWord::LogState, flag, on); }
uintptr_t HeldLocks(uintptr_t state) { return state >> kLockShift; }
// True when a line logged now must wait: behind a lock, or behind lines still waiting.
bool MustWait(uintptr_t state) { return HeldLocks(state) > 0 || (state & kHasPending); }

PendingLines* Pending() { return reinterpret_cast<PendingLines*>(NorvoCore::GetThreadWord(ThreadWord::LogPending)); }
// False when the word could not be kept (the slots are already released).
bool SetPending(PendingLines* lines) {
    NorvoCore::SetThreadWord(ThreadWord::LogPending, reinterpret_cast<uintptr_t>(lines));
    SetFlag(kHasPending, lines != nullptr);
    return Pending() == lines;
}

std::unique_ptr<StaticHeaps::HolderBase> MakeLogBufferMapHolder() {
    auto holder = NorvoLog::MakeHolder<BufferMap>(8);
    static_cast<BufferMap*>(holder->Get())->max_load_factor(1.0f);
    return holder;
}

std::unique_ptr<StaticHeaps::HolderBase> MakeRecursiveMutexHolder() {
    return NorvoLog::MakeHolder<std::recursive_mutex>();
}

struct LogSlots {
    uint32_t ordinary;
    uint32_t inCallback;
    uint32_t mutex;
};

const LogSlots& GetLogSlots() {
    // Braced initialization evaluates left to right: ordinary, in-callback, mutex.
    static const LogSlots slots{NorvoLog::TakeHolderSlot(), NorvoLog::TakeHolderSlot(), NorvoLog::TakeHolderSlot()};
    return slots;
}

// Fetches the buffer map and its lock; null when the registry is being torn
// down and these holders are already gone (the line is then built on the stack).
bool GetLogHolders(bool inCallback, BufferMap*& map, std::recursive_mutex*& mutex) {
    const LogSlots& slots = GetLogSlots();
    if (NorvoLog::GetHeapsState() != NorvoLog::HeapsState::Live) {
        if (NorvoLog::GetHeapsState() == NorvoLog::HeapsState::Gone) return false;
        auto& heaps = NorvoLog::GetStaticHeaps();
        map = static_cast<BufferMap*>(heaps.Find(inCallback ? slots.inCallback : slots.ordinary));
        mutex = static_cast<std::recursive_mutex*>(heaps.Find(slots.mutex));
        return map && mutex;
    }
    BufferMap* ordinary = NorvoLog::GetHeld<BufferMap>(slots.ordinary, MakeLogBufferMapHolder);
    BufferMap* nested = NorvoLog::GetHeld<BufferMap>(slots.inCallback, MakeLogBufferMapHolder);
    mutex = NorvoLog::GetHeld<std::recursive_mutex>(slots.mutex, MakeRecursiveMutexHolder);
    map = inCallback ? nested : ordinary;
    return true;
}

const char* LevelPrefix(int level) {
    if (level == LogWarning) return "WARNING: ";
    if (level == LogError) return "ERROR: ";
    return "";
}

size_t WriteHeader(char* out, const char* prefix, const char* func) {
    size_t n = std::strlen(prefix);
    std::memcpy(out, prefix, n);
    if (func && *func) {
        size_t f = std::strlen(func);
        std::memcpy(out + n, func, f);
        n += f;
        out[n++] = ':';
        out[n++] = ' ';
    }
    out[n] = '\0';
    return n;
}

size_t HeaderLength(const char* prefix, const char* func) {
    return std::strlen(prefix) + ((func && *func) ? std::strlen(func) + 2 : 0);
}

// Formats into `buffer` behind the header, doubling until the text fits.
bool FormatInto(std::vector<char>& buffer, const char* func, int level, const char* format, va_list args) {
    const char* prefix = LevelPrefix(level);
    const size_t header = HeaderLength(prefix, func);
    size_t wanted = header + 2 * std::strlen(format);
    if (wanted < kMinLineBytes) wanted = kMinLineBytes;
    // The header is written with its NUL before formatting: a long name with
    // an empty format must still leave room for that NUL.
    if (wanted <= header) wanted = header + 1;
    if (buffer.size() < wanted) buffer.resize(wanted, '\0');
    for (;;) {
        WriteHeader(buffer.data(), prefix, func);
        const size_t room = buffer.size() - header;
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(buffer.data() + header, room, format, copy);
        va_end(copy);
        if (n < 0) return false;  // an encoding error: growing would never help
        if (static_cast<size_t>(n) < room) return true;
        if (buffer.size() >= kMaxLineBytes) return false;
        buffer.resize(buffer.size() * 2, '\0');
    }
}

void Deliver(const char* line) {
    std::fputs(line, stderr);
    WriteDebuggerOutput(line);
}

// Calls a host log callback with the thread's re-entry flag raised; a throw
// counts as "not handled".
bool CallHost(NorvoLog::LogCallbackFn callback, uintptr_t reentryFlag, int level, const char* line) {
    if (!callback) return false;
    bool handled = false;
    SetFlag(reentryFlag, true);
    try {
        handled = callback(level, line);
    } catch (...) {
        handled = false;
    }
    SetFlag(reentryFlag, false);
    return handled;
}

// Hands a finished line to the host's callbacks, else to stderr.
void DeliverLine(int level, const char* line, bool skipHostCallback) {
    if (!skipHostCallback && !Has(kInLogCallback) &&
        CallHost(LogCallback.load(std::memory_order_acquire), kInLogCallback, level, line))
        return;
    if (CallHost(EngineLogCallback.load(std::memory_order_acquire), kInEngineLogCallback, level, line)) return;
    Deliver(line);
}

// A direct line goes to stderr only; any other to the host's callbacks first.
void Hand(int level, const char* line, bool direct, bool skipHostCallback) {
    if (direct)
        Deliver(line);
    else
        DeliverLine(level, line, skipHostCallback);
}

// Delivers the kept lines in order. A line logged by a callback meanwhile is
// appended behind them, so the thread's lines keep the order they were logged in.
void FlushPending() {
    PendingLines* pending = Pending();
    if (Has(kFlushing) || !pending) return;
    SetFlag(kFlushing, true);
    try {
        while (HeldLocks(State()) == 0 && !pending->lines.empty()) {
            PendingLine line = std::move(pending->lines.front());
            pending->lines.pop_front();
            Hand(line.level, line.text.c_str(), line.direct, line.inCallback);
        }
    } catch (...) {
    }
    if (HeldLocks(State()) == 0) {
        SetPending(nullptr);
        delete pending;
    }
    SetFlag(kFlushing, false);
}

// Keeps a line for delivery after the last lock; a line that cannot be kept
// goes to stderr at once rather than to a callback under the lock.
void KeepLine(int level, const char* line, bool direct) {
    try {
        PendingLines* pending = Pending();
        if (!pending) {
            std::unique_ptr<PendingLines> made(new PendingLines);
            if (!SetPending(made.get())) {
                Deliver(line);
                return;
            }
            pending = made.release();
        }
        pending->lines.push_back(PendingLine{level, Has(kInLogCallback), direct, line});
    } catch (...) {
        Deliver(line);
    }
}

// Delivers a line now, or keeps it behind the thread's lock and earlier lines.
void Route(int level, const char* line, bool direct) {
    if (MustWait(State())) {
        KeepLine(level, line, direct);
        if (HeldLocks(State()) == 0) FlushPending();
        return;
    }
    Hand(level, line, direct, false);
}

// Builds a line without the per-thread buffers, for stderr only.
void RouteDirect(const char* func, int level, const char* format, va_list args) {
    std::vector<char> local;
    va_list copy;
    va_copy(copy, args);
    const bool ok = FormatInto(local, func, level, format, copy);
    va_end(copy);
    Route(level, ok ? local.data() : NorvoLog::kFallbackLine, true);
}

}  // namespace

namespace NorvoLog {
void NoteLockEntered() { SetState(State() + kOneLock); }

void NoteLockLeft() {
    uintptr_t state = State();
    if (HeldLocks(state) > 0) {
        state -= kOneLock;
        SetState(state);
    }
    if (HeldLocks(state) == 0 && (state & kHasPending)) FlushPending();
}

void DropThreadLogBuffers() {
    try {
        // Inside a callback or a delivery the current line still lives in these buffers.
        const uintptr_t state = State();
        if ((state & (kInLogCallback | kInEngineLogCallback | kFlushing)) || HeldLocks(state) > 0) return;
        if (GetHeapsState() != HeapsState::Live) return;
        BufferMap* ordinary = nullptr;
        BufferMap* nested = nullptr;
        std::recursive_mutex* mutex = nullptr;
        if (!GetLogHolders(false, ordinary, mutex) || !GetLogHolders(true, nested, mutex)) return;
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        ordinary->erase(NorvoCore::CurrentThreadKey());
        nested->erase(NorvoCore::CurrentThreadKey());
    } catch (...) {
    }
}

size_t ThreadLogBufferCount() {
    try {
        if (GetHeapsState() != HeapsState::Live) return 0;
        BufferMap* ordinary = nullptr;
        BufferMap* nested = nullptr;
        std::recursive_mutex* mutex = nullptr;
        if (!GetLogHolders(false, ordinary, mutex) || !GetLogHolders(true, nested, mutex)) return 0;
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        size_t count = ordinary->size();
        for (const auto& entry : *nested)
            if (!ordinary->count(entry.first)) ++count;
        return count;
    } catch (...) {
        return 0;
    }
}

int GetThreshold() { return LogCategoryThreshold.load(std::memory_order_relaxed); }
void SetThreshold(int threshold) { LogCategoryThreshold.store(threshold, std::memory_order_relaxed); }
void SetLogCallback(LogCallbackFn callback) { LogCallback.store(callback, std::memory_order_release); }
void SetEngineLogCallback(LogCallbackFn callback) { EngineLogCallback.store(callback, std::memory_order_release); }
bool LogEnabled(int level) { return level >= LogCategoryThreshold.load(std::memory_order_relaxed); }
}  // namespace NorvoLog

const char* MakeLogText(bool inCallback, const char* func, int level, const char* format, va_list args) {
    try {
        if (!format) return NorvoLog::kFallbackLine;
        BufferMap* map = nullptr;
        std::recursive_mutex* mutex = nullptr;
        if (!GetLogHolders(inCallback, map, mutex)) return NorvoLog::kFallbackLine;
        std::vector<char>* buffer;
        {
            std::lock_guard<std::recursive_mutex> guard(*mutex);
            buffer = &(*map)[NorvoCore::CurrentThreadKey()];
        }
        // Only this thread touches its own buffer, so no lock from here on.
        if (!FormatInto(*buffer, func, level, format, args)) return NorvoLog::kFallbackLine;
        return buffer->data();
    } catch (...) {
        return NorvoLog::kFallbackLine;
    }
}

void LogV(const char* func, int level, const char* format, va_list args) {
    try {
        const uintptr_t state = State();
        if (state & kInEngineLogCallback) {
            RouteDirect(func, level, format, args);
            return;
        }
        const bool inCallback = (state & kInLogCallback) != 0;
        if (NorvoLog::GetHeapsState() != NorvoLog::HeapsState::Live) {
            BufferMap* map = nullptr;
            std::recursive_mutex* mutex = nullptr;
            // The log's own holders are gone (unload): the line still waits
            // behind the ones this thread logged before it.
            if (!GetLogHolders(inCallback, map, mutex)) {
                RouteDirect(func, level, format, args);
                return;
            }
        }
        Route(level, MakeLogText(inCallback, func, level, format, args), false);
    } catch (...) {
    }
}

void Log(const char* func, int level, const char* format, ...) {
    if (level < LogCategoryThreshold.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    LogV(func, level, format, args);
    va_end(args);
}

#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/platform/debug_output.h"
#include "core/static_heaps.h"

namespace NorvoLog {
const char* const kFallbackLine = "norvoUpload: <Cannot make log text>";
}

namespace {

using NorvoLog::StaticHeaps;
using BufferMap = std::unordered_map<std::thread::id, std::vector<char>>;

// A format that still does not fit in this many bytes is treated as broken.
constexpr size_t kMaxLineBytes = size_t(16) << 20;
constexpr size_t kMinLineBytes = 512;

std::atomic<int> LogCategoryThreshold{LogNotice};
std::atomic<NorvoLog::LogCallbackFn> LogCallback{nullptr};
std::atomic<NorvoLog::LogCallbackFn> EngineLogCallback{nullptr};

thread_local bool InLogCallback = false;
// Set while the engine callback runs on this thread: a line logged from inside
// it goes straight to stderr, so a forwarding engine callback cannot recurse.
thread_local bool InEngineLogCallback = false;

// Lines logged while this thread holds a library lock, kept until it releases
// the last one. Only trivially destructible thread-local state: a host thread
// may outlive the library, so nothing here may need a destructor at thread exit.
struct PendingLine {
    int level;
    bool inCallback;  // logged inside the host's log callback: it skips that callback
    std::string text;
};
struct PendingLines {
    std::deque<PendingLine> lines;
};
thread_local int HeldLocks = 0;
thread_local PendingLines* Pending = nullptr;  // allocated on the first kept line, freed once delivered
thread_local bool Flushing = false;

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

// Builds a line without the per-thread buffers and writes it to stderr only.
void DeliverDirect(const char* func, int level, const char* format, va_list args) {
    std::vector<char> local;
    va_list copy;
    va_copy(copy, args);
    const bool ok = FormatInto(local, func, level, format, copy);
    va_end(copy);
    Deliver(ok ? local.data() : NorvoLog::kFallbackLine);
}

// Calls a host log callback with the thread's re-entry flag raised; a throw
// counts as "not handled".
bool CallHost(NorvoLog::LogCallbackFn callback, bool& reentryFlag, int level, const char* line) {
    if (!callback) return false;
    bool handled = false;
    reentryFlag = true;
    try {
        handled = callback(level, line);
    } catch (...) {
        handled = false;
    }
    reentryFlag = false;
    return handled;
}

// Hands a finished line to the host's callbacks, else to stderr.
void DeliverLine(int level, const char* line, bool skipHostCallback) {
    if (!skipHostCallback && !InLogCallback &&
        CallHost(LogCallback.load(std::memory_order_acquire), InLogCallback, level, line))
        return;
    if (CallHost(EngineLogCallback.load(std::memory_order_acquire), InEngineLogCallback, level, line)) return;
    Deliver(line);
}

// Delivers the kept lines in order. A line logged by a callback meanwhile is
// appended behind them, so the thread's lines keep the order they were logged in.
void FlushPending() {
    if (Flushing || !Pending) return;
    Flushing = true;
    try {
        while (HeldLocks == 0 && !Pending->lines.empty()) {
            PendingLine line = std::move(Pending->lines.front());
            Pending->lines.pop_front();
            DeliverLine(line.level, line.text.c_str(), line.inCallback);
        }
    } catch (...) {
    }
    if (HeldLocks == 0) {
        delete Pending;
        Pending = nullptr;
    }
    Flushing = false;
}

// Keeps a line for delivery after the last lock; a line that cannot be kept
// goes to stderr at once rather than to a callback under the lock.
void KeepLine(int level, const char* line) {
    try {
        if (!Pending) Pending = new PendingLines;
        Pending->lines.push_back(PendingLine{level, InLogCallback, line});
    } catch (...) {
        Deliver(line);
    }
}

}  // namespace

namespace NorvoLog {
void NoteLockEntered() { ++HeldLocks; }

void NoteLockLeft() {
    if (HeldLocks > 0) --HeldLocks;
    if (HeldLocks == 0 && Pending) FlushPending();
}

void DropThreadLogBuffers() {
    try {
        // Inside a callback or a delivery the current line still lives in these buffers.
        if (InLogCallback || InEngineLogCallback || Flushing || HeldLocks > 0) return;
        if (GetHeapsState() != HeapsState::Live) return;
        BufferMap* ordinary = nullptr;
        BufferMap* nested = nullptr;
        std::recursive_mutex* mutex = nullptr;
        if (!GetLogHolders(false, ordinary, mutex) || !GetLogHolders(true, nested, mutex)) return;
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        ordinary->erase(std::this_thread::get_id());
        nested->erase(std::this_thread::get_id());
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
            buffer = &(*map)[std::this_thread::get_id()];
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
        if (InEngineLogCallback) {
            DeliverDirect(func, level, format, args);
            return;
        }
        if (NorvoLog::GetHeapsState() != NorvoLog::HeapsState::Live) {
            BufferMap* map = nullptr;
            std::recursive_mutex* mutex = nullptr;
            if (!GetLogHolders(InLogCallback, map, mutex)) {
                DeliverDirect(func, level, format, args);
                return;
            }
        }
        const char* line = MakeLogText(InLogCallback, func, level, format, args);
        // Behind a lock, and behind lines still waiting for their delivery.
        if (HeldLocks > 0 || Pending) {
            KeepLine(level, line);
            if (HeldLocks == 0) FlushPending();
            return;
        }
        DeliverLine(level, line, false);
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

// Native stand-in (sanitizer build): the compiler's own thread storage.
#include <pthread.h>

#include <atomic>

#include "core/platform/thread_words.h"

namespace NorvoCore {
namespace {
thread_local uintptr_t words[kThreadWordCount];
std::atomic<bool> released{false};
}  // namespace

uintptr_t GetThreadWord(ThreadWord word) {
    return released.load(std::memory_order_acquire) ? 0 : words[static_cast<uint32_t>(word)];
}

void SetThreadWord(ThreadWord word, uintptr_t value) {
    if (!released.load(std::memory_order_acquire)) words[static_cast<uint32_t>(word)] = value;
}

void ReleaseThreadWords() { released.store(true, std::memory_order_release); }

uint64_t CurrentThreadKey() { return static_cast<uint64_t>(pthread_self()); }

}  // namespace NorvoCore

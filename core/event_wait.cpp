#include <chrono>
#include <thread>

#include "core/zsync.h"

namespace NorvoCore {

bool WaitSignalled(ZEvent& event, uint32_t milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t outcome = event.WaitImpl(false, milliseconds);
    if (outcome == ZEvent::Signalled) return true;
    if (outcome == ZEvent::Failed) {
        const auto spent = std::chrono::steady_clock::now() - start;
        const auto slice = std::chrono::milliseconds(milliseconds);
        if (spent < slice) std::this_thread::sleep_for(slice - spent);
    }
    return false;
}

}  // namespace NorvoCore

#include "upload/send_timing.h"

#include <chrono>
#include <thread>

#include "core/platform/clock.h"
#include "core/static_heaps.h"
#include "core/zsync.h"
#include "upload/message_data.h"

namespace NorvoUpload {
namespace {
std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeUploadTimingHolder() {
    return NorvoLog::MakeHolder<UploadTiming>();
}
}  // namespace

UploadTiming& GetUploadTiming() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<UploadTiming>(slot, MakeUploadTimingHolder);
}

int64_t NowIncludingSuspend() {
    const UploadTiming& timing = GetUploadTiming();
    if (timing.tokenClock) return timing.tokenClock();
    return static_cast<int64_t>(GetClockIncludingSuspend());
}

int64_t NowExcludingSuspend() { return static_cast<int64_t>(GetClockExcludingSuspend()); }

uint32_t WaitStopEvent(uint32_t ms) {
    NorvoCore::ZEvent* stop = GetMessageData().stopEvent.get();
    if (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return NorvoCore::ZEvent::TimedOut;
    }
    return stop->WaitFor(ms);
}

}  // namespace NorvoUpload

// Native stand-ins for the Windows synchronization objects, so that the
// platform-free code (encoders, MessagePack) builds and runs under sanitizers.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/zsync.h"

namespace NorvoCore {
namespace {
struct PosixEvent {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
};
}  // namespace

ZEvent::ZEvent() { handle = new PosixEvent; }
ZEvent::~ZEvent() { Close(); }
void ZEvent::Close() {
    delete static_cast<PosixEvent*>(handle);
    handle = nullptr;
}
bool ZEvent::Signal() {
    auto* e = static_cast<PosixEvent*>(handle);
    if (!e) return false;
    std::lock_guard<std::mutex> g(e->m);
    e->set = true;
    e->cv.notify_one();
    return true;
}
uint32_t ZEvent::Wait() { return WaitImpl(true, 0); }
uint32_t ZEvent::WaitFor(uint32_t ms) { return WaitImpl(false, ms); }
uint32_t ZEvent::WaitImpl(bool forever, uint32_t ms) {
    auto* e = static_cast<PosixEvent*>(handle);
    if (!e) return Failed;
    std::unique_lock<std::mutex> l(e->m);
    if (forever) {
        e->cv.wait(l, [e] { return e->set; });
    } else if (!e->cv.wait_for(l, std::chrono::milliseconds(ms), [e] { return e->set; })) {
        return TimedOut;
    }
    e->set = false;
    return Signalled;
}

ZMutex::ZMutex() { section = new std::recursive_mutex; }
ZMutex::~ZMutex() { delete static_cast<std::recursive_mutex*>(section); }
void ZMutex::Enter() {
    static_cast<std::recursive_mutex*>(section)->lock();
    NorvoLog::NoteLockEntered();
}
void ZMutex::Leave() {
    static_cast<std::recursive_mutex*>(section)->unlock();
    NorvoLog::NoteLockLeft();
}
}  // namespace NorvoCore

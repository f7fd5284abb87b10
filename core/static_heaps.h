#pragma once
// Process-wide registry of lazily created objects. Nothing is constructed at
// load time; each object appears on its accessor's first call and lives until
// the library is unloaded, destroyed in the order of first use.
//
// Accessors run on every frame and on every log line, from any thread: once
// an object exists, fetching it is one acquire load of its published
// address. The registry lock is taken only to create an object, for a slot
// beyond the published ones, and at teardown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace NorvoLog {

class StaticHeaps {
public:
    class HolderBase {
    public:
        virtual ~HolderBase() = default;
        virtual void* Get() = 0;
    };

    template <class T>
    class Holder final : public HolderBase {
    public:
        template <class... Args>
        explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
        void* Get() override { return &value; }

    private:
        T value;
    };

    using HolderFactory = std::function<std::unique_ptr<HolderBase>()>;

    // Slots whose objects are published for lock-free fetching; the library
    // takes about two dozen, later slots fall back to the locked lookup.
    static constexpr uint32_t kPublishedSlots = 64;

    StaticHeaps();
    ~StaticHeaps();
    StaticHeaps(const StaticHeaps&) = delete;
    StaticHeaps& operator=(const StaticHeaps&) = delete;

    // Returns the object in `slot`, creating it with `factory` under the
    // registry lock when the slot is empty. Throws on any failure.
    void* Get(uint32_t slot, const HolderFactory& factory);

    // The published object in `slot`, or null (not made yet, torn down, or a
    // slot that is never published): then Get decides under the lock.
    void* Published(uint32_t slot) const {
        return slot < kPublishedSlots ? published[slot].load(std::memory_order_acquire) : nullptr;
    }

    // The object in `slot` if it exists and has not been torn down; never creates.
    void* Find(uint32_t slot);

    // Destroys every holder in ascending slot order. Safe to call once; the
    // destructor calls it too.
    void TearDown();

    std::recursive_mutex& Lock() { return lock; }

private:
    void Publish(uint32_t slot, void* object);

    // Written only under the lock: set once the holder is stored, cleared
    // before the holder is destroyed.
    std::atomic<void*> published[kPublishedSlots];
    std::unique_ptr<std::vector<std::unique_ptr<HolderBase>>> holders;
    // Slots below this index have been destroyed by TearDown.
    size_t tornDownBelow = 0;
    bool tearingDown = false;
    std::recursive_mutex lock;
};

// 0 before/while in use, 1 while tearing down, 2 after the registry is gone.
enum class HeapsState : int { Live = 0, TearingDown = 1, Gone = 2 };
HeapsState GetHeapsState();

StaticHeaps& GetStaticHeaps();

// Next slot number; each accessor takes exactly one, on its first call.
uint32_t TakeHolderSlot();

template <class T, class... Args>
std::unique_ptr<StaticHeaps::HolderBase> MakeHolder(Args&&... args) {
    return std::unique_ptr<StaticHeaps::HolderBase>(new StaticHeaps::Holder<T>(std::forward<Args>(args)...));
}

// The accessor pattern: `static const uint32_t slot = TakeHolderSlot();
// return GetHeld<T>(slot, factory);`
// The factory becomes a HolderFactory only when the object has to be made.
template <class T, class Factory>
T* GetHeld(uint32_t slot, Factory&& factory) {
    StaticHeaps& heaps = GetStaticHeaps();
    if (void* object = heaps.Published(slot)) return static_cast<T*>(object);
    return static_cast<T*>(heaps.Get(slot, StaticHeaps::HolderFactory(std::forward<Factory>(factory))));
}

template <class T>
T* GetHeldDefault(uint32_t slot) {
    return GetHeld<T>(slot, [] { return MakeHolder<T>(); });
}

// Set by the DLL entry point when the process is exiting: other threads are
// already gone and may have died holding locks, so teardown is skipped.
void MarkProcessTerminating();

}  // namespace NorvoLog

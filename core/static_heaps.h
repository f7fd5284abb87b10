#pragma once
// Process-wide registry of lazily created objects. Nothing is constructed at
// load time; each object appears on its accessor's first call and lives until
// the library is unloaded, destroyed in the order of first use.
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

    StaticHeaps() = default;
    ~StaticHeaps();
    StaticHeaps(const StaticHeaps&) = delete;
    StaticHeaps& operator=(const StaticHeaps&) = delete;

    // Returns the object in `slot`, creating it with `factory` under the
    // registry lock when the slot is empty. Throws on any failure.
    void* Get(uint32_t slot, const HolderFactory& factory);

    // The object in `slot` if it exists and has not been torn down; never creates.
    void* Find(uint32_t slot);

    // Destroys every holder in ascending slot order. Safe to call once; the
    // destructor calls it too.
    void TearDown();

    std::recursive_mutex& Lock() { return lock; }

private:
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
template <class T>
T* GetHeld(uint32_t slot, const StaticHeaps::HolderFactory& factory) {
    return static_cast<T*>(GetStaticHeaps().Get(slot, factory));
}

template <class T>
T* GetHeldDefault(uint32_t slot) {
    return GetHeld<T>(slot, [] { return MakeHolder<T>(); });
}

// Set by the DLL entry point when the process is exiting: other threads are
// already gone and may have died holding locks, so teardown is skipped.
void MarkProcessTerminating();

}  // namespace NorvoLog

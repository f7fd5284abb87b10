#include "core/static_heaps.h"

#include <stdexcept>

#include "core/log.h"

namespace NorvoLog {
namespace {
std::atomic<uint32_t> NextHolderTypeId{0};
std::atomic<int> heapsState{0};
std::atomic<bool> processTerminating{false};
}  // namespace

HeapsState GetHeapsState() { return static_cast<HeapsState>(heapsState.load(std::memory_order_acquire)); }

void MarkProcessTerminating() { processTerminating.store(true, std::memory_order_release); }

uint32_t TakeHolderSlot() { return NextHolderTypeId.fetch_add(1, std::memory_order_relaxed); }

StaticHeaps& GetStaticHeaps() {
    if (GetHeapsState() == HeapsState::Gone) throw std::logic_error("registry is gone");
    static StaticHeaps heaps;
    return heaps;
}

StaticHeaps::StaticHeaps() {
    for (auto& object : published) object.store(nullptr, std::memory_order_relaxed);
}

void StaticHeaps::Publish(uint32_t slot, void* object) {
    if (slot < kPublishedSlots) published[slot].store(object, std::memory_order_release);
}

void* StaticHeaps::Get(uint32_t slot, const HolderFactory& factory) {
    if (void* object = Published(slot)) return object;
    // A factory may log: its lines wait until the registry lock is released.
    LockHeldMark mark;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (holders && slot < holders->size() && (*holders)[slot]) return (*holders)[slot]->Get();
    if (tearingDown) throw std::logic_error("registry is being torn down");
    if (!factory) throw std::invalid_argument("empty holder factory");
    if (!holders) holders.reset(new std::vector<std::unique_ptr<HolderBase>>());
    if (holders->size() <= slot) holders->resize(static_cast<size_t>(slot) + 1);
    std::unique_ptr<HolderBase> made = factory();
    if (!made) throw std::runtime_error("holder factory returned nothing");
    // A nested accessor inside the factory may have grown the vector.
    if (holders->size() <= slot) holders->resize(static_cast<size_t>(slot) + 1);
    auto& entry = (*holders)[slot];
    if (!entry) entry = std::move(made);
    // Published only now that the holder is stored: a thread that sees the
    // address sees the object fully made.
    void* object = entry->Get();
    Publish(slot, object);
    return object;
}

void* StaticHeaps::Find(uint32_t slot) {
    if (void* object = Published(slot)) return object;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!holders || slot >= holders->size() || slot < tornDownBelow) return nullptr;
    auto& entry = (*holders)[slot];
    return entry ? entry->Get() : nullptr;
}

void StaticHeaps::TearDown() {
    LockHeldMark mark;  // destructors log under the registry lock
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (tearingDown) return;
    tearingDown = true;
    heapsState.store(static_cast<int>(HeapsState::TearingDown), std::memory_order_release);
    if (holders) {
        for (size_t i = 0; i < holders->size(); ++i) {
            // Mark first: a destructor that logs must see this slot as gone,
            // also through the lock-free fetch.
            tornDownBelow = i + 1;
            Publish(static_cast<uint32_t>(i), nullptr);
            std::unique_ptr<HolderBase> victim = std::move((*holders)[i]);
            victim.reset();
        }
        holders.reset();
    }
}

StaticHeaps::~StaticHeaps() {
    if (!processTerminating.load(std::memory_order_acquire)) {
        try {
            TearDown();
        } catch (...) {
        }
    } else {
        // Leak on purpose: freeing memory that dead threads may have been using is pointless and unsafe.
        (void)holders.release();
    }
    heapsState.store(static_cast<int>(HeapsState::Gone), std::memory_order_release);
}

}  // namespace NorvoLog

#include "core/shutdown_funcs.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/static_heaps.h"

namespace {
struct ShutdownFuncs {
    std::mutex lock;
    std::map<uint32_t, std::function<void()>> funcs;
    int32_t nextId = -2;
};

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeShutdownFuncsHolder() {
    return NorvoLog::MakeHolder<ShutdownFuncs>();
}

ShutdownFuncs* GetShutdownFuncs() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<ShutdownFuncs>(slot, MakeShutdownFuncsHolder);
}
}  // namespace

int AddShutdownFunc(std::function<void()> func) {
    try {
        if (!func) return -1;
        ShutdownFuncs* sf = GetShutdownFuncs();
        std::lock_guard<std::mutex> guard(sf->lock);
        const uint32_t key = static_cast<uint32_t>(sf->nextId);
        if (sf->funcs.count(key)) return -1;
        sf->funcs.emplace(key, std::move(func));
        --sf->nextId;
        return static_cast<int>(key);
    } catch (...) {
        Log("AddShutdownFunc", LogError, "Exception occurred.\n");
        return -1;
    }
}

void RemoveShutdownFunc(int id) {
    if (id == -1) return;
    try {
        ShutdownFuncs* sf = GetShutdownFuncs();
        std::lock_guard<std::mutex> guard(sf->lock);
        sf->funcs.erase(static_cast<uint32_t>(id));
    } catch (...) {
        Log("RemoveShutdownFunc", LogError, "Exception occurred.\n");
    }
}

void RunShutdownFuncs() {
    ShutdownFuncs* sf = GetShutdownFuncs();
    for (;;) {
        std::function<void()> func;
        {
            std::lock_guard<std::mutex> guard(sf->lock);
            if (sf->funcs.empty()) return;
            auto first = sf->funcs.begin();  // the smallest unsigned key is the newest id
            func = std::move(first->second);
            sf->funcs.erase(first);
        }
        // The account and service clients each register their own: one that
        // throws must not keep the others from cancelling their workers.
        if (!func) continue;
        try {
            func();
        } catch (...) {
            Log("ShutdownLogging", LogError, "Exception occurred.\n");
        }
    }
}

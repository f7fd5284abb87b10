#include "core/global_values.h"

#include "core/static_heaps.h"

namespace NorvoLog {
namespace {
std::unique_ptr<StaticHeaps::HolderBase> MakeGlobalValuesHolder() { return MakeHolder<GlobalValues>(); }
}  // namespace

GlobalValues* GetGlobalValues() {
    static const uint32_t slot = TakeHolderSlot();
    return GetHeld<GlobalValues>(slot, MakeGlobalValuesHolder);
}

bool GlobalValues::IsSetUp() const {
    return !project.empty() && !platform.empty() && !language.empty() && !region.empty() && !user_agent.empty();
}

std::string GlobalValues::CopyUserId() {
    NorvoCore::ZMutex::ScopedLock guard(userIdLock);
    return user_id;
}

void GlobalValues::SetUserId(const std::string& id) {
    NorvoCore::ZMutex::ScopedLock guard(userIdLock);
    user_id = id;
}

}  // namespace NorvoLog

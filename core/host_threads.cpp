#include "core/host_threads.h"

#include <atomic>

namespace NorvoCore {
namespace {
std::atomic<UnityThreadCreateFunc> hostCreate{nullptr};
std::atomic<UnityThreadJoinFunc> hostJoin{nullptr};
std::atomic<UnityThreadDeleteFunc> hostDelete{nullptr};
}  // namespace

void SetHostThreadFunctions(UnityThreadCreateFunc createFunc, UnityThreadJoinFunc joinFunc,
                            UnityThreadDeleteFunc deleteFunc) {
    hostCreate.store(createFunc);
    hostJoin.store(joinFunc);
    hostDelete.store(deleteFunc);
}

UnityThreadCreateFunc GetHostThreadCreate() { return hostCreate.load(); }
UnityThreadJoinFunc GetHostThreadJoin() { return hostJoin.load(); }
UnityThreadDeleteFunc GetHostThreadDelete() { return hostDelete.load(); }
}  // namespace NorvoCore

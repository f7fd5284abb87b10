#pragma once
// The three thread functions that the game hands over; every worker of the
// library runs on a thread the host creates through them.
#include "include/norvo_log.h"

namespace NorvoCore {
void SetHostThreadFunctions(UnityThreadCreateFunc createFunc, UnityThreadJoinFunc joinFunc,
                            UnityThreadDeleteFunc deleteFunc);
UnityThreadCreateFunc GetHostThreadCreate();
UnityThreadJoinFunc GetHostThreadJoin();
UnityThreadDeleteFunc GetHostThreadDelete();
}  // namespace NorvoCore

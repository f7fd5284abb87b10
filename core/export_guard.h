#pragma once
// No exception may cross the exported interface: exports run their body
// through this guard, which logs the escape under the operation's name.
#include "core/log.h"

template <class F>
void Guarded(const char* logName, F&& body) {
    try {
        body();
    } catch (...) {
        Log(logName, LogError, "Exception occurred.\n");
    }
}

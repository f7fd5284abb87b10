#include "core/platform/debug_output.h"

// Native builds (sanitizer tests) have no debugger channel; stderr already has the line.
void WriteDebuggerOutput(const char*) {}

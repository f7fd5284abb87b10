#include <windows.h>

#include "core/platform/debug_output.h"

void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

#pragma once
// Last-resort sink for log lines: the debugger output of the process.
void WriteDebuggerOutput(const char* line);

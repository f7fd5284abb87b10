#pragma once
// Functions run by the logging shutdown, newest first. Each start of worker
// work registers the operation that cancels and joins it.
#include <functional>

int AddShutdownFunc(std::function<void()> func);
void RemoveShutdownFunc(int id);
void RunShutdownFuncs();

#pragma once
#include <cstdint>
#include <string>

#include "include/norvo_log.h"

namespace NorvoCore {

// A named worker thread created, joined and deleted through the host's thread
// functions. id: -1 not created, 0 or more created, -2 joined and released.
class ZThread {
public:
    explicit ZThread(std::string name);
    ~ZThread();
    ZThread(const ZThread&) = delete;
    ZThread& operator=(const ZThread&) = delete;

    bool Create(UnityThreadEntry entry, void* arg);
    // 0 joined, -1 failure, -2 nothing to join.
    int Join();

    int32_t Id() const { return id; }
    bool Joined() const { return joined; }
    const std::string& Name() const { return name; }

private:
    void ReleaseModulePin();

    std::string name;
    int32_t id = -1;
    bool joined = false;
    // Keeps the library loaded while the thread may run its code.
    void* modulePin = nullptr;
};

// For operations only the game's own thread may run (they would join or free
// what the calling worker still uses): on a library thread, logs "Cannot call
// on <thread name>." under `operation` and returns true.
bool RefusedOnLibraryThread(const char* operation);

}  // namespace NorvoCore

#pragma once
// "SendQueueThread", the upload's one worker: token, machine description and
// executable hash, the "login" message, then the queue, one message at a time,
// with heartbeats and the recovery wait mode.
#include <cstdint>
#include <functional>

struct INetworkListManager;

namespace NorvoUpload {

// The thread body; arg points to SendQueueThreadParams.
void SendQueueThread(void* arg);

// Waits out a recovery span (or, when the network is found down, until it is
// back); ends early when logging stops. Returns LoggingAvailable.
bool PerformRecoveryWaitMode(INetworkListManager*& manager, int64_t spanMs, bool skipNetworkCheck,
                             std::function<bool()> ready);

// True once logging has been stopped (the abort check of the machine description).
bool IsLoggingStopped();

}  // namespace NorvoUpload

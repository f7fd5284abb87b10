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

// What StartLogging prepares for the thread and the start itself: the flags of
// a new logging run, the time-zone lock, an empty queue and parameter maps,
// the thread's copy of the timing settings, the queue lock and both events,
// then the thread (logged under "StartLogging": "Create SendQueueThread
// thread.", then "Success" or "Cannot create SendQueueThread thread."). On
// failure everything made here is undone and false is returned.
// LoggingStarted and the checks before a start are the caller's.
bool StartSendQueueThread();

// The thread's side of ShutdownLogging: clears LoggingAvailable under the
// queue lock, signals both events, drops the queued messages, empties the
// parameter maps, joins and deletes the thread, and releases the events and
// locks. LoggingStarted, the shutdown functions and the de-initialization
// are the caller's.
void StopSendQueueThread();

}  // namespace NorvoUpload

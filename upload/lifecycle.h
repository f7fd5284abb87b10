#pragma once
// The upload's lifecycle: application informations, user ID and version,
// initialization, the start and shutdown of logging, and the small operations
// the host calls while logging runs. All run on the host's calling thread.
#include <cstddef>
#include <cstdint>

namespace NorvoUpload {

void SetAppInformations(const char* project, const char* platform, const char* language, const char* region);
// The one road to it is the auth-initialization sequence's pre-initialization.
bool Initialize();
void SetUserID(const char* uuid);
// 36 characters 8-4-4-4-12 of hexadecimal digits in either case; the first
// position that fails is logged.
bool IsValidUUIDFormat(const char* uuid);
void SetAppVersion(const char* version);
bool CanStartLoggingImpl(bool verbose);
bool StartLogging();
void ShutdownLogging();

// The send thread's share of StartLogging: the flags of a new logging run,
// the time-zone lock, an empty queue and parameter maps, the thread's copy of
// the timing settings, the queue lock and both events, then the thread. On
// failure everything made here is undone and false is returned.
// LoggingStarted and the checks before a start are StartLogging's.
bool StartSendQueueThread();
// The send thread's share of ShutdownLogging: clears LoggingAvailable under
// the queue lock, signals both events, drops the queued messages, empties the
// parameter maps, joins and deletes the thread, and releases the events and
// locks (unless the join failed: then they are left to the thread).
void StopSendQueueThread();
// Tells the send thread to stop without joining it or dropping the queue;
// StopSendQueueThread does the rest. Asking again is harmless.
void RequestStopSendQueueThread();
void RegenerateSessionID();
void SetHaltSending(bool halt);
void SetSaveSlot(int32_t slot);
uint32_t GetMessagesNumInQueue();
uint32_t GetAccessTokenElapsedSeconds();

}  // namespace NorvoUpload

#pragma once
// Process-wide settings, lifecycle flags and counters of the telemetry upload.
// The host thread, the send thread and the account and service threads test
// them concurrently, so every one is atomic.
#include <atomic>
#include <cstdint>

namespace NorvoUpload {

constexpr const char* kLibraryVersion = "1.7.0";

// Settings. The timing ones are copied into SendQueueThreadParams by
// StartLogging and refused once logging has started; the modes are refused
// once the library is initialized.
extern std::atomic<uint32_t> HeartbeatDelay;               // seconds, 600
extern std::atomic<uint32_t> SendQueueDelay;               // milliseconds, 100
extern std::atomic<uint32_t> RecoveryWaitModeSpanNg;       // seconds, 600
extern std::atomic<uint32_t> RecoveryWaitModeSpanNetwork;  // seconds, 60
extern std::atomic<bool> ManualHeartbeatMode;
extern std::atomic<bool> CloudMode;
extern std::atomic<uint32_t> AccessEndpointDevMode;  // 0 to 2
extern std::atomic<bool> InGameEngineEditor;
extern std::atomic<uint32_t> UserAge;  // 0 to 2

// Lifecycle flags.
extern std::atomic<bool> UploadInitialized;
extern std::atomic<bool> LoggingStarted;
extern std::atomic<bool> LoggingAvailable;
extern std::atomic<bool> RecoveryWaitMode;
extern std::atomic<bool> HaltSending;
extern std::atomic<bool> DisconnectedSinceHeartbeat;
extern std::atomic<bool> AppActive;
extern std::atomic<bool> AppInFocus;
extern std::atomic<bool> AppSuspended;

// Counters: only ever incremented (wrapping), never reset.
extern std::atomic<uint32_t> SentMessagesNum;
extern std::atomic<uint32_t> AccessTokenErrorCount;
extern std::atomic<uint32_t> AccessTokenNgCount;
extern std::atomic<uint32_t> PostErrorCount;
extern std::atomic<uint32_t> PostNgCount;
extern std::atomic<uint32_t> RecoveryWaitModeCount;
// A gauge: messages the send thread holds out of the queue.
extern std::atomic<uint32_t> InFlightMessageCount;

// Access-token pacing, touched only by the send thread.
extern bool AccessTokenFirstAttempt;
extern int64_t AccessTokenLastAttemptTime;  // ticks of the suspend-including clock

// The send thread's copy of the timing settings, filled by StartLogging
// before the thread is created and not written while it runs.
struct SendQueueThreadParams {
    uint64_t startTimeMicro = 0;
    uint32_t heartbeatDelaySec = 600;
    uint32_t sendQueueDelayMs = 100;
    uint32_t recoverySpanNgSec = 600;
    uint32_t recoverySpanNetworkSec = 60;
    bool manualHeartbeatMode = false;
};

// The setters behind the exports, with their refusal stages; each logs under
// its export's name without the prefix.
void SetHeartbeatDelay(int32_t seconds);
void SetSendQueueDelay(int32_t milliseconds);
void SetRecoveryWaitModeSpan(int32_t ngSeconds, int32_t networkErrorSeconds);
void SetManualHeartbeatMode();
void SetCloudMode(bool cloud);
void SetAccessEndpointDevMode(uint32_t mode);
void SetInGameEngineEditor(bool inEditor);
void SetUserAge(uint32_t age);

// The combined flag readers.
bool IsRunningUploading();
bool IsInRecoveryWaitMode();

}  // namespace NorvoUpload

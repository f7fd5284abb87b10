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
void RegenerateSessionID();
void SetHaltSending(bool halt);
void SetSaveSlot(int32_t slot);
uint32_t GetMessagesNumInQueue();
uint32_t GetAccessTokenElapsedSeconds();

}  // namespace NorvoUpload

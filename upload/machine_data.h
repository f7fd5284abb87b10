#pragma once
// The machine's description for the "login" message, collected once per
// process, and the time-zone text that every message carries.
#include <cstdint>
#include <functional>
#include <string>

namespace NorvoUpload {

using AbortCheck = std::function<bool()>;

// False only when the abort check reported a stop.
bool SetupWindowsLoginMessageParams(const AbortCheck& isStopped);
// OS (and unless osOnly, display) fields under systemAttributesLock; the OS
// caption goes to captionOut when given.
bool SetupWindowsSystemAttributes(const AbortCheck& isStopped, std::string* captionOut, bool osOnly);
bool SetupWindowsDisplayAttributesByDXGIInLock(const AbortCheck& isStopped);

void UpdateTimezoneString();

// Pieces with no Windows call in them, kept apart so that they can be checked
// on their own.
// "%c%02d:%02d" of an offset in minutes east of UTC.
std::string FormatTimezoneOffset(int32_t minutesEast);
// Stores a newly read offset (and its text) when it differs from the last one.
void ApplyTimezoneOffset(int32_t minutesEast);
// 64-bit FNV-1a as a signed decimal.
std::string HashHardwareId(const std::string& text);
// AdapterRAM as MiB + " MB"; empty for the sizes near 4 GiB that mean "unknown".
std::string FormatWmiAdapterMemory(uint64_t bytes);
// The registry processor name with the CPUID brand appended when they differ.
std::string CombineProcessorName(const std::string& registryName, const std::string& brand);
// A WMI caption without a leading "Microsoft ".
std::string StripMicrosoftPrefix(const std::string& caption);

}  // namespace NorvoUpload

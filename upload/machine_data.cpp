// The parts of the machine description that need no Windows call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "upload/machine_data.h"
#include "upload/message_data.h"

namespace NorvoUpload {

std::string FormatTimezoneOffset(int32_t minutesEast) {
    const int64_t magnitude = minutesEast < 0 ? -static_cast<int64_t>(minutesEast) : minutesEast;
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutesEast < 0 ? '-' : '+', static_cast<int>(magnitude / 60),
                  static_cast<int>(magnitude % 60));
    return text;
}

void ApplyTimezoneOffset(int32_t minutesEast) {
    MessageData& data = GetMessageData();
    if (minutesEast == data.timezoneOffsetMinutes.load()) return;
    std::string text = FormatTimezoneOffset(minutesEast);
    {
        OptionalLock guard(data.timezoneLock.get());
        data.timezone = text;
    }
    // The offset goes after the text, so a reader that sees the new offset
    // also finds the new text.
    data.timezoneOffsetMinutes.store(minutesEast);
    Log("UpdateTimezoneString", LogInfo, "Update Timezone String: UTC%s\n", text.c_str());
}

std::string HashHardwareId(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return std::to_string(static_cast<int64_t>(hash));
}

std::string FormatWmiAdapterMemory(uint64_t bytes) {
    if (bytes >= 0xFFF00000ull && bytes <= 0xFFFFFFFFull) return std::string();
    return std::to_string(bytes / 1048576ull) + " MB";
}

std::string CombineProcessorName(const std::string& registryName, const std::string& brand) {
    if (brand == registryName) return registryName;
    return registryName + " [" + brand + "]";
}

std::string StripMicrosoftPrefix(const std::string& caption) {
    static const char kPrefix[] = "Microsoft ";
    if (caption.compare(0, sizeof kPrefix - 1, kPrefix) == 0) return caption.substr(sizeof kPrefix - 1);
    return caption;
}

}  // namespace NorvoUpload

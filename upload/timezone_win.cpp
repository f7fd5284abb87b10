#include <windows.h>

#include "core/log.h"
#include "upload/machine_data.h"
#include "upload/upload_state.h"

namespace NorvoUpload {

void UpdateTimezoneString() {
    try {
        // The time-zone lock exists only while logging is started.
        if (!LoggingStarted.load()) return;
        DYNAMIC_TIME_ZONE_INFORMATION info;
        ZeroMemory(&info, sizeof info);
        const DWORD result = GetDynamicTimeZoneInformation(&info);
        // The standard offset all year: the daylight bias is left out.
        const int64_t offset = -static_cast<int64_t>(info.Bias);
        if (result == TIME_ZONE_ID_INVALID || offset == 0x7fffffff || offset < INT32_MIN || offset > INT32_MAX) {
            Log("UpdateTimezoneString", LogWarning, "Failed get timezone offset minutes.\n");
            return;
        }
        ApplyTimezoneOffset(static_cast<int32_t>(offset));
    } catch (...) {
        Log("UpdateTimezoneString", LogError, "Exception occurred.\n");
    }
}

}  // namespace NorvoUpload

#pragma once
// The account client's settings, all refused once the library is initialized.
#include <cstdint>

namespace NorvoAccount {

bool SetDruxAccountClientParam(const char* clientId, const char* clientSecret);
// Server environment 0 to 2; a change empties the in-memory login credentials.
void SetDruxAccountDevMode(int32_t mode);
// A null text is taken as empty; the login fills empty ones itself.
void SetLoginDevice(const char* deviceIdSource, const char* deviceName, const char* deviceOsName);

}  // namespace NorvoAccount

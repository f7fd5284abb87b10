#pragma once
// Build-time configuration values (server addresses, paths, keys, fixed texts),
// kept masked in the binary and rebuilt only when asked for.
#include <string>

#include "norvo_config_values.h"

namespace NorvoConfig {
// The plain value. Secret values must be wiped by the caller after use.
std::string Get(Id id);
bool IsSecret(Id id);
}  // namespace NorvoConfig

#pragma once
// Windows-only pieces of the machine description, kept apart for their tests.
#include <windows.h>
#include <oaidl.h>

#include <cstdint>

namespace NorvoUpload {
// An integer variant of any width read as unsigned 64-bit, zero-extended from
// its width (WMI reports AdapterRAM as a signed 32-bit value). False for any
// other type.
bool ReadWmiUnsigned(const VARIANT& value, uint64_t& out);
}  // namespace NorvoUpload

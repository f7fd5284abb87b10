#include "core/platform/win_helpers.h"

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log.h"

namespace {

std::string FormatGuid(const GUID& g) {
    char text[37];
    std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return std::string(text, 36);
}

// True when the value is a text that fits the buffer with room for a terminator.
bool QueryText(HKEY key, const char* valueName, std::vector<BYTE>& buffer, DWORD& size, DWORD& type, LONG& result) {
    size = static_cast<DWORD>(buffer.size());
    type = 0;
    result = RegQueryValueExA(key, valueName, nullptr, &type, buffer.data(), &size);
    return result == ERROR_SUCCESS && size < buffer.size() && (type == REG_SZ || type == REG_EXPAND_SZ);
}

std::string TextOf(std::vector<BYTE>& buffer, DWORD size) {
    buffer[size] = 0;
    return std::string(reinterpret_cast<const char*>(buffer.data()));  // up to the first NUL
}

}  // namespace

std::string MakeUuidString() {
    GUID g;
    const HRESULT hr = CoCreateGuid(&g);
    if (SUCCEEDED(hr)) return FormatGuid(g);
    Log("MakeUuidString", LogError, "CoCreateGuid() failed. (code: 0x%08X)\n", static_cast<unsigned>(hr));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&g), sizeof g, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        Log("MakeUuidString", LogError, "%s returns %ld.\n", "BCryptGenRandom()", static_cast<long>(status));
        return std::string();
    }
    g.Data3 = static_cast<unsigned short>((g.Data3 & 0x0fff) | 0x4000);  // version 4
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3f) | 0x80);  // RFC 4122 variant
    return FormatGuid(g);
}

std::string GetRegistryString(const char* subKey, const char* valueName, const char* defaultValue) {
    HKEY key = nullptr;
    try {
        bool found = false;
        std::string text;
        if (subKey && RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            std::vector<BYTE> buffer(512, 0);
            DWORD size = 0, type = 0;
            LONG result = 0;
            if (QueryText(key, valueName, buffer, size, type, result)) {
                text = TextOf(buffer, size);
                found = true;
            } else if (result == ERROR_MORE_DATA || size >= buffer.size()) {
                // Longer than the first buffer: ask again with the size it reported.
                std::vector<BYTE> larger(static_cast<size_t>(size) + 1, 0);
                if (QueryText(key, valueName, larger, size, type, result)) {
                    text = TextOf(larger, size);
                    found = true;
                }
            }
            RegCloseKey(key);
            key = nullptr;
        }
        if (found) return text;
        return defaultValue ? std::string(defaultValue) : std::string();
    } catch (...) {
        Log("GetRegistryString", LogError, "Exception occurred.\n");
        if (key) RegCloseKey(key);
        try {
            return defaultValue ? std::string(defaultValue) : std::string();
        } catch (...) {
            return std::string();
        }
    }
}

WindowsComScope::WindowsComScope() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), threadId(GetCurrentThreadId()) {}

WindowsComScope::~WindowsComScope() {
    if (hr != S_OK && hr != S_FALSE) return;  // nothing to undo
    if (GetCurrentThreadId() != threadId) {
        Log("~WindowsComScope", LogWarning,
            "Cannot call CoUninitialize(). CoInitializeEx() was called on another thread.\n");
        return;
    }
    CoUninitialize();
    hr = E_FAIL;
}

#pragma once
// Small Windows services: fresh UUID texts, registry texts, COM initialization.
#include <cstdint>
#include <string>

// A new random GUID as 36 upper-case characters (8-4-4-4-12). Falls back to
// a random version-4 UUID from the system generator when COM cannot make one;
// returns the empty text (after logging) only when both fail.
std::string MakeUuidString();

// A REG_SZ or REG_EXPAND_SZ value (unexpanded) of a key under
// HKEY_LOCAL_MACHINE; the default (or the empty text for null) when the key
// or value is missing or of another type.
std::string GetRegistryString(const char* subKey, const char* valueName, const char* defaultValue);

// Joins the multithreaded apartment for the current thread; undoes it only on
// that thread, and only once.
class WindowsComScope {
public:
    WindowsComScope();
    ~WindowsComScope();
    WindowsComScope(const WindowsComScope&) = delete;
    WindowsComScope& operator=(const WindowsComScope&) = delete;

    long hr;            // HRESULT of CoInitializeEx; the user decides what a failure means
    uint32_t threadId;  // the thread that called it
};

// Releases a held COM interface (if any) and clears the pointer.
template <class T>
void ReleaseComInterface(T*& p) {
    if (p) {
        T* held = p;
        p = nullptr;
        held->Release();
    }
}

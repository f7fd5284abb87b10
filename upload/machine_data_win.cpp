// The machine's description from the registry, CPUID, WMI and DXGI.
#include <windows.h>
#include <cpuid.h>
#include <dxgi.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/codec/utf_convert.h"
#include "core/global_values.h"
#include "core/log.h"
#include "upload/machine_data.h"
#include "upload/machine_data_win.h"
#include "upload/message_data.h"
#include "core/platform/win_helpers.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

const GUID kClsidWbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const GUID kIidWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const GUID kIidDxgiFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);    // RPC_E_CHANGED_MODE
constexpr HRESULT kSecurityTooLate = static_cast<HRESULT>(0x80010119);  // RPC_E_TOO_LATE
constexpr HRESULT kDxgiNotFound = static_cast<HRESULT>(0x887A0002);     // DXGI_ERROR_NOT_FOUND

const char* const kCpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char* const kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
const char* const kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char* const kRegistryError = "Registry Error";

// The WMI connection lives in the caller's frame and is reused by the OS and
// the video queries.
struct WmiConnection {
    std::unique_ptr<WindowsComScope> com;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;

    ~WmiConnection() { Release(); }
    void Release() {
        ReleaseComInterface(services);
        ReleaseComInterface(locator);
        com.reset();
    }
};

class Bstr {
public:
    explicit Bstr(const wchar_t* text) : value(SysAllocString(text)) {}
    ~Bstr() {
        if (value) SysFreeString(value);
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value; }

private:
    BSTR value;
};

class Variant {
public:
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* operator&() { return &value; }
    const VARIANT& get() const { return value; }

private:
    VARIANT value;
};

std::string Utf8(BSTR text) {
    if (!text) return std::string();
    const char* converted = NorvoUtil::convertWideToUtf8(text);
    return converted ? std::string(converted) : std::string();
}

bool Stopped(const AbortCheck& isStopped) { return isStopped && isStopped(); }

bool ConnectWmi(WmiConnection& c, const AbortCheck& isStopped) {
    const char* name = "operator ()";
    if (c.com && c.locator && c.services) return true;
    auto fail = [&c] {
        c.Release();
        return false;
    };
    c.com.reset();
    c.com.reset(new WindowsComScope());
    const HRESULT init = c.com->hr;
    if (init == kChangedMode) {
        Log(name, LogDebug, "CoInitializeEx(COINIT_APARTMENTTHREADED) is already called.\n");
    } else if (FAILED(init)) {
        Log(name, LogWarning, "CoInitializeEx() returns 0x%08X.\n", static_cast<unsigned>(init));
        return fail();
    }
    // Process-wide: when the game has set its own security first, ours is
    // refused as too late, which is fine.
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (security == kSecurityTooLate) {
        Log(name, LogDebug, "CoInitializeSecurity() is already called.\n");
    } else if (FAILED(security)) {
        Log(name, LogWarning, "CoInitializeSecurity() returns 0x%08X.\n", static_cast<unsigned>(security));
        return fail();
    }
    if (Stopped(isStopped)) return fail();
    HRESULT hr = CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIidWbemLocator,
                                  reinterpret_cast<void**>(&c.locator));
    if (FAILED(hr)) {
        c.locator = nullptr;
        Log(name, LogWarning, "CoCreateInstance(CLSID_WbemLocator) returns 0x%08X.\n", static_cast<unsigned>(hr));
        return fail();
    }
    if (Stopped(isStopped)) return fail();
    Bstr ns(L"ROOT\\CIMV2");
    hr = c.locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &c.services);
    if (FAILED(hr)) {
        c.services = nullptr;
        Log(name, LogWarning, "IWbemLocator::ConnectServer() returns 0x%08X.\n", static_cast<unsigned>(hr));
        return fail();
    }
    if (Stopped(isStopped)) return fail();
    hr = CoSetProxyBlanket(c.services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
        Log(name, LogWarning, "CoSetProxyBlanket() returns 0x%08X.\n", static_cast<unsigned>(hr));
        return fail();
    }
    return true;
}

IEnumWbemClassObject* ExecQuery(WmiConnection& c, const wchar_t* query, HRESULT& hr) {
    Bstr language(L"WQL");
    Bstr text(query);
    IEnumWbemClassObject* rows = nullptr;
    hr = c.services->ExecQuery(language.get(), text.get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                               nullptr, &rows);
    if (FAILED(hr)) return nullptr;
    return rows;
}

enum class Step { Next, Finish };

// The OS caption and build number by WMI, else from the registry.
Step CollectOs(NorvoLog::GlobalValues& g, WmiConnection& c, const AbortCheck& isStopped, std::string* captionOut) {
    const char* name = "SetupWindowsSystemAttributes";
    if (!g.system_os.empty() && !g.os_caption.empty()) {
        if (captionOut) *captionOut = g.os_caption;
        return Step::Next;
    }
    if (!ConnectWmi(c, isStopped)) return Step::Finish;
    HRESULT hr;
    IEnumWbemClassObject* rows = ExecQuery(c, L"SELECT Caption, BuildNumber FROM Win32_OperatingSystem", hr);
    if (!rows) {
        Log(name, LogWarning, "[os] IWbemServices::ExecQuery() returns 0x%08X.\n", static_cast<unsigned>(hr));
        return Step::Next;
    }
    ScopeExit releaseRows([&rows] { ReleaseComInterface(rows); });
    for (;;) {
        if (Stopped(isStopped)) return Step::Finish;
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        hr = rows->Next(WBEM_INFINITE, 1, &object, &returned);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[os] IEnumWbemClassObject::Next() returns 0x%08X.\n", static_cast<unsigned>(hr));
            return Step::Next;
        }
        if (returned == 0 || !object) {
            Log(name, LogWarning, "[os] Available IWbemClassObject is not found.\n");
            break;
        }
        ScopeExit releaseObject([&object] { ReleaseComInterface(object); });
        Variant caption;
        hr = object->Get(L"Caption", 0, &caption, nullptr, nullptr);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[os] IWbemClassObject::Get(L\"Caption\") returns 0x%08X.\n",
                static_cast<unsigned>(hr));
            continue;
        }
        if (caption.get().vt != VT_BSTR) {
            Log(name, LogDebug, "[os] IWbemClassObject::Get(L\"Caption\") succeeded. But invalid type (%u).\n",
                static_cast<unsigned>(caption.get().vt));
            continue;
        }
        std::string captionText = Utf8(caption.get().bstrVal);
        Log(name, LogDebug, "[os] Caption : %s\n", captionText.c_str());
        captionText = StripMicrosoftPrefix(captionText);
        Variant build;
        hr = object->Get(L"BuildNumber", 0, &build, nullptr, nullptr);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[os] IWbemClassObject::Get(L\"BuildNumber\") returns 0x%08X.\n",
                static_cast<unsigned>(hr));
            continue;
        }
        if (build.get().vt != VT_BSTR) {
            Log(name, LogDebug, "[os] IWbemClassObject::Get(L\"BuildNumber\") succeeded. But invalid type (%u).\n",
                static_cast<unsigned>(build.get().vt));
            continue;
        }
        const std::string buildText = Utf8(build.get().bstrVal);
        Log(name, LogDebug, "[os] BuildNumber : %s\n", buildText.c_str());
        g.os_caption = captionText;
        if (captionOut) *captionOut = g.os_caption;
        g.system_os = g.os_caption + " (" + buildText + ")";
        Log(name, LogDebug, "[os] system_os : %s\n", g.system_os.c_str());
        break;
    }
    if (g.os_caption.empty() || g.system_os.empty()) {
        if (Stopped(isStopped)) return Step::Finish;
        g.os_caption = GetRegistryString(kVersionKey, "ProductName", nullptr);
        if (!g.os_caption.empty()) {
            if (captionOut) *captionOut = g.os_caption;
            g.system_os = g.os_caption;
            const std::string build = GetRegistryString(kVersionKey, "CurrentBuildNumber", nullptr);
            if (!build.empty()) g.system_os += " (" + build + ")";
        }
    }
    return Step::Next;
}

// The display adapter by WMI, when DXGI gave none.
void CollectVideoByWmi(NorvoLog::GlobalValues& g, WmiConnection& c, const AbortCheck& isStopped) {
    const char* name = "SetupWindowsSystemAttributes";
    if (!ConnectWmi(c, isStopped)) return;
    HRESULT hr;
    IEnumWbemClassObject* rows = ExecQuery(c, L"SELECT Name, AdapterRAM FROM Win32_VideoController", hr);
    if (!rows) {
        Log(name, LogWarning, "[video] IWbemServices::ExecQuery() returns 0x%08X.\n", static_cast<unsigned>(hr));
        return;
    }
    ScopeExit releaseRows([&rows] { ReleaseComInterface(rows); });
    for (;;) {
        if (Stopped(isStopped)) return;
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        hr = rows->Next(WBEM_INFINITE, 1, &object, &returned);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[video] IEnumWbemClassObject::Next() returns 0x%08X.\n",
                static_cast<unsigned>(hr));
            return;
        }
        if (returned == 0 || !object) {
            Log(name, LogWarning, "[video] Available IWbemClassObject is not found.\n");
            return;
        }
        ScopeExit releaseObject([&object] { ReleaseComInterface(object); });
        Variant adapterName;
        hr = object->Get(L"Name", 0, &adapterName, nullptr, nullptr);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[video] IWbemClassObject::Get(L\"Name\") returns 0x%08X.\n",
                static_cast<unsigned>(hr));
            continue;
        }
        if (adapterName.get().vt != VT_BSTR) {
            Log(name, LogDebug, "[video] IWbemClassObject::Get(L\"Name\") succeeded. But invalid type (%u).\n",
                static_cast<unsigned>(adapterName.get().vt));
            continue;
        }
        const std::string nameText = Utf8(adapterName.get().bstrVal);
        Log(name, LogDebug, "[video] Name : %s\n", nameText.c_str());
        Variant ram;
        hr = object->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr);
        if (FAILED(hr)) {
            Log(name, LogWarning, "[video] IWbemClassObject::Get(L\"AdapterRAM\") returns 0x%08X.\n",
                static_cast<unsigned>(hr));
            continue;
        }
        uint64_t bytes = 0;
        if (!ReadWmiUnsigned(ram.get(), bytes)) {
            Log(name, LogDebug, "[video] IWbemClassObject::Get(L\"AdapterRAM\") succeeded. But invalid type (%u).\n",
                static_cast<unsigned>(ram.get().vt));
            continue;
        }
        Log(name, LogDebug, "[video] AdapterRAM : %llu\n", static_cast<unsigned long long>(bytes));
        g.system_display = nameText;
        g.system_display_memory = FormatWmiAdapterMemory(bytes);
        Log(name, LogDebug, "[video] system_display : %s\n", g.system_display.c_str());
        Log(name, LogDebug, "[video] system_display_memory : %s\n", g.system_display_memory.c_str());
        return;
    }
}

// False when the processor has no brand text.
bool CpuidBrand(std::string& out) {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid(0x80000000u, a, b, c, d);
    if (a < 0x80000004u) return false;
    char brand[49];
    for (unsigned int i = 0; i < 3; ++i) {
        unsigned int regs[4];
        __cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
        std::memcpy(brand + 16 * i, regs, 16);
    }
    brand[48] = '\0';
    out.assign(brand);
    return true;
}

}  // namespace

bool ReadWmiUnsigned(const VARIANT& v, uint64_t& out) {
    switch (v.vt) {
        case VT_I1: out = static_cast<uint8_t>(v.cVal); return true;
        case VT_UI1: out = v.bVal; return true;
        case VT_I2: out = static_cast<uint16_t>(v.iVal); return true;
        case VT_UI2: out = v.uiVal; return true;
        case VT_I4: out = static_cast<uint32_t>(v.lVal); return true;
        case VT_UI4: out = v.ulVal; return true;
        case VT_INT: out = static_cast<uint32_t>(v.intVal); return true;
        case VT_UINT: out = v.uintVal; return true;
        case VT_I8: out = static_cast<uint64_t>(v.llVal); return true;
        case VT_UI8: out = v.ullVal; return true;
        default: return false;
    }
}

bool SetupWindowsDisplayAttributesByDXGIInLock(const AbortCheck& isStopped) {
    const char* name = "SetupWindowsDisplayAttributesByDXGIInLock";
    if (CloudMode.load()) return false;
    HMODULE dxgi = LoadLibraryA("dxgi.dll");
    if (!dxgi) {
        Log(name, LogDebug, "Cannot load \"dxgi.dll\".\n");
        return false;
    }
    IDXGIFactory* factory = nullptr;
    IDXGIAdapter* adapter = nullptr;
    ScopeExit cleanup([&] {
        ReleaseComInterface(adapter);
        ReleaseComInterface(factory);
        FreeLibrary(dxgi);
    });
    using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);
    auto create = reinterpret_cast<CreateFactoryFn>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory")));
    if (!create) {
        Log(name, LogWarning, "Cannot get function address of CreateDXGIFactory().\n");
        return false;
    }
    HRESULT hr = create(kIidDxgiFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
        factory = nullptr;
        Log(name, LogWarning, "CreateDXGIFactory() returns 0x%08X.\n", static_cast<unsigned>(hr));
        return false;
    }
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    for (UINT index = 0;; ++index) {
        if (Stopped(isStopped)) return false;
        ReleaseComInterface(adapter);
        hr = factory->EnumAdapters(index, &adapter);
        if (hr == kDxgiNotFound) {
            adapter = nullptr;
            Log(name, LogDebug, index == 0 ? "No adapter is found.\n" : "All adapter descriptions are not available.\n");
            return false;
        }
        if (FAILED(hr) || !adapter) {
            adapter = nullptr;
            Log(name, LogWarning, "IDXGIFactory::EnumAdapters() returns 0x%08X.\n", static_cast<unsigned>(hr));
            return false;
        }
        DXGI_ADAPTER_DESC desc;
        std::memset(&desc, 0, sizeof desc);
        hr = adapter->GetDesc(&desc);
        if (FAILED(hr)) {
            Log(name, LogWarning, "IDXGIAdapter::GetDesc() returns 0x%08X.\n", static_cast<unsigned>(hr));
            return false;
        }
        desc.Description[127] = L'\0';
        if (desc.Description[0] != L'\0' && desc.DedicatedVideoMemory > 0) {
            const char* text = NorvoUtil::convertWideToUtf8(desc.Description);
            g.system_display = text ? text : "";
            g.system_display_memory =
                std::to_string(static_cast<unsigned long long>(desc.DedicatedVideoMemory) / 1048576ull) + " MB";
            Log(name, LogDebug, "[video] system_display : %s\n", g.system_display.c_str());
            Log(name, LogDebug, "[video] system_display_memory : %s\n", g.system_display_memory.c_str());
            return true;
        }
    }
}

bool SetupWindowsSystemAttributes(const AbortCheck& isStopped, std::string* captionOut, bool osOnly) {
    try {
        if (captionOut) captionOut->clear();
        if (CloudMode.load()) return !Stopped(isStopped);
        MessageData& data = GetMessageData();
        NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
        OptionalLock guard(data.systemAttributesLock.get());
        {
            WmiConnection wmi;
            const bool osKnown = !g.system_os.empty() && !g.os_caption.empty();
            const bool displayKnown = !g.system_display.empty() && !g.system_display_memory.empty();
            if (osKnown && (osOnly || displayKnown)) {
                if (captionOut) *captionOut = g.os_caption;
            } else if (!Stopped(isStopped) && CollectOs(g, wmi, isStopped, captionOut) == Step::Next) {
                const bool displayDone = !g.system_display.empty() && !g.system_display_memory.empty();
                if (!Stopped(isStopped) && !osOnly && !displayDone && !SetupWindowsDisplayAttributesByDXGIInLock(isStopped) &&
                    !Stopped(isStopped)) {
                    CollectVideoByWmi(g, wmi, isStopped);
                }
            }
        }
        return !Stopped(isStopped);
    } catch (...) {
        Log("SetupWindowsSystemAttributes", LogError, "Exception occurred.\n");
        return !Stopped(isStopped);
    }
}

bool SetupWindowsLoginMessageParams(const AbortCheck& isStopped) {
    const char* name = "SetupWindowsLoginMessageParams";
    try {
        if (CloudMode.load()) return !Stopped(isStopped);
        Log(name, LogInfo, "Collecting machine data\n");
        NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
        if (g.system_processor.empty()) {
            if (Stopped(isStopped)) return false;
            g.system_processor = GetRegistryString(kCpuKey, "ProcessorNameString", kRegistryError);
            std::string brand;
            if (CpuidBrand(brand)) g.system_processor = CombineProcessorName(g.system_processor, brand);
        }
        std::string caption;
        if (!SetupWindowsSystemAttributes(isStopped, &caption, false)) return false;
        if (g.system_memory.empty()) {
            if (Stopped(isStopped)) return false;
            MEMORYSTATUSEX status;
            std::memset(&status, 0, sizeof status);
            status.dwLength = sizeof status;
            if (GlobalMemoryStatusEx(&status)) g.system_memory = std::to_string(status.ullTotalPhys);
        }
        if (g.hwid.empty()) {
            if (Stopped(isStopped)) return false;
            std::string source = g.system_processor;
            for (const char* value : {"BaseBoardProduct", "BaseBoardVersion", "BIOSVersion", "BIOSReleaseDate"}) {
                source += GetRegistryString(kBiosKey, value, kRegistryError);
            }
            source += GetRegistryString(kVersionKey, "ProductId", kRegistryError);
            source += caption;
            source += g.system_memory;
            g.hwid = HashHardwareId(source);
        }
        return !Stopped(isStopped);
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        return !Stopped(isStopped);
    }
}

}  // namespace NorvoUpload

#include "upload/main_module_hash.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/codec/utf_convert.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kUpdate = "Update";

std::string WithCode(const char* step, uint32_t code) {
    char text[96];
    std::snprintf(text, sizeof text, "ERROR:%s:%lu", step, static_cast<unsigned long>(code));
    return text;
}

// The detail of a failed hash step: the BCrypt function's name for an API
// failure, else the error kind in decimal.
std::string HashDetail(const NorvoCore::System::WindowsBCryptHash* hash) {
    uint32_t kind = hash ? static_cast<uint32_t>(hash->GetErrorKind()) : 3u;
    if (kind == 1 && hash && hash->GetFailedApi()) return hash->GetFailedApi();
    return std::to_string(kind);
}

uint32_t HashKind(const NorvoCore::System::WindowsBCryptHash* hash) {
    return hash ? static_cast<uint32_t>(hash->GetErrorKind()) : 3u;
}

OVERLAPPED* AsOverlapped(const std::unique_ptr<uint8_t[]>& storage) {
    return reinterpret_cast<OVERLAPPED*>(storage.get());
}

}  // namespace

void CloseHandleIfSet(void*& handle) {
    if (handle) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

WindowsMainModuleHashAsync::WindowsMainModuleHashAsync() { Construct(); }

WindowsMainModuleHashAsync::WindowsMainModuleHashAsync(std::wstring filePath)
    : givenPath(std::move(filePath)), useGivenPath(true) {
    Construct();
}

void WindowsMainModuleHashAsync::Construct() {
    const char* name = "WindowsMainModuleHashAsync";
    try {
        overlapped.reset(new uint8_t[sizeof(OVERLAPPED)]());
        hash.reset(new NorvoCore::System::WindowsBCryptHash(L"MD5", false));
        result = "ERROR:Exception";
        if (!hash || hash->GetErrorKind() != NorvoCore::System::WindowsBCryptHash::ErrorNone) {
            result = "ERROR:Hash.ctor:" + HashDetail(hash.get());
            Log(name, LogWarning, "WindowsBCryptHash::ctor() failed. (code: %d)\n", static_cast<int>(HashKind(hash.get())));
            finished = true;
        }
    } catch (...) {
        Log(name, LogError, "Exception occurred.\n");
        finished = true;
    }
}

WindowsMainModuleHashAsync::~WindowsMainModuleHashAsync() { ReleaseIo(); }

void WindowsMainModuleHashAsync::ReleaseIo() {
    // The system writes into the buffer and the OVERLAPPED record until the
    // read ends: it is cancelled and waited for before either is let go (the
    // send thread's end may come while a read of the module is under way).
    if (readPending && file) {
        OVERLAPPED* ov = AsOverlapped(overlapped);
        CancelIoEx(static_cast<HANDLE>(file), ov);
        DWORD transferred = 0;
        GetOverlappedResult(static_cast<HANDLE>(file), ov, &transferred, TRUE);
    }
    readPending = false;
    CloseHandleIfSet(event);
    CloseHandleIfSet(file);
    std::vector<uint8_t>().swap(buffer);
}

// Every end of the work, with a digest or a failure text, lets go of the
// file, the event and the buffer at once.
void WindowsMainModuleHashAsync::EndWith(const std::string& text) {
    result = text;
    finished = true;
    ReleaseIo();
}

void WindowsMainModuleHashAsync::Update() {
    if (finished) return;
    try {
        switch (step) {
            case Open: StepOpen(); break;
            case Read: StepRead(); break;
            case Wait: StepWait(); break;
            case Complete: StepComplete(); break;
            default: break;
        }
    } catch (...) {
        Log(kUpdate, LogError, "Exception occurred.\n");
        finished = true;
    }
    if (finished) ReleaseIo();
}

void WindowsMainModuleHashAsync::StepOpen() {
    std::wstring path;
    if (useGivenPath) {
        path = givenPath;
    } else {
        if (InGameEngineEditor.load()) {
            EndWith(NorvoConfig::Get(NorvoConfig::Id::editor_app_hash));
            return;
        }
        const std::string moduleName = NorvoConfig::Get(NorvoConfig::Id::hashed_module_name);
        HMODULE module = GetModuleHandleA(moduleName.c_str());
        if (!module) {
            DWORD code = GetLastError();
            if (code == ERROR_MOD_NOT_FOUND) {
                EndWith(NorvoConfig::Get(NorvoConfig::Id::no_module_app_hash));
            } else {
                Log(kUpdate, LogWarning, "GetModuleHandleA() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
                EndWith(WithCode("GetModuleHandleA", code));
            }
            return;
        }
        std::vector<wchar_t> name(512);
        for (;;) {
            DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
            if (length == 0) {
                DWORD code = GetLastError();
                Log(kUpdate, LogWarning, "GetModuleFileNameW() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
                EndWith(WithCode("GetModuleFileNameW", code));
                return;
            }
            if (length < name.size()) {
                path.assign(name.data(), length);
                break;
            }
            name.resize(name.size() * 2);
        }
    }
    if (NorvoLog::LogEnabled(LogDebug)) {
        const char* utf8 = NorvoUtil::convertWideToUtf8(path.c_str());
        Log(kUpdate, LogDebug, "Main module : %s\n", utf8 ? utf8 : "");
    }

    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        Log(kUpdate, LogWarning, "CreateFileW() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
        EndWith(WithCode("CreateFileW", code));
        return;
    }
    file = opened;

    LARGE_INTEGER size;
    if (!GetFileSizeEx(opened, &size)) {
        DWORD code = GetLastError();
        Log(kUpdate, LogWarning, "GetFileSizeEx() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
        EndWith(WithCode("GetFileSizeEx", code));
        return;
    }
    fileSize = static_cast<uint64_t>(size.QuadPart);
    bytesRead = 0;
    Log(kUpdate, LogDebug, "Main module file size : %llu bytes\n", static_cast<unsigned long long>(fileSize));

    buffer.resize(static_cast<size_t>(fileSize < kMaxChunk ? fileSize : kMaxChunk));

    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        DWORD code = GetLastError();
        Log(kUpdate, LogWarning, "CreateEventA() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
        EndWith(WithCode("CreateEventA", code));
        return;
    }

    if (!hash->Start(nullptr, 0)) {
        Log(kUpdate, LogWarning, "WindowsBCryptHash::Start() failed. (code: %d)\n", static_cast<int>(HashKind(hash.get())));
        EndWith("ERROR:Hash.Start:" + HashDetail(hash.get()));
        return;
    }
    // An empty file has nothing to read: its digest is taken at once.
    step = fileSize == 0 ? Complete : Read;
}

void WindowsMainModuleHashAsync::StepRead() {
    uint64_t left = fileSize - bytesRead;
    DWORD chunk = static_cast<DWORD>(left < buffer.size() ? left : buffer.size());
    ResetEvent(static_cast<HANDLE>(event));
    OVERLAPPED* ov = AsOverlapped(overlapped);
    std::memset(ov, 0, sizeof *ov);
    ov->Offset = static_cast<DWORD>(bytesRead & 0xFFFFFFFFu);
    ov->OffsetHigh = static_cast<DWORD>(bytesRead >> 32);
    ov->hEvent = static_cast<HANDLE>(event);
    if (ReadFile(static_cast<HANDLE>(file), buffer.data(), chunk, nullptr, ov)) {
        step = Complete;
        return;
    }
    DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) {
        readPending = true;
        step = Wait;
        return;
    }
    Log(kUpdate, LogWarning, "ReadFile() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
    EndWith(WithCode("ReadFile", code));
}

void WindowsMainModuleHashAsync::StepWait() {
    DWORD waited = WaitForSingleObject(static_cast<HANDLE>(event), 0);
    if (waited == WAIT_OBJECT_0) {
        step = Complete;
    } else if (waited == WAIT_TIMEOUT) {
        // Not yet: look again at the next call.
    } else if (waited == WAIT_FAILED) {
        DWORD code = GetLastError();
        Log(kUpdate, LogWarning, "WaitForSingleObject() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
        EndWith(WithCode("WaitForSingleObject", code));
    } else {
        Log(kUpdate, LogWarning, "WaitForSingleObject() returns 0x%08X.\n", static_cast<unsigned>(waited));
        EndWith("ERROR:WaitForSingleObject:r" + std::to_string(static_cast<unsigned long>(waited)));
    }
}

void WindowsMainModuleHashAsync::StepComplete() {
    if (bytesRead < fileSize) {
        DWORD transferred = 0;
        const BOOL done = GetOverlappedResult(static_cast<HANDLE>(file), AsOverlapped(overlapped), &transferred, TRUE);
        readPending = false;
        if (!done) {
            DWORD code = GetLastError();
            Log(kUpdate, LogWarning, "GetOverlappedResult() failed. (code: 0x%08X)\n", static_cast<unsigned>(code));
            EndWith(WithCode("GetOverlappedResult", code));
            return;
        }
        if (!TakeChunk(transferred)) return;
        if (bytesRead < fileSize) {
            step = Read;
            return;
        }
    }
    CloseHandleIfSet(event);
    CloseHandleIfSet(file);
    std::vector<uint8_t>().swap(buffer);
    std::vector<uint8_t> digest = hash->Finish();
    if (digest.empty()) {
        Log(kUpdate, LogWarning, "WindowsBCryptHash::Finish() failed. (code: %d)\n", static_cast<int>(HashKind(hash.get())));
        EndWith("ERROR:Hash.Finish:" + HashDetail(hash.get()));
        return;
    }
    if (digest.size() != 16) {
        Log(kUpdate, LogWarning, "WindowsBCryptHash::Finish() returns invalid value.\n");
        EndWith("ERROR:Hash.Finish:InvalidSize");
        return;
    }
    char hex[33];
    for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    Log(kUpdate, LogDebug, "app_hash : %s\n", hex);
    EndWith(hex);
}

bool WindowsMainModuleHashAsync::TakeChunk(uint32_t transferred) {
    // A read that ends without bytes before the end of the file (the file
    // shrank, or a device reports a size it does not deliver) would be started
    // again at the same offset for ever: it ends the work as the end of data.
    if (transferred == 0) {
        Log(kUpdate, LogWarning, "ReadFile() failed. (code: 0x%08X)\n", static_cast<unsigned>(ERROR_HANDLE_EOF));
        EndWith(WithCode("ReadFile", ERROR_HANDLE_EOF));
        return false;
    }
    bytesRead += transferred;
    ++chunks;
    Log(kUpdate, LogDebug, "Main module read size : %lu bytes (total: %llu bytes)\n", static_cast<unsigned long>(transferred),
        static_cast<unsigned long long>(bytesRead));
    if (!hash->AddData(buffer.data(), transferred)) {
        Log(kUpdate, LogWarning, "WindowsBCryptHash::AddData() failed. (code: %d)\n", static_cast<int>(HashKind(hash.get())));
        EndWith("ERROR:Hash.AddData:" + HashDetail(hash.get()));
        return false;
    }
    return true;
}

}  // namespace NorvoUpload

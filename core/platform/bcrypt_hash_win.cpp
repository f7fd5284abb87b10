#include "core/platform/bcrypt_hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <new>

#include "core/log.h"
#include "core/secure_clear.h"
#include "core/static_heaps.h"
#include "core/zsync.h"

namespace NorvoCore {
namespace System {

namespace {
constexpr size_t kDefaultMaxPiece = 0xFFFFFFFFu;  // BCryptHashData takes a 32-bit count
std::atomic<size_t> maxPiece{kDefaultMaxPiece};

void LogStatus(const char* func, const char* call, NTSTATUS status) {
    Log(func, LogError, "%s returns %ld.\n", call, static_cast<long>(status));
}
}  // namespace

struct WindowsBCryptHash::Impl {
    ErrorKind errorKind = ErrorNone;
    const char* failedApi = nullptr;
    BCRYPT_ALG_HANDLE provider = nullptr;
    std::vector<UCHAR> object;
    uint32_t digestLength = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;

    void Fail(ErrorKind kind, const char* api) {
        errorKind = kind;
        failedApi = api;
    }
    // The hash object's memory holds the state derived from an HMAC key:
    // wiped whenever the hash goes.
    void DropHash() {
        if (hash) {
            BCryptDestroyHash(hash);
            hash = nullptr;
        }
        if (!object.empty()) NorvoCore::SecureZero(object.data(), object.size());
    }
};

void WindowsBCryptHash::SetMaxPieceForTest(size_t bytes) { maxPiece = bytes ? bytes : kDefaultMaxPiece; }

WindowsBCryptHash::WindowsBCryptHash(const wchar_t* algorithm, bool hmac) : impl(new (std::nothrow) Impl) {
    static const char kFunc[] = "WindowsBCryptHash";
    if (!impl) return;
    BCRYPT_ALG_HANDLE provider = nullptr;
    try {
        if (!algorithm) {
            impl->errorKind = ErrorNullArgument;
            Log(kFunc, LogError, "Argument is null.\n");
            return;
        }
        NTSTATUS status = BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr,
                                                      hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
        if (!BCRYPT_SUCCESS(status)) {
            provider = nullptr;
            impl->Fail(ErrorApiFailed, "BCryptOpenAlgorithmProvider");
            LogStatus(kFunc, "BCryptOpenAlgorithmProvider()", status);
            return;
        }
        DWORD objectLength = 0, got = 0;
        status = BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                   sizeof objectLength, &got, 0);
        if (!BCRYPT_SUCCESS(status)) {
            impl->Fail(ErrorApiFailed, "BCryptGetProperty");
            LogStatus(kFunc, "BCryptGetProperty(BCRYPT_OBJECT_LENGTH)", status);
            BCryptCloseAlgorithmProvider(provider, 0);
            return;
        }
        impl->object.resize(objectLength);
        DWORD digestLength = 0;
        status = BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                   sizeof digestLength, &got, 0);
        if (!BCRYPT_SUCCESS(status)) {
            impl->Fail(ErrorApiFailed, "BCryptGetProperty");
            LogStatus(kFunc, "BCryptGetProperty(BCRYPT_HASH_LENGTH)", status);
            BCryptCloseAlgorithmProvider(provider, 0);
            return;
        }
        if (digestLength == 0) {
            impl->Fail(ErrorApiFailed, "BCryptGetProperty");
            Log(kFunc, LogError, "Invalid hash size.\n");
            BCryptCloseAlgorithmProvider(provider, 0);
            return;
        }
        impl->digestLength = digestLength;
        impl->provider = provider;
    } catch (...) {
        if (provider && !impl->provider) BCryptCloseAlgorithmProvider(provider, 0);
        impl->errorKind = ErrorException;
        Log(kFunc, LogError, "Exception occurred.\n");
    }
}

WindowsBCryptHash::~WindowsBCryptHash() {
    if (!impl) return;
    impl->DropHash();
    if (impl->provider) BCryptCloseAlgorithmProvider(impl->provider, 0);
}

WindowsBCryptHash::ErrorKind WindowsBCryptHash::GetErrorKind() const {
    return impl ? impl->errorKind : ErrorUnavailable;
}

const char* WindowsBCryptHash::GetFailedApi() const { return impl ? impl->failedApi : nullptr; }

bool WindowsBCryptHash::Start(const void* key, uint32_t keyLength) {
    static const char kFunc[] = "Start";
    if (!impl) {
        Log(kFunc, LogError, "Instance is unavailable.\n");
        return false;
    }
    if (!impl->provider) {
        impl->errorKind = ErrorUnavailable;
        Log(kFunc, LogError, "Instance is unavailable.\n");
        return false;
    }
    impl->DropHash();
    BCRYPT_HASH_HANDLE hash = nullptr;
    const NTSTATUS status =
        BCryptCreateHash(impl->provider, &hash, impl->object.data(), static_cast<ULONG>(impl->object.size()),
                         static_cast<PUCHAR>(const_cast<void*>(key)), keyLength, 0);
    if (!BCRYPT_SUCCESS(status)) {
        impl->Fail(ErrorApiFailed, "BCryptCreateHash");
        LogStatus(kFunc, "BCryptCreateHash()", status);
        return false;
    }
    impl->hash = hash;
    return true;
}

bool WindowsBCryptHash::AddData(const void* data, size_t length) {
    static const char kFunc[] = "AddData";
    if (!impl || !impl->provider) {
        if (impl) impl->errorKind = ErrorUnavailable;
        Log(kFunc, LogError, "Instance is unavailable.\n");
        return false;
    }
    if (!impl->hash) {
        impl->errorKind = ErrorNotStarted;
        Log(kFunc, LogError, "Start() is not succeeded.\n");
        return false;
    }
    if (!data) {
        impl->errorKind = ErrorNullArgument;
        Log(kFunc, LogError, "Argument is null.\n");
        return false;
    }
    // A longer input in one call would have its count cut to 32 bits and
    // silently give the digest of a prefix.
    const size_t piece = maxPiece.load();
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    do {
        const size_t n = length < piece ? length : piece;
        const NTSTATUS status = BCryptHashData(impl->hash, p, static_cast<ULONG>(n), 0);
        if (!BCRYPT_SUCCESS(status)) {
            impl->Fail(ErrorApiFailed, "BCryptHashData");
            LogStatus(kFunc, "BCryptHashData()", status);
            return false;
        }
        p += n;
        length -= n;
    } while (length > 0);
    return true;
}

std::vector<uint8_t> WindowsBCryptHash::Finish() {
    static const char kFunc[] = "Finish";
    if (!impl || !impl->provider) {
        if (impl) impl->errorKind = ErrorUnavailable;
        Log(kFunc, LogError, "Instance is unavailable.\n");
        return {};
    }
    if (!impl->hash) {
        impl->errorKind = ErrorNotStarted;
        Log(kFunc, LogError, "Start() is not succeeded.\n");
        return {};
    }
    try {
        std::vector<uint8_t> digest(impl->digestLength, 0);
        const NTSTATUS status = BCryptFinishHash(impl->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        if (!BCRYPT_SUCCESS(status)) {
            impl->Fail(ErrorApiFailed, "BCryptFinishHash");
            LogStatus(kFunc, "BCryptFinishHash()", status);
            return {};
        }
        impl->DropHash();
        return digest;
    } catch (...) {
        impl->errorKind = ErrorException;
        Log(kFunc, LogError, "Exception occurred.\n");
        return {};
    }
}

}  // namespace System
}  // namespace NorvoCore

namespace Signature {
namespace {
using NorvoCore::System::WindowsBCryptHash;
using NorvoLog::StaticHeaps;

constexpr size_t kMacSize = 64;

struct SharedHmac {
    WindowsBCryptHash hash{L"SHA512", true};
    // Held from Start to Finish, so concurrent signatures never mix their data.
    NorvoCore::ZMutex lock;
};

std::unique_ptr<StaticHeaps::HolderBase> MakeHmacSha512HashHolder() { return NorvoLog::MakeHolder<SharedHmac>(); }

SharedHmac* GetSharedHmac() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return NorvoLog::GetHeld<SharedHmac>(slot, MakeHmacSha512HashHolder);
}
}  // namespace

std::vector<uint8_t> MakeHmacSha2(const void* data, size_t dataLength, const void* key, uint32_t keyLength) {
    static const char kFunc[] = "MakeHmacSha2";
    try {
        if (!data || !key) {
            Log(kFunc, LogError, "Argument is null.\n");
            return {};
        }
        SharedHmac* shared = GetSharedHmac();
        NorvoCore::ZMutex::ScopedLock guard(shared->lock);
        if (!shared->hash.Start(key, keyLength)) {
            Log(kFunc, LogError, "WindowsBCryptHash::Start() failed.\n");
            return {};
        }
        if (!shared->hash.AddData(data, dataLength)) {
            Log(kFunc, LogError, "WindowsBCryptHash::AddData() failed.\n");
            return {};
        }
        std::vector<uint8_t> mac = shared->hash.Finish();
        if (mac.empty()) {
            Log(kFunc, LogError, "WindowsBCryptHash::Finish() failed.\n");
            return {};
        }
        if (mac.size() != kMacSize) {
            Log(kFunc, LogError, "Actual MAC size is invalid. (expected = %zu, actual = %zu)\n", kMacSize, mac.size());
            return {};
        }
        return mac;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return {};
    }
}

}  // namespace Signature

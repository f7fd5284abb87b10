#pragma once
// Hashing and HMAC through the Windows cryptography primitives (BCrypt): MD5
// of the executable, SHA-256 of credential target names, HMAC-SHA512 for
// every signature. No operation throws; a failure logs one line, leaves its
// error kind (and for BCrypt failures the failed call's name) and returns
// false or an empty vector.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace NorvoCore {
namespace System {

class WindowsBCryptHash {
public:
    enum ErrorKind : uint32_t {
        ErrorNone = 0,
        ErrorApiFailed = 1,     // a BCrypt call failed (GetFailedApi names it)
        ErrorException = 2,
        ErrorUnavailable = 3,   // no algorithm provider
        ErrorNotStarted = 4,    // Start has not succeeded
        ErrorNullArgument = 5,
    };
    struct Impl;

    // algorithm: a BCrypt algorithm name (L"MD5", L"SHA256", L"SHA512"...);
    // hmac opens it in HMAC mode.
    WindowsBCryptHash(const wchar_t* algorithm, bool hmac);
    ~WindowsBCryptHash();
    WindowsBCryptHash(const WindowsBCryptHash&) = delete;
    WindowsBCryptHash& operator=(const WindowsBCryptHash&) = delete;

    // (Re)creates the hash object; key is the MAC key in HMAC mode, null and
    // 0 for a plain hash.
    bool Start(const void* key, uint32_t keyLength);
    // Any length: inputs beyond what one BCrypt call takes are fed in pieces.
    bool AddData(const void* data, size_t length);
    // The digest, or empty on failure; the next digest needs Start again.
    std::vector<uint8_t> Finish();

    ErrorKind GetErrorKind() const;    // ErrorUnavailable when even Impl is missing
    const char* GetFailedApi() const;  // null while no BCrypt call failed

    // The largest piece AddData hands to one BCrypt call; lowered by tests
    // to exercise the splitting. 0 restores the default.
    static void SetMaxPieceForTest(size_t bytes);

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace System
}  // namespace NorvoCore

namespace Signature {
// The 64-byte HMAC-SHA512 of data under key, or empty on any failure. Calls
// share one HMAC object and are serialized by its lock.
std::vector<uint8_t> MakeHmacSha2(const void* data, size_t dataLength, const void* key, uint32_t keyLength);
}  // namespace Signature

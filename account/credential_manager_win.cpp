#include <windows.h>
#include <wincred.h>

#include <exception>

#include "account/credentials.h"
#include "core/log.h"
#include "core/secure_clear.h"
#include "upload/upload_state.h"

namespace NorvoAccount {

bool SaveToCredentialManager(const std::string& targetName, const uint8_t* data, size_t size) {
    static const char kFunc[] = "SaveToCredentialManager";
    if (NorvoUpload::CloudMode.load()) {
        Log(kFunc, LogError, "Cannot call in the cloud.\n");
        return false;
    }
    if (targetName.empty()) {
        Log(kFunc, LogError, "Argument is empty.\n");
        return false;
    }
    if (data) {
        CREDENTIALA credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.Flags = 0;
        credential.TargetName = const_cast<LPSTR>(targetName.c_str());
        credential.CredentialBlobSize = static_cast<DWORD>(size);
        credential.CredentialBlob = const_cast<LPBYTE>(data);
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteA(&credential, 0)) {
            Log(kFunc, LogError, "CredWriteA() failed. (code: 0x%08X)\n", static_cast<unsigned>(GetLastError()));
            return false;
        }
        return true;
    }
    if (!CredDeleteA(targetName.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) {
            Log(kFunc, LogDebug, "CredDeleteA() failed. Target is not found.\n");
            return true;
        }
        Log(kFunc, LogError, "CredDeleteA() failed. (code: 0x%08X)\n", static_cast<unsigned>(error));
        return false;
    }
    return true;
}

bool LoadFromCredentialManager(const std::string& targetName, std::vector<uint8_t>& blob, bool* notFound,
                               bool* noBlob) {
    static const char kFunc[] = "LoadFromCredentialManager";
    if (notFound) *notFound = false;
    if (noBlob) *noBlob = false;
    PCREDENTIALA credential = nullptr;
    try {
        NorvoCore::SecureClear(blob);
        if (NorvoUpload::CloudMode.load()) {
            Log(kFunc, LogError, "Cannot call in the cloud.\n");
            return false;
        }
        if (targetName.empty()) {
            Log(kFunc, LogError, "Argument is empty.\n");
            return false;
        }
        if (!CredReadA(targetName.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            credential = nullptr;
            const DWORD error = GetLastError();
            if (error == ERROR_NOT_FOUND) {
                if (notFound) *notFound = true;
                Log(kFunc, LogInfo, "CredReadA() failed. Target is not found.\n");
            } else {
                Log(kFunc, LogError, "CredReadA() failed. (code: 0x%08X)\n", static_cast<unsigned>(error));
            }
            return false;
        }
        bool ok = false;
        if (!credential || !credential->CredentialBlob) {
            if (noBlob) *noBlob = true;
            Log(kFunc, LogError, "CredReadA() returns invalid value.\n");
        } else {
            // An empty blob is still a blob: the callers tell it apart.
            blob.reserve(credential->CredentialBlobSize);
            blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
            ok = true;
        }
        // The system's copy held the secret too.
        if (credential) {
            if (credential->CredentialBlob)
                NorvoCore::SecureZero(credential->CredentialBlob, credential->CredentialBlobSize);
            CredFree(credential);
        }
        return ok;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        if (credential) {
            if (credential->CredentialBlob)
                NorvoCore::SecureZero(credential->CredentialBlob, credential->CredentialBlobSize);
            CredFree(credential);
        }
        NorvoCore::SecureClear(blob);
        return false;
    }
}

}  // namespace NorvoAccount

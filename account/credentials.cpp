#include "account/credentials.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>

#include "account/account_data.h"
#include "account/credential_blob.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/log.h"
#include "core/platform/bcrypt_hash.h"
#include "core/platform/win_helpers.h"
#include "core/static_heaps.h"
#include "core/zsync.h"
#include "upload/upload_state.h"

namespace NorvoAccount {
namespace {

using TargetNameMap = std::map<std::string, std::string>;

std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeTargetNameMapHolder() {
    return NorvoLog::MakeHolder<TargetNameMap>();
}
std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeTargetNameLockHolder() {
    return NorvoLog::MakeHolder<NorvoCore::ZMutex>();
}

TargetNameMap& GetTargetNameMap() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<TargetNameMap>(slot, MakeTargetNameMapHolder);
}

NorvoCore::ZMutex& GetTargetNameLock() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<NorvoCore::ZMutex>(slot, MakeTargetNameLockHolder);
}

std::atomic<std::string (*)()> gDeviceIdSourceMaker{nullptr};

bool RefusedInCloud(const char* func) {
    if (!NorvoUpload::CloudMode.load()) return false;
    Log(func, LogError, "Cannot call in the cloud.\n");
    return true;
}

}  // namespace

void SetDeviceIdSourceMakerForTest(std::string (*maker)()) { gDeviceIdSourceMaker.store(maker); }

std::string MakeCredentialManagerTargetName(const char* prefix) {
    static const char kFunc[] = "MakeCredentialManagerTargetName";
    try {
        const std::string& titleId = NorvoLog::GetGlobalValues()->project;
        if (titleId.empty()) {
            Log(kFunc, LogError, "SetAppInformations() is not succeeded.\n");
            return std::string();
        }
        std::string key = titleId + ".";
        if (prefix) {
            key += prefix;
            key += ".";
        }
        key += std::to_string(GetAccountState().AccountDevMode);

        NorvoCore::ZMutex::ScopedLock guard(GetTargetNameLock());
        TargetNameMap& names = GetTargetNameMap();
        std::string& name = names[key];
        if (!name.empty()) return name;

        const std::string text = "DA-Login." + key;
        NorvoCore::System::WindowsBCryptHash hash(L"SHA256", false);
        if (hash.GetErrorKind() != NorvoCore::System::WindowsBCryptHash::ErrorNone) {
            Log(kFunc, LogError, "Cannot create WindowsBCryptHash.\n");
            return std::string();
        }
        if (!hash.Start(nullptr, 0)) {
            Log(kFunc, LogError, "WindowsBCryptHash::Start() failed.\n");
            return std::string();
        }
        if (!hash.AddData(text.data(), text.size())) {
            Log(kFunc, LogError, "WindowsBCryptHash::AddData() failed.\n");
            return std::string();
        }
        const std::vector<uint8_t> digest = hash.Finish();
        if (digest.empty()) {
            Log(kFunc, LogError, "WindowsBCryptHash::Finish() failed.\n");
            return std::string();
        }
        const std::string hex = ConvertToHexString(digest);
        if (hex.empty()) {
            Log(kFunc, LogError, "ConvertToHexString() failed.\n");
            return std::string();
        }
        name = "DRUXAccountLogin:" + hex;
        return name;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::string MakeLoginCredentialsTargetName() { return MakeCredentialManagerTargetName(nullptr); }

std::string MakeDeviceIDSourceTargetName() {
    const std::string prefix = NorvoConfig::Get(NorvoConfig::Id::device_id_source_prefix);
    return MakeCredentialManagerTargetName(prefix.c_str());
}

bool SaveLoginCredentialsImpl(const char* refreshToken, const char* tokenClientId) {
    static const char kFunc[] = "SaveLoginCredentialsImpl";
    if (RefusedInCloud(kFunc)) return false;
    std::vector<uint8_t> blob;
    ScopeExit wipe([&blob] { SecureClear(blob); });
    if (!MakeLoginCredentials(refreshToken, tokenClientId, blob)) {
        Log(kFunc, LogError, "MakeLoginCredentials() failed.\n");
        return false;
    }
    const std::string target = MakeLoginCredentialsTargetName();
    if (target.empty()) {
        Log(kFunc, LogError, "MakeLoginCredentialsTargetName() failed.\n");
        return false;
    }
    if (!SaveToCredentialManager(target, blob.data(), blob.size())) {
        Log(kFunc, LogError, "SaveToCredentialManager() failed.\n");
        return false;
    }
    return true;
}

bool DeleteSavedLoginCredentialsImpl() {
    static const char kFunc[] = "DeleteSavedLoginCredentialsImpl";
    if (RefusedInCloud(kFunc)) return false;
    const std::string target = MakeLoginCredentialsTargetName();
    if (target.empty()) {
        Log(kFunc, LogError, "MakeLoginCredentialsTargetName() failed.\n");
        return false;
    }
    if (!SaveToCredentialManager(target, nullptr, 0)) {
        Log(kFunc, LogError, "SaveToCredentialManager() failed.\n");
        return false;
    }
    return true;
}

bool LoadLoginCredentialsImpl(std::string& refreshToken, std::string& tokenClientId, bool* notSaved,
                              bool* foundBad) {
    static const char kFunc[] = "LoadLoginCredentialsImpl";
    SecureClear(refreshToken);
    SecureClear(tokenClientId);
    if (notSaved) *notSaved = false;
    if (foundBad) *foundBad = false;
    if (RefusedInCloud(kFunc)) return false;
    const std::string target = MakeLoginCredentialsTargetName();
    if (target.empty()) {
        Log(kFunc, LogError, "MakeLoginCredentialsTargetName() failed.\n");
        return false;
    }
    std::vector<uint8_t> blob;
    ScopeExit wipe([&blob] { SecureClear(blob); });
    bool notFound = false;
    bool noBlob = false;
    if (!LoadFromCredentialManager(target, blob, &notFound, &noBlob)) {
        if (notSaved) *notSaved = notFound;
        if (foundBad) *foundBad = noBlob;
        if (notFound) {
            Log(kFunc, LogInfo, "%s() failed. Login credentials are not saved.\n", "LoadFromCredentialManager");
        } else {
            Log(kFunc, LogError, "%s() failed.\n", "LoadFromCredentialManager");
        }
        return false;
    }
    if (blob.empty()) {
        if (foundBad) *foundBad = true;
        Log(kFunc, LogError, "Login credentials are empty.\n");
        return false;
    }
    if (!ParseLoginCredentials(blob, refreshToken, tokenClientId, foundBad)) {
        Log(kFunc, LogError, "ParseLoginCredentials() failed.\n");
        return false;
    }
    return true;
}

bool PerformLoginCredentialsAction(const std::function<bool()>& actionPreLock,
                                   const std::function<bool()>& actionInLock) {
    static const char kFunc[] = "PerformLoginCredentialsAction";
    try {
        DruxAccountData& data = GetAccountData();
        if (data.logoutThread) {
            Log(kFunc, LogError, "Logout sequence is in progress.\n");
            return false;
        }
        if (actionPreLock && !actionPreLock()) {
            Log(kFunc, LogError, "actionPreLock() failed.\n");
            return false;
        }
        bool ok = true;
        {
            std::unique_ptr<NorvoCore::ZMutex::ScopedLock> guard;
            if (data.lock) guard.reset(new NorvoCore::ZMutex::ScopedLock(data.lock.get()));
            if (data.loginThread) {
                // A login run is reading or replacing the credentials right now.
                const AccountState& state = GetAccountState();
                const int32_t login = state.LoginStatus.load();
                if (login == static_cast<int32_t>(LoginStatus::AuthWait) &&
                    state.AutoLoginStatus.load() == static_cast<int32_t>(AutoLoginStatus::Running)) {
                    Log(kFunc, LogError, "Auto login is in progress.\n");
                    return false;
                }
                if (login == static_cast<int32_t>(LoginStatus::DeviceRegistering)) {
                    Log(kFunc, LogError, "LoginStatus is DeviceRegistering.\n");
                    return false;
                }
                if (login == static_cast<int32_t>(LoginStatus::DeviceVerifyWait)) {
                    Log(kFunc, LogError, "LoginStatus is DeviceVerifyWait.\n");
                    return false;
                }
            }
            if (actionInLock) ok = actionInLock();
        }
        if (!ok) {
            Log(kFunc, LogError, "actionInLock() failed.\n");
            return false;
        }
        return true;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return false;
    }
}

void UpdateLoginCredentialsInLock(const char* refreshToken, const char* tokenClientId, bool keepSaved) {
    static const char kFunc[] = "UpdateLoginCredentialsInLock";
    DruxAccountData& data = GetAccountData();
    if (!keepSaved && !DeleteSavedLoginCredentialsImpl()) {
        Log(kFunc, LogWarning, "DeleteSavedLoginCredentialsImpl() failed.\n");
    }
    if (refreshToken && *refreshToken) {
        data.refreshToken.Set(refreshToken);
        if (tokenClientId && *tokenClientId) data.tokenClientId.Set(tokenClientId);
    } else {
        data.refreshToken.Clear();
        data.tokenClientId.Clear();
    }
}

bool LoadDeviceIDSource(std::string& source) {
    static const char kFunc[] = "LoadDeviceIDSource";
    try {
        source.clear();
        if (RefusedInCloud(kFunc)) return false;
        const std::string target = MakeDeviceIDSourceTargetName();
        if (target.empty()) {
            Log(kFunc, LogError, "MakeDeviceIDSourceTargetName() failed.\n");
            return false;
        }
        std::vector<uint8_t> blob;
        bool notFound = false, noBlob = false;
        if (LoadFromCredentialManager(target, blob, &notFound, &noBlob)) {
            source.assign(blob.begin(), blob.end());
            return true;
        }
        if (notFound) {
            Log(kFunc, LogDebug, "Device ID source is not saved.\n");
            return true;
        }
        // An entry without a blob holds no identity to lose: a new one may
        // take its place, as for a missing entry.
        if (noBlob) return true;
        Log(kFunc, LogWarning, "LoadFromCredentialManager() failed.\n");
        return false;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        source.clear();
        return false;
    }
}

bool SaveNewDeviceIDSource(std::string& source) {
    static const char kFunc[] = "SaveNewDeviceIDSource";
    try {
        source.clear();
        if (RefusedInCloud(kFunc)) return false;
        std::string (*maker)() = gDeviceIdSourceMaker.load();
        const std::string uuid = maker ? maker() : MakeUuidString();
        // An empty entry would read back as "nothing stored" and be replaced
        // on every run: the device would never keep one identity.
        if (uuid.empty()) {
            Log(kFunc, LogError, "MakeUuidString() failed.\n");
            return false;
        }
        const std::string target = MakeDeviceIDSourceTargetName();
        if (target.empty()) {
            Log(kFunc, LogError, "MakeDeviceIDSourceTargetName() failed.\n");
            return false;
        }
        if (!SaveToCredentialManager(target, reinterpret_cast<const uint8_t*>(uuid.data()), uuid.size())) {
            Log(kFunc, LogError, "SaveToCredentialManager() failed.\n");
            return false;
        }
        source = uuid;
        return true;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        source.clear();
        return false;
    }
}

std::string GetDeviceIDSource() {
    static const char kFunc[] = "GetDeviceIDSource";
    if (RefusedInCloud(kFunc)) return std::string();
    std::string source;
    if (!LoadDeviceIDSource(source)) {
        // The entry may still hold this device's identity; a new one would
        // replace it for good after what may be a passing read error.
        Log(kFunc, LogWarning, "LoadDeviceIDSource() failed.\n");
        return std::string();
    }
    if (source.empty() && !SaveNewDeviceIDSource(source)) {
        Log(kFunc, LogError, "SaveNewDeviceIDSource() failed.\n");
        return std::string();
    }
    return source;
}

std::string GetDeviceName() {
    static const char kFunc[] = "GetDeviceName";
    try {
        if (RefusedInCloud(kFunc)) return std::string();
        return "Windows";
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return std::string();
    }
}

std::string GetDeviceOSName(const NorvoUpload::AbortCheck& isStopped) {
    static const char kFunc[] = "GetDeviceOSName";
    try {
        if (RefusedInCloud(kFunc)) return std::string();
        std::string caption;
        if (!NorvoUpload::SetupWindowsSystemAttributes(isStopped, &caption, true)) {
            Log(kFunc, LogDebug, "SetupWindowsSystemAttributes() is cancelled.\n");
            return std::string();
        }
        if (caption.empty()) {
            Log(kFunc, LogError, "SetupWindowsSystemAttributes() failed.\n");
            return std::string();
        }
        return caption;
    } catch (...) {
        Log(kFunc, LogError, "Exception occurred.\n");
        return std::string();
    }
}

}  // namespace NorvoAccount

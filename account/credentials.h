#pragma once
// The account client's entries in the Windows Credential Manager: the saved
// login credentials and the device-ID source, one pair per title id and
// account dev mode; the in-memory login credentials; the device description
// that the login thread registers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "upload/machine_data.h"

namespace NorvoAccount {

// "DRUXAccountLogin:" and the SHA-256 (hex) of the title id, the prefix when
// given and the account dev mode; empty on failure. Names are cached per key.
std::string MakeCredentialManagerTargetName(const char* prefix);
std::string MakeLoginCredentialsTargetName();
std::string MakeDeviceIDSourceTargetName();

// Writes a generic credential persisted for the local machine; null data
// deletes it instead, and deleting a missing entry succeeds.
bool SaveToCredentialManager(const std::string& targetName, const uint8_t* data, size_t size);
// notFound: the entry does not exist. noBlob: it exists but holds no blob.
// Both may be null.
bool LoadFromCredentialManager(const std::string& targetName, std::vector<uint8_t>& blob, bool* notFound,
                               bool* noBlob = nullptr);

bool SaveLoginCredentialsImpl(const char* refreshToken, const char* tokenClientId);
bool DeleteSavedLoginCredentialsImpl();
// notSaved (may be null): the entry does not exist. foundBad (may be null):
// an entry was read and is unusable (empty or refused by the parser).
bool LoadLoginCredentialsImpl(std::string& refreshToken, std::string& tokenClientId, bool* notSaved,
                              bool* foundBad = nullptr);

// Runs a credential action of the host unless it could collide with a login
// or logout sequence: actionPreLock outside every lock, actionInLock under
// the account lock when the client is initialized. Either may be empty.
bool PerformLoginCredentialsAction(const std::function<bool()>& actionPreLock,
                                   const std::function<bool()>& actionInLock);

// The one way the cached refresh token and token client ID are replaced or
// cleared; the caller holds the account lock. Unless keepSaved, the saved
// entry is deleted first. A null or empty client ID keeps the cached one.
void UpdateLoginCredentialsInLock(const char* refreshToken, const char* tokenClientId, bool keepSaved);

// out is empty (with true) when nothing usable is stored.
bool LoadDeviceIDSource(std::string& source);
bool SaveNewDeviceIDSource(std::string& source);
// The stored source, or a new one stored first when none is; empty on failure.
std::string GetDeviceIDSource();
std::string GetDeviceName();
// The operating system's caption; empty on failure or when isStopped reports a stop.
std::string GetDeviceOSName(const NorvoUpload::AbortCheck& isStopped);

// Replaces the maker of new device-ID sources (MakeUuidString); null restores it.
void SetDeviceIdSourceMakerForTest(std::string (*maker)());

}  // namespace NorvoAccount

// The account client's entries in Wine's Credential Manager: target names,
// save, load and delete of the login credentials, a tampered entry, the
// device-ID source, cloud mode, the in-memory credentials and the guard
// against a running login or logout. Every test works under a title id of
// its own, as saved entries outlive the test process.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/account_data.h"
#include "account/credential_blob.h"
#include "account/credentials.h"
#include "core/codec/encoders.h"
#include "core/config.h"
#include "core/global_values.h"
#include "core/platform/bcrypt_hash.h"
#include "core/platform/win_helpers.h"
#include "core/zthread.h"
#include "tests/unit/log_capture.h"
#include "upload/upload_state.h"

using namespace NorvoAccount;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Sha256Hex(const std::string& text) {
    NorvoCore::System::WindowsBCryptHash hash(L"SHA256", false);
    EXPECT_TRUE(hash.Start(nullptr, 0));
    EXPECT_TRUE(hash.AddData(text.data(), text.size()));
    return ConvertToHexString(hash.Finish());
}

// What the system holds under a name, read past the library.
struct StoredEntry {
    bool found = false;
    DWORD type = 0, persist = 0, attributes = 0;
    bool userName = false, comment = false;
    Bytes blob;
};
StoredEntry ReadEntry(const std::string& target) {
    StoredEntry e;
    PCREDENTIALA c = nullptr;
    if (!CredReadA(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) return e;
    e.found = true;
    e.type = c->Type;
    e.persist = c->Persist;
    e.attributes = c->AttributeCount;
    e.userName = c->UserName != nullptr;
    e.comment = c->Comment != nullptr;
    if (c->CredentialBlob) e.blob.assign(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize);
    CredFree(c);
    return e;
}
bool WriteEntry(const std::string& target, const Bytes& blob) {
    CREDENTIALA c = {};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<LPSTR>(target.c_str());
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = blob.empty() ? nullptr : const_cast<LPBYTE>(blob.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteA(&c, 0) != FALSE;
}

// Wine keeps each generic credential as a registry key of the user; a value
// of the wrong type there makes every read fail with ERROR_REGISTRY_CORRUPT
// instead of "not found", as an unreadable store would.
std::string WineEntryKey(const std::string& target) { return "Software\\Wine\\Credential Manager\\Generic: " + target; }
bool SetWineEntryType(const std::string& target, bool corrupt) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, WineEntryKey(target).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const DWORD generic = CRED_TYPE_GENERIC;
    const LONG r = corrupt ? RegSetValueExA(key, "Type", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2)
                           : RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&generic), 4);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

std::string EmptyUuid() { return std::string(); }

class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        savedTitle = NorvoLog::GetGlobalValues()->project;
        savedMode = GetAccountState().AccountDevMode;
        NorvoLog::GetGlobalValues()->project = "CredTest-" + MakeUuidString();
        GetAccountState().AccountDevMode = 0;
    }
    void TearDown() override {
        NorvoUpload::CloudMode = false;
        SetDeviceIdSourceMakerForTest(nullptr);
        for (int mode = 0; mode <= 2; ++mode) {
            GetAccountState().AccountDevMode = mode;
            CredDeleteA(MakeLoginCredentialsTargetName().c_str(), CRED_TYPE_GENERIC, 0);
            CredDeleteA(MakeDeviceIDSourceTargetName().c_str(), CRED_TYPE_GENERIC, 0);
        }
        DruxAccountData& data = GetAccountData();
        data.loginThread.reset();
        data.logoutThread.reset();
        data.lock.reset();
        data.refreshToken.Clear();
        data.tokenClientId.Clear();
        GetAccountState().LoginStatus = 0;
        GetAccountState().AutoLoginStatus = 0;
        GetAccountState().AccountDevMode = savedMode;
        NorvoLog::GetGlobalValues()->project = savedTitle;
    }
    static std::string Title() { return NorvoLog::GetGlobalValues()->project; }
    std::string savedTitle;
    int32_t savedMode = 0;
};

}  // namespace

TEST_F(Credentials, TargetNamesAreTheDigestOfTitleIdPrefixAndDevMode) {
    NorvoLog::GetGlobalValues()->project = "TitleX";
    EXPECT_EQ(MakeLoginCredentialsTargetName(),
              "DRUXAccountLogin:b6844e05d61050ef1f3c6560fe2b5e7de31cf0c96295d19cb9965290e2033c69");
    GetAccountState().AccountDevMode = 2;
    EXPECT_EQ(MakeLoginCredentialsTargetName(),
              "DRUXAccountLogin:df9dd707c2d3e10168e3147f987351697059a5339f0d6ae98a8659716034309a");
    const std::string prefix = NorvoConfig::Get(NorvoConfig::Id::device_id_source_prefix);
    EXPECT_EQ(MakeDeviceIDSourceTargetName(), "DRUXAccountLogin:" + Sha256Hex("DA-Login.TitleX." + prefix + ".2"));
    EXPECT_EQ(MakeCredentialManagerTargetName("p"), "DRUXAccountLogin:" + Sha256Hex("DA-Login.TitleX.p.2"));

    NorvoLog::GetGlobalValues()->project.clear();
    LogCapture log;
    EXPECT_EQ(MakeLoginCredentialsTargetName(), "");
    EXPECT_EQ(log.Taken(),
              std::vector<std::string>{"ERROR: MakeCredentialManagerTargetName: SetAppInformations() is not succeeded.\n"});
}

TEST_F(Credentials, SaveLoadAndDeleteThroughTheCredentialManager) {
    LogCapture log;
    ASSERT_TRUE(SaveLoginCredentialsImpl("refresh-token-1", "client-1"));
    const StoredEntry entry = ReadEntry(MakeLoginCredentialsTargetName());
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(entry.persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_FALSE(entry.userName);
    EXPECT_FALSE(entry.comment);
    EXPECT_EQ(entry.attributes, 0u);
    EXPECT_EQ(entry.blob.size(), 15u + 8u + 68u);

    // A second save replaces the first.
    ASSERT_TRUE(SaveLoginCredentialsImpl("refresh-token-2", "client-2"));
    std::string token = "stale", clientId = "stale";
    bool notSaved = true;
    ASSERT_TRUE(LoadLoginCredentialsImpl(token, clientId, &notSaved));
    EXPECT_EQ(token, "refresh-token-2");
    EXPECT_EQ(clientId, "client-2");
    EXPECT_FALSE(notSaved);
    EXPECT_TRUE(log.Taken().empty()) << log.All();
    // Neither secret reaches the log, even at the debug level.
    EXPECT_FALSE(log.Has("refresh-token"));

    ASSERT_TRUE(DeleteSavedLoginCredentialsImpl());
    EXPECT_FALSE(ReadEntry(MakeLoginCredentialsTargetName()).found);
    EXPECT_FALSE(LoadLoginCredentialsImpl(token, clientId, &notSaved));
    EXPECT_TRUE(notSaved);
    EXPECT_EQ(token, "");
    EXPECT_EQ(clientId, "");
    EXPECT_TRUE(log.HasLine("LoadLoginCredentialsImpl: LoadFromCredentialManager() failed. Login credentials are not saved.\n"));

    // Deleting what is not there succeeds.
    log.Clear();
    EXPECT_TRUE(DeleteSavedLoginCredentialsImpl());
    EXPECT_EQ(log.Taken(), std::vector<std::string>{"SaveToCredentialManager: CredDeleteA() failed. Target is not found.\n"});
}

TEST_F(Credentials, LoadWhenNothingIsSaved) {
    LogCapture log;
    std::string token = "stale", clientId = "stale";
    bool notSaved = false;
    EXPECT_FALSE(LoadLoginCredentialsImpl(token, clientId, &notSaved));
    EXPECT_TRUE(notSaved);
    EXPECT_EQ(token, "");
    EXPECT_EQ(clientId, "");
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{
                               "LoadFromCredentialManager: CredReadA() failed. Target is not found.\n",
                               "LoadLoginCredentialsImpl: LoadFromCredentialManager() failed. Login credentials are not saved.\n"}));
    // The out flag may be left out.
    EXPECT_FALSE(LoadLoginCredentialsImpl(token, clientId, nullptr));
}

TEST_F(Credentials, TamperedOrForeignEntriesAreRefused) {
    ASSERT_TRUE(SaveLoginCredentialsImpl("refresh-token", "client"));
    const std::string target = MakeLoginCredentialsTargetName();
    const Bytes good = ReadEntry(target).blob;
    ASSERT_FALSE(good.empty());
    Bytes foreign;
    {
        // The same texts saved by another title.
        const std::string title = Title();
        NorvoLog::GetGlobalValues()->project = title + "-other";
        ASSERT_TRUE(MakeLoginCredentials("refresh-token", "client", foreign));
        NorvoLog::GetGlobalValues()->project = title;
    }
    Bytes flipped = good;
    flipped[5] ^= 0x01;
    struct Case {
        const char* name;
        Bytes blob;
        const char* reason;
    } cases[] = {
        {"byte flipped", flipped, "ERROR: ParseLoginCredentials: Signature is unmatched.\n"},
        {"cut short", Bytes(good.begin(), good.begin() + 60), "ERROR: ParseLoginCredentials: Invalid data found. (Size)\n"},
        {"another title's", foreign, "ERROR: ParseLoginCredentials: Signature is unmatched.\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteEntry(target, c.blob)) << c.name;
        LogCapture log;
        std::string token = "stale", clientId = "stale";
        bool notSaved = true;
        EXPECT_FALSE(LoadLoginCredentialsImpl(token, clientId, &notSaved)) << c.name;
        EXPECT_FALSE(notSaved) << c.name;
        EXPECT_EQ(token, "") << c.name;
        EXPECT_EQ(clientId, "") << c.name;
        EXPECT_EQ(log.Taken(), (std::vector<std::string>{
                                   c.reason, "ERROR: LoadLoginCredentialsImpl: ParseLoginCredentials() failed.\n"}))
            << c.name;
    }
    // An entry with no blob at all.
    ASSERT_TRUE(WriteEntry(target, Bytes{}));
    LogCapture log;
    std::string token, clientId;
    EXPECT_FALSE(LoadLoginCredentialsImpl(token, clientId, nullptr));
    EXPECT_TRUE(log.HasLine("ERROR: LoadFromCredentialManager: CredReadA() returns invalid value.\n"));
    EXPECT_TRUE(log.HasLine("ERROR: LoadLoginCredentialsImpl: LoadFromCredentialManager() failed.\n"));
}

TEST_F(Credentials, EachDevModeHasItsOwnEntries) {
    std::string names[3], sources[3];
    for (int mode = 0; mode <= 2; ++mode) {
        GetAccountState().AccountDevMode = mode;
        names[mode] = MakeLoginCredentialsTargetName();
        ASSERT_TRUE(SaveLoginCredentialsImpl(("token-of-mode-" + std::to_string(mode)).c_str(), "client"));
        sources[mode] = GetDeviceIDSource();
        ASSERT_EQ(sources[mode].size(), 36u);
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[0], names[2]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_NE(sources[0], sources[2]);
    for (int mode = 0; mode <= 2; ++mode) {
        GetAccountState().AccountDevMode = mode;
        std::string token, clientId;
        ASSERT_TRUE(LoadLoginCredentialsImpl(token, clientId, nullptr));
        EXPECT_EQ(token, "token-of-mode-" + std::to_string(mode));
        EXPECT_EQ(GetDeviceIDSource(), sources[mode]);
    }
    // Deleting in one mode leaves the others.
    GetAccountState().AccountDevMode = 1;
    ASSERT_TRUE(DeleteSavedLoginCredentialsImpl());
    GetAccountState().AccountDevMode = 2;
    std::string token, clientId;
    EXPECT_TRUE(LoadLoginCredentialsImpl(token, clientId, nullptr));
}

TEST_F(Credentials, SaveRefusesTextsThatCouldNeverLoad) {
    LogCapture log;
    EXPECT_FALSE(SaveLoginCredentialsImpl("token\n", "client"));
    EXPECT_FALSE(SaveLoginCredentialsImpl("token", nullptr));
    EXPECT_EQ(log.Count("ERROR: SaveLoginCredentialsImpl: MakeLoginCredentials() failed.\n"), 2u);
    EXPECT_FALSE(ReadEntry(MakeLoginCredentialsTargetName()).found);
}

TEST_F(Credentials, DeviceIdSourceIsMadeOnceAndKept) {
    const std::string target = MakeDeviceIDSourceTargetName();
    LogCapture log;
    const std::string first = GetDeviceIDSource();
    ASSERT_EQ(first.size(), 36u);
    EXPECT_TRUE(log.HasLine("LoadDeviceIDSource: Device ID source is not saved.\n"));
    // Stored as the bare 36 characters, no terminator.
    EXPECT_EQ(ReadEntry(target).blob, Bytes(first.begin(), first.end()));
    EXPECT_EQ(GetDeviceIDSource(), first);

    // Whatever the entry holds comes back unchecked.
    ASSERT_TRUE(WriteEntry(target, Bytes{'s', 0x01, 'x'}));
    EXPECT_EQ(GetDeviceIDSource(), std::string("s\x01x"));

    // An entry without a blob holds nothing to keep: a new source replaces it.
    ASSERT_TRUE(WriteEntry(target, Bytes{}));
    const std::string replaced = GetDeviceIDSource();
    EXPECT_EQ(replaced.size(), 36u);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(ReadEntry(target).blob, Bytes(replaced.begin(), replaced.end()));
}

TEST_F(Credentials, AReadErrorKeepsTheStoredDeviceIdSource) {
    const std::string target = MakeDeviceIDSourceTargetName();
    const std::string source = GetDeviceIDSource();
    ASSERT_EQ(source.size(), 36u);
    if (!SetWineEntryType(target, true)) GTEST_SKIP() << "not Wine's credential store";
    LogCapture log;
    EXPECT_EQ(GetDeviceIDSource(), "");
    EXPECT_TRUE(log.HasLine("ERROR: LoadFromCredentialManager: CredReadA() failed. (code: 0x000003F7)\n")) << log.All();
    EXPECT_TRUE(log.HasLine("WARNING: LoadDeviceIDSource: LoadFromCredentialManager() failed.\n"));
    EXPECT_TRUE(log.HasLine("WARNING: GetDeviceIDSource: LoadDeviceIDSource() failed.\n"));
    EXPECT_FALSE(log.Has("SaveNewDeviceIDSource"));
    // Once the store reads again, the device still has its identity.
    ASSERT_TRUE(SetWineEntryType(target, false));
    EXPECT_EQ(GetDeviceIDSource(), source);
}

TEST_F(Credentials, AnEmptyNewDeviceIdSourceIsNeverStored) {
    SetDeviceIdSourceMakerForTest(&EmptyUuid);
    LogCapture log;
    std::string source = "stale";
    EXPECT_FALSE(SaveNewDeviceIDSource(source));
    EXPECT_EQ(source, "");
    EXPECT_TRUE(log.HasLine("ERROR: SaveNewDeviceIDSource: MakeUuidString() failed.\n"));
    EXPECT_EQ(GetDeviceIDSource(), "");
    EXPECT_TRUE(log.HasLine("ERROR: GetDeviceIDSource: SaveNewDeviceIDSource() failed.\n"));
    EXPECT_FALSE(ReadEntry(MakeDeviceIDSourceTargetName()).found);
}

TEST_F(Credentials, CloudModeNeverTouchesTheCredentialManager) {
    ASSERT_TRUE(SaveLoginCredentialsImpl("token", "client"));
    NorvoUpload::CloudMode = true;
    LogCapture log;
    std::string text = "stale", other = "stale";
    Bytes blob;
    const Bytes data{1, 2, 3};
    EXPECT_FALSE(SaveLoginCredentialsImpl("token2", "client2"));
    EXPECT_FALSE(DeleteSavedLoginCredentialsImpl());
    EXPECT_FALSE(LoadLoginCredentialsImpl(text, other, nullptr));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(SaveToCredentialManager(MakeLoginCredentialsTargetName(), data.data(), data.size()));
    EXPECT_FALSE(LoadFromCredentialManager(MakeLoginCredentialsTargetName(), blob, nullptr));
    EXPECT_FALSE(LoadDeviceIDSource(text));
    EXPECT_FALSE(SaveNewDeviceIDSource(text));
    EXPECT_EQ(GetDeviceIDSource(), "");
    EXPECT_EQ(GetDeviceName(), "");
    EXPECT_EQ(GetDeviceOSName([] { return false; }), "");
    for (const char* func : {"SaveLoginCredentialsImpl", "DeleteSavedLoginCredentialsImpl", "LoadLoginCredentialsImpl",
                             "SaveToCredentialManager", "LoadFromCredentialManager", "LoadDeviceIDSource",
                             "SaveNewDeviceIDSource", "GetDeviceIDSource", "GetDeviceName", "GetDeviceOSName"}) {
        EXPECT_TRUE(log.HasLine(std::string("ERROR: ") + func + ": Cannot call in the cloud.\n")) << func;
    }
    NorvoUpload::CloudMode = false;
    EXPECT_EQ(ReadEntry(MakeDeviceIDSourceTargetName()).found, false);
    std::string token, clientId;
    ASSERT_TRUE(LoadLoginCredentialsImpl(token, clientId, nullptr));
    EXPECT_EQ(token, "token");
}

TEST_F(Credentials, DeviceNameAndOsName) {
    EXPECT_EQ(GetDeviceName(), "Windows");
    EXPECT_FALSE(GetDeviceOSName([] { return false; }).empty());
    LogCapture log;
    EXPECT_EQ(GetDeviceOSName([] { return true; }), "");
    EXPECT_TRUE(log.HasLine("GetDeviceOSName: SetupWindowsSystemAttributes() is cancelled.\n"));
}

TEST_F(Credentials, UpdateReplacesOrClearsTheCachedCredentials) {
    DruxAccountData& data = GetAccountData();
    UpdateLoginCredentialsInLock("token-1", "client-1", true);
    EXPECT_STREQ(GetCacheInLock(data.refreshToken), "token-1");
    EXPECT_STREQ(GetCacheInLock(data.tokenClientId), "client-1");
    // A new token without a client ID keeps the client ID it was issued to.
    UpdateLoginCredentialsInLock("token-2", "", true);
    UpdateLoginCredentialsInLock("token-3", nullptr, true);
    EXPECT_STREQ(GetCacheInLock(data.refreshToken), "token-3");
    EXPECT_STREQ(GetCacheInLock(data.tokenClientId), "client-1");
    // No token clears both, whatever the client ID, down to the host buffers.
    for (const char* token : {static_cast<const char*>(nullptr), ""}) {
        UpdateLoginCredentialsInLock("token-4", "client-4", true);
        ASSERT_NE(GetCacheInLock(data.refreshToken), nullptr);
        ASSERT_NE(GetCacheInLock(data.tokenClientId), nullptr);
        UpdateLoginCredentialsInLock(token, "client-5", true);
        EXPECT_EQ(GetCacheInLock(data.refreshToken), nullptr);
        EXPECT_EQ(GetCacheInLock(data.tokenClientId), nullptr);
        EXPECT_EQ(std::string(data.refreshToken.buffer, sizeof data.refreshToken.buffer), std::string(1536, '\0'));
        EXPECT_EQ(std::string(data.tokenClientId.buffer, sizeof data.tokenClientId.buffer), std::string(256, '\0'));
    }
}

TEST_F(Credentials, UpdateDeletesTheSavedEntryUnlessKept) {
    DruxAccountData& data = GetAccountData();
    const std::string target = MakeLoginCredentialsTargetName();
    ASSERT_TRUE(SaveLoginCredentialsImpl("saved-token", "client"));
    UpdateLoginCredentialsInLock(nullptr, nullptr, true);
    EXPECT_TRUE(ReadEntry(target).found);
    UpdateLoginCredentialsInLock("new-token", "client", false);
    EXPECT_FALSE(ReadEntry(target).found);
    EXPECT_STREQ(GetCacheInLock(data.refreshToken), "new-token");

    // In the cloud the delete is refused, and the caches change all the same.
    NorvoUpload::CloudMode = true;
    LogCapture log;
    UpdateLoginCredentialsInLock("cloud-token", nullptr, false);
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{
                               "ERROR: DeleteSavedLoginCredentialsImpl: Cannot call in the cloud.\n",
                               "WARNING: UpdateLoginCredentialsInLock: DeleteSavedLoginCredentialsImpl() failed.\n"}));
    EXPECT_STREQ(GetCacheInLock(data.refreshToken), "cloud-token");
    EXPECT_STREQ(GetCacheInLock(data.tokenClientId), "client");
}

TEST_F(Credentials, ActionsWaitForNoLoginOrLogoutStep) {
    DruxAccountData& data = GetAccountData();
    AccountState& state = GetAccountState();
    data.lock.reset(new NorvoCore::ZMutex());
    int preRuns = 0, inRuns = 0;
    auto pre = [&] { ++preRuns; return true; };
    auto in = [&] { ++inRuns; return true; };

    data.logoutThread.reset(new NorvoCore::ZThread("logout"));
    {
        LogCapture log;
        EXPECT_FALSE(PerformLoginCredentialsAction(pre, in));
        EXPECT_TRUE(log.HasLine("ERROR: PerformLoginCredentialsAction: Logout sequence is in progress.\n"));
        EXPECT_EQ(preRuns + inRuns, 0);
    }
    data.logoutThread.reset();

    data.loginThread.reset(new NorvoCore::ZThread("login"));
    struct Case {
        LoginStatus login;
        AutoLoginStatus autoLogin;
        const char* refusal;  // null: the action runs
    } cases[] = {
        {LoginStatus::AuthWait, AutoLoginStatus::Running, "Auto login is in progress."},
        {LoginStatus::DeviceRegistering, AutoLoginStatus::None, "LoginStatus is DeviceRegistering."},
        {LoginStatus::DeviceVerifyWait, AutoLoginStatus::Running, "LoginStatus is DeviceVerifyWait."},
        {LoginStatus::AuthWait, AutoLoginStatus::None, nullptr},
        {LoginStatus::Preparing, AutoLoginStatus::Running, nullptr},
        {LoginStatus::AppWait, AutoLoginStatus::None, nullptr},
    };
    for (const Case& c : cases) {
        state.LoginStatus = static_cast<int32_t>(c.login);
        state.AutoLoginStatus = static_cast<int32_t>(c.autoLogin);
        preRuns = inRuns = 0;
        LogCapture log;
        EXPECT_EQ(PerformLoginCredentialsAction(pre, in), c.refusal == nullptr) << static_cast<int>(c.login);
        EXPECT_EQ(preRuns, 1);
        EXPECT_EQ(inRuns, c.refusal ? 0 : 1);
        if (c.refusal) {
            EXPECT_EQ(log.Taken(), std::vector<std::string>{std::string("ERROR: PerformLoginCredentialsAction: ") +
                                                            c.refusal + "\n"});
        }
    }
    data.loginThread.reset();
    state.LoginStatus = 0;
    state.AutoLoginStatus = 0;

    // The in-lock action holds the account lock: another thread cannot take it meanwhile.
    std::atomic<bool> otherGotLock{false};
    bool heldDuringAction = false;
    std::thread other;
    EXPECT_TRUE(PerformLoginCredentialsAction(nullptr, [&] {
        other = std::thread([&] {
            NorvoCore::ZMutex::ScopedLock guard(data.lock.get());
            otherGotLock = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        heldDuringAction = !otherGotLock;
        return true;
    }));
    other.join();
    EXPECT_TRUE(heldDuringAction);

    LogCapture log;
    EXPECT_TRUE(PerformLoginCredentialsAction(nullptr, nullptr));
    EXPECT_FALSE(PerformLoginCredentialsAction([] { return false; }, in));
    EXPECT_FALSE(PerformLoginCredentialsAction(nullptr, [] { return false; }));
    EXPECT_FALSE(PerformLoginCredentialsAction(nullptr, []() -> bool { throw std::runtime_error("x"); }));
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{"ERROR: PerformLoginCredentialsAction: actionPreLock() failed.\n",
                                                     "ERROR: PerformLoginCredentialsAction: actionInLock() failed.\n",
                                                     "ERROR: PerformLoginCredentialsAction: Exception occurred.\n"}));
    // The lock was let go on the exception's way out.
    NorvoCore::ZMutex::ScopedLock guard(data.lock.get());

    // Not initialized: the action runs without a lock.
    data.lock.reset();
    inRuns = 0;
    EXPECT_TRUE(PerformLoginCredentialsAction(nullptr, in));
    EXPECT_EQ(inRuns, 1);
}

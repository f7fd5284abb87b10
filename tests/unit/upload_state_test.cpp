// Upload settings with their refusal stages, and the combined flag readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_data.h"
#include "tests/unit/log_capture.h"
#include "include/norvo_upload.h"
#include "upload/upload_state.h"

using namespace NorvoUpload;

namespace {
class UploadSettings : public ::testing::Test {
protected:
    void TearDown() override {
        LoggingStarted = false;
        UploadInitialized = false;
        LoggingAvailable = false;
        RecoveryWaitMode = false;
        HeartbeatDelay = 600;
        SendQueueDelay = 100;
        RecoveryWaitModeSpanNg = 600;
        RecoveryWaitModeSpanNetwork = 60;
        ManualHeartbeatMode = false;
        CloudMode = false;
        AccessEndpointDevMode = 0;
        InGameEngineEditor = false;
        UserAge = 0;
        NorvoAccount::AccountState& a = NorvoAccount::GetAccountState();
        a.AuthSeqState = 0;
        a.AuthPrepared = false;
        a.LoginPrepared = false;
        a.LoginStatus = 0;
        NorvoAccount::GetAccountData().linkThread.reset();
    }
    LogCapture log;
};
}  // namespace

TEST_F(UploadSettings, DefaultsAndNegativeValues) {
    EXPECT_EQ(HeartbeatDelay.load(), 600u);
    EXPECT_EQ(SendQueueDelay.load(), 100u);
    EXPECT_EQ(RecoveryWaitModeSpanNg.load(), 600u);
    EXPECT_EQ(RecoveryWaitModeSpanNetwork.load(), 60u);
    EXPECT_TRUE(AppActive.load());
    EXPECT_TRUE(AppInFocus.load());
    const SendQueueThreadParams fresh;
    EXPECT_EQ(fresh.heartbeatDelaySec, 600u);
    EXPECT_EQ(fresh.sendQueueDelayMs, 100u);

    SetHeartbeatDelay(-5);
    EXPECT_EQ(HeartbeatDelay.load(), 0u);
    SetRecoveryWaitModeSpan(-1, 30);
    EXPECT_EQ(RecoveryWaitModeSpanNg.load(), 0u);
    EXPECT_EQ(RecoveryWaitModeSpanNetwork.load(), 30u);
    SetSendQueueDelay(2147483647);
    EXPECT_EQ(SendQueueDelay.load(), 2147483647u);
    EXPECT_TRUE(log.Taken().empty());
}

TEST_F(UploadSettings, TimingSettingsAreRefusedOnlyWhileLoggingIsStarted) {
    LoggingStarted = true;
    SetHeartbeatDelay(5);
    SetSendQueueDelay(5);
    SetRecoveryWaitModeSpan(5, 5);
    SetManualHeartbeatMode();
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{
                               "ERROR: SetHeartbeatDelay: Cannot call after StartLogging().\n",
                               "ERROR: SetSendQueueDelay: Cannot call after StartLogging().\n",
                               "ERROR: SetRecoveryWaitModeSpan: Cannot call after StartLogging().\n",
                               "ERROR: SetManualHeartbeatMode: Cannot call after StartLogging().\n",
                           }));
    EXPECT_EQ(SendQueueDelay.load(), 100u);
    EXPECT_FALSE(ManualHeartbeatMode.load());
    // Initialization alone does not refuse them.
    LoggingStarted = false;
    UploadInitialized = true;
    SetSendQueueDelay(5);
    SetManualHeartbeatMode();
    EXPECT_EQ(SendQueueDelay.load(), 5u);
    EXPECT_TRUE(ManualHeartbeatMode.load());
}

TEST_F(UploadSettings, ModesAreRefusedOnceInitialized) {
    SetAccessEndpointDevMode(3);
    EXPECT_TRUE(log.Has("ERROR: SetAccessEndpointDevMode: Argument is out of range.\n"));
    SetAccessEndpointDevMode(2);
    EXPECT_EQ(AccessEndpointDevMode.load(), 2u);
    UploadInitialized = true;
    log.Clear();
    SetCloudMode(true);
    SetAccessEndpointDevMode(1);
    SetInGameEngineEditor(true);
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{
                               "ERROR: SetCloudMode: Cannot call after Initialize().\n",
                               "ERROR: SetAccessEndpointDevMode: Cannot call after Initialize().\n",
                               "ERROR: SetInGameEngineEditor: Cannot call after Initialize().\n",
                           }));
    EXPECT_FALSE(CloudMode.load());
    EXPECT_EQ(AccessEndpointDevMode.load(), 2u);
    EXPECT_FALSE(InGameEngineEditor.load());
}

TEST_F(UploadSettings, UserAgeChecksInOrder) {
    NorvoAccount::AccountState& a = NorvoAccount::GetAccountState();
    struct Case {
        int32_t authSeq;
        bool authPrepared, linkRunning, loginPrepared;
        int32_t loginStatus;
        uint32_t age;
        const char* refusal;  // null: stored
    } cases[] = {
        {1, true, true, true, 2, 3, "Cannot call during the server authentication sequence.\n"},
        {0, true, true, true, 2, 1, "Cannot call while preparing to check the auth status of DRUX Account.\n"},
        {0, false, true, true, 2, 1, "Cannot call while checking the auth status of DRUX Account.\n"},
        {0, false, false, true, 2, 1, "Cannot call while preparing to perform DRUX Account login sequence.\n"},
        {0, false, false, false, 6, 1, "Cannot call while DRUX Account login sequence is in progress.\n"},
        {0, false, false, false, 7, 3, "Argument is invalid value.\n"},
        {0, false, false, false, 7, 2, nullptr},
    };
    for (const Case& c : cases) {
        log.Clear();
        UserAge = 0;
        a.AuthSeqState = c.authSeq;
        a.AuthPrepared = c.authPrepared;
        a.LoginPrepared = c.loginPrepared;
        a.LoginStatus = c.loginStatus;
        NorvoAccount::GetAccountData().linkThread.reset(c.linkRunning ? new NorvoCore::ZThread("DALinkThread")
                                                                      : nullptr);
        SetUserAge(c.age);
        if (c.refusal) {
            EXPECT_EQ(log.Taken(), (std::vector<std::string>{std::string("ERROR: SetUserAge: ") + c.refusal}));
            EXPECT_EQ(UserAge.load(), 0u);
        } else {
            EXPECT_TRUE(log.Taken().empty());
            EXPECT_EQ(UserAge.load(), c.age);
        }
    }
    // Not refused after initialization or the start of logging.
    TearDown();
    UploadInitialized = true;
    LoggingStarted = true;
    SetUserAge(1);
    EXPECT_EQ(UserAge.load(), 1u);
}

TEST_F(UploadSettings, RunningAndRecoveryAreNeverBothReported) {
    for (bool available : {false, true}) {
        for (bool recovery : {false, true}) {
            LoggingAvailable = available;
            RecoveryWaitMode = recovery;
            EXPECT_EQ(IsRunningUploading(), available && !recovery);
            EXPECT_EQ(IsInRecoveryWaitMode(), available && recovery);
            EXPECT_FALSE(IsRunningUploading() && IsInRecoveryWaitMode());
        }
    }
}

TEST_F(UploadSettings, BooleanArgumentsTakeAnyNonZeroByteAsTrue) {
    struct Case {
        const char* name;
        void (*set)(NorvoBool);
        std::atomic<bool>* flag;
    } cases[] = {
        {"SetActive", Norvo_SetActive, &AppActive},
        {"SetSuspended", Norvo_SetSuspended, &AppSuspended},
        {"SetInFocus", Norvo_SetInFocus, &AppInFocus},
        {"SetHaltSending", Norvo_SetHaltSending, &HaltSending},
        {"SetCloudMode", Norvo_SetCloudMode, &CloudMode},
        {"SetInGameEngineEditor", Norvo_SetInGameEngineEditor, &InGameEngineEditor},
    };
    for (const Case& c : cases) {
        const bool saved = c.flag->load();
        for (NorvoBool byte : {NorvoBool(1), NorvoBool(2), NorvoBool(0x80), NorvoBool(0xFF)}) {
            c.set(0);
            EXPECT_FALSE(c.flag->load()) << c.name;
            c.set(byte);
            EXPECT_TRUE(c.flag->load()) << c.name << " " << int(byte);
        }
        c.flag->store(saved);
    }
}

// Every export of the upload family fed null, empty, negative and huge
// arguments, before initialization and while logging runs: no crash, the
// refusal text, and nothing already collected lost.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_upload.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {
struct Case {
    const char* what;
    std::function<void()> call;
    const char* logged;  // a line the call must log; "" when it only must not crash
};

class ExportAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        host.InstallThreadFunctions();
        host.InstallLogCallback();
        NV(Norvo_SetLogCategoryThreshold)(0);
        session::MockHttp(true, "/telemetry/reset");
    }
    void TearDown() override {
        NV(Norvo_ShutdownLogging)();
        EXPECT_EQ(host.RunningThreads(), 0);
        host.RemoveLogCallbacks();
    }
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            host.ClearLines();
            c.call();
            if (*c.logged) {
                EXPECT_TRUE(host.HasLine(c.logged)) << c.what;
            }
        }
    }
    TestHost host;
    const std::string huge = std::string(1 << 20, 'h');
};
}  // namespace

TEST_F(ExportAbuse, BeforeInitialization) {
    const char* h = huge.c_str();
    Run({
        {"app informations null", [&] { NV(Norvo_SetAppInformations)(nullptr, "p", "l", "r"); },
         "SetAppInformations: Some arguments are null.\n"},
        {"app informations last null", [&] { NV(Norvo_SetAppInformations)("p", "p", "l", nullptr); },
         "SetAppInformations: Some arguments are null.\n"},
        {"app informations empty", [&] { NV(Norvo_SetAppInformations)("p", "", "l", "r"); },
         "SetAppInformations: Some arguments are empty.\n"},
        {"user ID null", [&] { NV(Norvo_SetUserID)(nullptr); }, "SetUserID: Argument is null.\n"},
        {"user ID empty", [&] { NV(Norvo_SetUserID)(""); }, "SetUserID: Argument is empty.\n"},
        {"user ID huge", [&] { NV(Norvo_SetUserID)(h); }, "(uuid[0])\n"},
        {"dev mode huge", [&] { NV(Norvo_SetAccessEndpointDevMode)(UINT_MAX); },
         "SetAccessEndpointDevMode: Argument is out of range.\n"},
        {"user age huge", [&] { NV(Norvo_SetUserAge)(UINT_MAX); }, "SetUserAge: Argument is invalid value.\n"},
        {"phase negative", [&] { NV(Norvo_PreInitializeAuthSeq)(INT_MIN); }, "PreInitializeAuthSeq: Phase is invalid.\n"},
        {"phase huge", [&] { NV(Norvo_PreInitializeAuthSeq)(INT_MAX); }, "PreInitializeAuthSeq: Phase is invalid.\n"},
        {"start unprepared", [&] { EXPECT_FALSE(NV(Norvo_StartLogging)()); },
         "CanStartLoggingImpl: Initialize() is not succeeded.\n"},
        {"push unstarted", [&] { EXPECT_FALSE(NV(Norvo_PushMessage)("x")); },
         "Cannot push message. SendQueueThread is not running.\n"},
        {"heartbeat unstarted", [&] { NV(Norvo_PushHeartbeatManually)(); }, ""},
        {"session ID", [&] { NV(Norvo_RegenerateSessionID)(); }, "RegenerateSessionID: Initialize() is not succeeded.\n"},
        {"loop with callbacks", [&] { EXPECT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), -1); }, ""},
        {"post", [&] { NV(Norvo_PostInitializeAuthSeq)(); }, ""},
        {"negative delays", [&] {
             NV(Norvo_SetHeartbeatDelay)(INT_MIN);
             NV(Norvo_SetSendQueueDelay)(-1);
             NV(Norvo_SetRecoveryWaitModeSpan)(INT_MIN, -1);
         }, ""},
        {"app version null and huge", [&] {
             NV(Norvo_SetAppVersion)(nullptr);
             NV(Norvo_SetAppVersion)(h);
             NV(Norvo_SetAppVersion)("");
         }, ""},
        {"save slot extremes", [&] {
             NV(Norvo_SetSaveSlot)(INT_MIN);
             NV(Norvo_SetSaveSlot)(INT_MAX);
             NV(Norvo_SetSaveSlot)(-1);
         }, ""},
        {"shutdown uninitialized", [&] { NV(Norvo_ShutdownLogging)(); }, ""},
    });
    // The refusals changed nothing: no user ID, nothing initialized.
    EXPECT_STREQ(NV(Norvo_GetUserID)(), "");
    EXPECT_EQ(NV(Norvo_GetUserAge)(), 0u);
    EXPECT_FALSE(NV(Norvo_IsLoggingAvailable)());
    for (const LogLine& l : host.Lines()) EXPECT_EQ(l.text.find("Exception occurred."), std::string::npos) << l.text;
}

TEST_F(ExportAbuse, WhileLoggingNothingCollectedIsLost) {
    const std::string userId = session::NewUserId();
    NV(Norvo_SetAppInformations)("abuse-test", "Windows", "en", "US");
    NV(Norvo_SetUserID)(userId.c_str());
    ASSERT_TRUE(NV(Norvo_PreInitializeAuthSeq)(0));
    ASSERT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), 1);
    ASSERT_TRUE(NV(Norvo_StartLogging)());
    NV(Norvo_AddUserParameterInteger)("kept_user", 7);
    NV(Norvo_AddEventParameterInteger)("kept_event", 8);

    const std::string big(64 * 1024, 'b');
    const char* h = big.c_str();
    const int32_t ints[] = {1, 2};
    const float floats[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::denorm_min()};
    const char* strings[] = {nullptr, "s"};
    const NorvoIntegerMapEntry intMap[] = {{nullptr, 1}};
    const NorvoStringMapEntry stringMap[] = {{"k", nullptr}};
    JSONTableRow* nullRows[] = {nullptr};
    std::vector<Case> cases = {
        {"app informations", [&] { NV(Norvo_SetAppInformations)(nullptr, nullptr, nullptr, nullptr); },
         "SetAppInformations: Cannot call after Initialize().\n"},
        {"user ID", [&] { NV(Norvo_SetUserID)(nullptr); }, "Cannot call after Initialize() and DRUX Account login sequence.\n"},
        {"app version", [&] { NV(Norvo_SetAppVersion)(nullptr); }, "SetAppVersion: Cannot call after StartLogging().\n"},
        {"heartbeat delay", [&] { NV(Norvo_SetHeartbeatDelay)(INT_MIN); }, "SetHeartbeatDelay: Cannot call after StartLogging().\n"},
        {"queue delay", [&] { NV(Norvo_SetSendQueueDelay)(INT_MAX); }, "SetSendQueueDelay: Cannot call after StartLogging().\n"},
        {"recovery span", [&] { NV(Norvo_SetRecoveryWaitModeSpan)(-1, INT_MIN); },
         "SetRecoveryWaitModeSpan: Cannot call after StartLogging().\n"},
        {"manual heartbeat", [&] { NV(Norvo_SetManualHeartbeatMode)(); }, "SetManualHeartbeatMode: Cannot call after StartLogging().\n"},
        {"cloud mode", [&] { NV(Norvo_SetCloudMode)(true); }, "SetCloudMode: Cannot call after Initialize().\n"},
        {"editor", [&] { NV(Norvo_SetInGameEngineEditor)(true); }, "SetInGameEngineEditor: Cannot call after Initialize().\n"},
        {"dev mode", [&] { NV(Norvo_SetAccessEndpointDevMode)(UINT_MAX); }, "SetAccessEndpointDevMode: Cannot call after Initialize().\n"},
        {"user age", [&] { NV(Norvo_SetUserAge)(UINT_MAX); }, "SetUserAge: Argument is invalid value.\n"},
        {"phase", [&] { EXPECT_FALSE(NV(Norvo_PreInitializeAuthSeq)(-1)); }, "PreInitializeAuthSeq: Phase is invalid.\n"},
        {"int null key", [&] { NV(Norvo_AddEventParameterInteger)(nullptr, INT_MIN); }, "Key is null.\n"},
        {"float null key", [&] { NV(Norvo_AddUserParameterFloat)(nullptr, NAN); }, "Key is null.\n"},
        {"string null value", [&] { NV(Norvo_AddEventParameterStrings)("k", nullptr); }, ""},
        {"string huge", [&] { NV(Norvo_AddEventParameterStrings)(h, h); }, ""},
        {"int array null", [&] { NV(Norvo_AddEventParameterArrayInteger)("k", nullptr, INT_MAX); }, "Values is null.\n"},
        {"int array negative", [&] { NV(Norvo_AddUserParameterArrayInteger)("k", ints, -5); }, ""},
        {"float array odd values", [&] { NV(Norvo_AddEventParameterArrayFloat)("odd", floats, 2); }, ""},
        {"string array null item", [&] { NV(Norvo_AddEventParameterArrayStrings)("k", strings, 2); }, ""},
        {"string array null", [&] { NV(Norvo_AddUserParameterArrayStrings)(nullptr, nullptr, -1); }, ""},
        {"map null name", [&] { NV(Norvo_AddEventParameterMapInteger)("k", intMap, 1); }, ""},
        {"map null entries", [&] { NV(Norvo_AddUserParameterMapFloat)("k", nullptr, INT_MAX); }, ""},
        {"map null value", [&] { NV(Norvo_AddEventParameterMapStrings)("k", stringMap, 1); }, ""},
        {"map negative", [&] { NV(Norvo_AddEventParameterMapStrings)("k", stringMap, INT_MIN); }, ""},
        {"table null row", [&] { NV(Norvo_AddEventParameterTable)("k", nullRows, 1); }, ""},
        {"table null rows", [&] { NV(Norvo_AddUserParameterTable)("k", nullptr, INT_MAX); }, ""},
        {"row calls on null", [&] {
             NV(Norvo_JSONTableRow_AddInt)(nullptr, 1);
             NV(Norvo_JSONTableRow_AddFloat)(nullptr, 1.f);
             NV(Norvo_JSONTableRow_AddString)(nullptr, nullptr);
             NV(Norvo_JSONTableRow_Delete)(nullptr);
         }, ""},
        {"manual heartbeat push", [&] { NV(Norvo_PushHeartbeatManually)(); }, "SetManualHeartbeatMode() is not called.\n"},
        {"save slot", [&] { NV(Norvo_SetSaveSlot)(INT_MIN); }, ""},
        {"halt toggled", [&] {
             NV(Norvo_SetHaltSending)(true);
             NV(Norvo_SetHaltSending)(false);
         }, ""},
        {"flags", [&] {
             NV(Norvo_SetActive)(false);
             NV(Norvo_SetActive)(true);
             NV(Norvo_SetSuspended)(false);
             NV(Norvo_SetInFocus)(true);
         }, ""},
        {"second start", [&] { EXPECT_TRUE(NV(Norvo_StartLogging)()); }, "StartLogging: Already called.\n"},
        {"loop and post", [&] {
             EXPECT_EQ(NV(Norvo_LoopInitializeAuthSeq)(nullptr, nullptr), -1);
             NV(Norvo_PostInitializeAuthSeq)();
         }, ""},
    };
    Run(cases);
    // Whatever the bad calls did, the parameters collected before them stay.
    ASSERT_TRUE(NV(Norvo_PushMessage)("after_abuse"));
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        for (const auto& m : session::MessagesOf(userId)) {
            auto name = m.find("event_name");
            if (name == m.end() || name->second.to_str() != "after_abuse") continue;
            seen = true;
            const picojson::object& ev = m.at("event_params").get<picojson::object>();
            const picojson::object& us = m.at("user_params").get<picojson::object>();
            ASSERT_TRUE(ev.count("kept_event"));
            EXPECT_EQ(ev.at("kept_event").serialize(), "{\"int\":8}");
            ASSERT_TRUE(us.count("kept_user"));
            EXPECT_EQ(us.at("kept_user").serialize(), "{\"int\":7}");
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen);
    EXPECT_STREQ(NV(Norvo_GetUserID)(), userId.c_str());
    EXPECT_TRUE(NV(Norvo_IsLoggingAvailable)());
}

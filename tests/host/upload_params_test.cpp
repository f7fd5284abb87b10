// The parameter and row exports through the real DLL, before logging starts:
// every adder refuses, in its own order of checks, and rows work regardless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/norvo_upload.h"
#include "tests/host/test_host.h"

namespace {
class UploadParamExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load());
        host.InstallLogCallback();
        host.Fn<void (*)(int)>("Norvo_SetLogCategoryThreshold")(0);
    }
    void TearDown() override {
        host.Fn<void (*)(int)>("Norvo_SetLogCategoryThreshold")(2);
        host.RemoveLogCallbacks();
    }
    template <class F>
    F Get(const char* name) {
        F f = host.Fn<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const LogLine& l : host.Lines()) out.push_back(std::to_string(l.level) + " " + l.text);
        return out;
    }
    TestHost host;
};
}  // namespace

TEST_F(UploadParamExports, EveryAdderRefusesBeforeLoggingStarts) {
    using AddInt = void (*)(const char*, int32_t);
    using AddFloat = void (*)(const char*, float);
    using AddString = void (*)(const char*, const char*);
    using AddInts = void (*)(const char*, const int32_t*, int32_t);
    using AddFloats = void (*)(const char*, const float*, int32_t);
    using AddStrings = void (*)(const char*, const char* const*, int32_t);
    using AddMapI = void (*)(const char*, const NorvoIntegerMapEntry*, int32_t);
    using AddMapF = void (*)(const char*, const NorvoFloatMapEntry*, int32_t);
    using AddMapS = void (*)(const char*, const NorvoStringMapEntry*, int32_t);
    using AddTable = void (*)(const char*, JSONTableRow* const*, int32_t);
    const int32_t ints[] = {1};
    const float floats[] = {1.f};
    const char* strings[] = {"s"};
    const NorvoIntegerMapEntry ie[] = {{"a", 1}};
    const NorvoFloatMapEntry fe[] = {{"a", 1.f}};
    const NorvoStringMapEntry se[] = {{"a", "b"}};
    JSONTableRow* row = Get<JSONTableRow* (*)()>("Norvo_JSONTableRow_New")();
    ASSERT_NE(row, nullptr);
    Get<void (*)(JSONTableRow*, int32_t)>("Norvo_JSONTableRow_AddInt")(row, 1);
    Get<void (*)(JSONTableRow*, float)>("Norvo_JSONTableRow_AddFloat")(row, 1.f);
    Get<void (*)(JSONTableRow*, const char*)>("Norvo_JSONTableRow_AddString")(row, nullptr);
    JSONTableRow* rows[] = {row};
    host.ClearLines();

    std::vector<std::string> expected;
    for (const char* who : {"User", "Event"}) {
        const std::string p = std::string("Norvo_Add") + who + "Parameter";
        const std::string n = std::string("Add") + who + "Parameter";
        Get<AddInt>((p + "Integer").c_str())("k", 1);
        Get<AddFloat>((p + "Float").c_str())("k", 1.f);
        Get<AddString>((p + "Strings").c_str())("k", "v");
        Get<AddInts>((p + "ArrayInteger").c_str())("k", ints, 1);
        Get<AddFloats>((p + "ArrayFloat").c_str())("k", floats, 1);
        Get<AddStrings>((p + "ArrayStrings").c_str())("k", strings, 1);
        Get<AddMapI>((p + "MapInteger").c_str())("k", ie, 1);
        Get<AddMapF>((p + "MapFloat").c_str())("k", fe, 1);
        Get<AddMapS>((p + "MapStrings").c_str())("k", se, 1);
        Get<AddTable>((p + "Table").c_str())("k", rows, 1);
        for (const char* kind : {"Integer", "Float", "Strings", "ArrayInteger", "ArrayFloat", "ArrayStrings",
                                 "MapInteger", "MapFloat", "MapStrings", "Table"}) {
            expected.push_back("3 WARNING: " + n + kind + ": Cannot add message. SendQueueThread is not running.\n");
        }
        // The number arrays check their key and values first.
        Get<AddInts>((p + "ArrayInteger").c_str())(nullptr, ints, 1);
        Get<AddFloats>((p + "ArrayFloat").c_str())("k", nullptr, 2);
        expected.push_back("4 ERROR: " + n + "ArrayInteger: Key is null.\n");
        expected.push_back("4 ERROR: " + n + "ArrayFloat: Values is null.\n");
    }
    Get<void (*)(JSONTableRow*)>("Norvo_JSONTableRow_Delete")(row);
    Get<void (*)(JSONTableRow*)>("Norvo_JSONTableRow_Delete")(nullptr);
    EXPECT_EQ(Texts(), expected);
}

TEST_F(UploadParamExports, PushesAreRefusedBeforeLoggingStarts) {
    auto push = Get<bool (*)(const char*)>("Norvo_PushMessage");
    auto heartbeat = Get<void (*)()>("Norvo_PushHeartbeatManually");
    host.ClearLines();
    EXPECT_FALSE(push("early"));
    EXPECT_FALSE(push(nullptr));
    heartbeat();
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "3 WARNING: PushMessage: Cannot push message. SendQueueThread is not running.\n",
                           "3 WARNING: PushMessage: Cannot push message. SendQueueThread is not running.\n",
                           "4 ERROR: PushHeartbeatManually: SetManualHeartbeatMode() is not called.\n",
                       }));
}

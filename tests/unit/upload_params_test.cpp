// User and event parameters through the exports: their MessagePack forms,
// replacement, refusals that keep what was collected, and table rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/norvo_upload.h"
#include "tests/unit/log_capture.h"
#include "upload/message_data.h"
#include "upload/message_params.h"
#include "upload/upload_state.h"

using NorvoCore::msgpack11::MsgPack;
using NorvoUpload::GetMessageData;
using NorvoUpload::ParameterMap;

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string HexOf(const MsgPack& v) { return Hex(v.Dump()); }
std::string HexOf(const ParameterMap& m) { return HexOf(MsgPack(m)); }

class UploadParams : public ::testing::Test {
protected:
    void SetUp() override {
        Clear();
        NorvoUpload::LoggingAvailable = true;
    }
    void TearDown() override {
        NorvoUpload::LoggingAvailable = false;
        Clear();
    }
    static void Clear() {
        GetMessageData().userParams.clear();
        GetMessageData().eventParams.clear();
    }
    static ParameterMap& User() { return GetMessageData().userParams; }
    static ParameterMap& Event() { return GetMessageData().eventParams; }
    // The value stored under key in the event map, encoded.
    static std::string EventHex(const char* key) {
        auto it = Event().find(MsgPack(key));
        return it == Event().end() ? "<none>" : HexOf(it->second);
    }
    LogCapture log;
};

}  // namespace

TEST_F(UploadParams, EncodedFormsOfTheParameterKinds) {
    Norvo_AddEventParameterInteger("score", 5);
    Norvo_AddEventParameterFloat("f", 1.5f);
    const int32_t ints[] = {1, 2};
    Norvo_AddEventParameterArrayInteger("ai", ints, 2);
    const NorvoIntegerMapEntry entries[] = {{"b", 2}, {"a", 1}, {"b", 3}};
    Norvo_AddEventParameterMapInteger("mi", entries, 3);
    Norvo_AddEventParameterStrings("s", "hi");
    Norvo_AddEventParameterStrings("s0", nullptr);
    const float floats[] = {0.5f};
    Norvo_AddEventParameterArrayFloat("af", floats, 1);
    const char* strings[] = {"x", nullptr, "z"};
    Norvo_AddEventParameterArrayStrings("as", strings, 3);
    const NorvoFloatMapEntry fentries[] = {{"k", 1.5f}};
    Norvo_AddEventParameterMapFloat("mf", fentries, 1);
    const NorvoStringMapEntry sentries[] = {{"k", nullptr}, {"j", "v"}};
    Norvo_AddEventParameterMapStrings("ms", sentries, 2);

    EXPECT_EQ(EventHex("score"), "81 a3 69 6e 74 05");
    EXPECT_EQ(EventHex("f"), "81 a5 66 6c 6f 61 74 ca 3f c0 00 00");
    EXPECT_EQ(EventHex("ai"), "81 a3 69 6e 74 92 01 02");
    EXPECT_EQ(EventHex("mi"), "81 a3 69 6e 74 92 81 a1 61 01 81 a1 62 02") << "first record of a name wins";
    EXPECT_EQ(EventHex("s"), "81 a6 73 74 72 69 6e 67 a2 68 69");
    EXPECT_EQ(EventHex("s0"), "81 a6 73 74 72 69 6e 67 a0");
    EXPECT_EQ(EventHex("af"), "81 a5 66 6c 6f 61 74 91 ca 3f 00 00 00");
    EXPECT_EQ(EventHex("as"), "81 a6 73 74 72 69 6e 67 93 a1 78 a0 a1 7a") << "a null element is the empty string";
    EXPECT_EQ(EventHex("mf"), "81 a5 66 6c 6f 61 74 91 81 a1 6b ca 3f c0 00 00");
    EXPECT_EQ(EventHex("ms"), "81 a6 73 74 72 69 6e 67 92 81 a1 6a a1 76 81 a1 6b a0");

    // The key bytes of "score" as the encoder writes the whole map.
    ParameterMap only;
    only.emplace(MsgPack("score"), Event().at(MsgPack("score")));
    EXPECT_EQ(HexOf(only), "81 a5 73 63 6f 72 65 81 a3 69 6e 74 05");
    EXPECT_TRUE(User().empty());
    EXPECT_TRUE(log.Taken().empty()) << log.All();
}

TEST_F(UploadParams, ALaterParameterReplacesAndUserAndEventKeysStayApart) {
    Norvo_AddEventParameterInteger("k", 1);
    Norvo_AddEventParameterStrings("k", "v");
    ASSERT_EQ(Event().size(), 1u);
    EXPECT_EQ(EventHex("k"), "81 a6 73 74 72 69 6e 67 a1 76");

    Norvo_AddUserParameterInteger("k", 7);
    EXPECT_EQ(User().size(), 1u);
    EXPECT_EQ(Event().size(), 1u);
    EXPECT_EQ(HexOf(User().at(MsgPack("k"))), "81 a3 69 6e 74 07");

    // Keys come out in bytewise order.
    Norvo_AddUserParameterInteger("b", 1);
    Norvo_AddUserParameterInteger("a", 1);
    Norvo_AddUserParameterInteger("\xE3", 1);
    Norvo_AddUserParameterInteger("ab", 1);
    std::vector<std::string> keys;
    for (const auto& kv : User()) keys.push_back(kv.first.AsString());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b", "k", "\xE3"}));
}

TEST_F(UploadParams, EmptyCollectionsStoreAnEmptyArrayUnderTheTag) {
    Norvo_AddEventParameterArrayInteger("ai", nullptr, 0);
    Norvo_AddEventParameterArrayFloat("af", nullptr, 0);
    Norvo_AddEventParameterArrayStrings("as", nullptr, 0);
    Norvo_AddEventParameterMapInteger("m0", nullptr, 0);
    const NorvoIntegerMapEntry entries[] = {{"a", 1}};
    Norvo_AddEventParameterMapInteger("mneg", entries, -4);
    Norvo_AddEventParameterTable("t0", nullptr, 0);
    EXPECT_EQ(EventHex("ai"), "81 a3 69 6e 74 90");
    EXPECT_EQ(EventHex("af"), "81 a5 66 6c 6f 61 74 90");
    EXPECT_EQ(EventHex("as"), "81 a6 73 74 72 69 6e 67 90");
    EXPECT_EQ(EventHex("m0"), "81 a3 69 6e 74 90");
    EXPECT_EQ(EventHex("mneg"), "81 a3 69 6e 74 90");
    EXPECT_EQ(EventHex("t0"), "81 a5 74 61 62 6c 65 90");
    EXPECT_TRUE(log.Taken().empty()) << log.All();
}

TEST_F(UploadParams, BadInputsAreRefusedAndKeepWhatWasCollected) {
    Norvo_AddUserParameterInteger("kept", 1);
    Norvo_AddEventParameterStrings("kept", "yes");
    const std::string userBefore = HexOf(User());
    const std::string eventBefore = HexOf(Event());

    static const int32_t ints[] = {1, 2, 3};
    static const NorvoIntegerMapEntry namedNull[] = {{"a", 1}, {nullptr, 2}};
    static JSONTableRow* nullRow[] = {nullptr};
    struct Case {
        const char* what;
        void (*call)();
        const char* line;
    } cases[] = {
        {"integer, null key", [] { Norvo_AddEventParameterInteger(nullptr, 1); },
         "ERROR: AddEventParameterInteger: Key is null.\n"},
        {"float, null key", [] { Norvo_AddUserParameterFloat(nullptr, 1.f); },
         "ERROR: AddUserParameterFloat: Key is null.\n"},
        {"string, null key", [] { Norvo_AddEventParameterStrings(nullptr, "v"); },
         "ERROR: AddEventParameterStrings: Key is null.\n"},
        {"int array, null key", [] { Norvo_AddEventParameterArrayInteger(nullptr, nullptr, 0); },
         "ERROR: AddEventParameterArrayInteger: Key is null.\n"},
        {"int array, null values", [] { Norvo_AddEventParameterArrayInteger("kept", nullptr, 3); },
         "ERROR: AddEventParameterArrayInteger: Values is null.\n"},
        {"float array, null values", [] { Norvo_AddUserParameterArrayFloat("kept", nullptr, 3); },
         "ERROR: AddUserParameterArrayFloat: Values is null.\n"},
        {"string array, null values", [] { Norvo_AddEventParameterArrayStrings("kept", nullptr, 3); },
         "ERROR: AddEventParameterArrayStrings: Some arguments are null.\n"},
        {"string array, null key", [] { Norvo_AddEventParameterArrayStrings(nullptr, nullptr, 0); },
         "ERROR: AddEventParameterArrayStrings: Some arguments are null.\n"},
        {"int array, negative count", [] { Norvo_AddEventParameterArrayInteger("kept", ints, -1); },
         "ERROR: AddEventParameterArrayInteger: Exception occurred.\n"},
        {"float array, negative count", [] {
             const float f[] = {1.f};
             Norvo_AddEventParameterArrayFloat("kept", f, -2);
         },
         "ERROR: AddEventParameterArrayFloat: Exception occurred.\n"},
        {"string array, negative count", [] {
             const char* s[] = {"a"};
             Norvo_AddUserParameterArrayStrings("kept", s, -1);
         },
         "ERROR: AddUserParameterArrayStrings: Exception occurred.\n"},
        {"table, negative count", [] {
             JSONTableRow* row = Norvo_JSONTableRow_New();
             Norvo_AddEventParameterTable("kept", &row, -1);
             Norvo_JSONTableRow_Delete(row);
         },
         "ERROR: AddEventParameterTable: Exception occurred.\n"},
        {"map, null key", [] { Norvo_AddEventParameterMapInteger(nullptr, nullptr, 0); },
         "ERROR: AddEventParameterMapInteger: Key is null.\n"},
        {"map, null records", [] { Norvo_AddEventParameterMapFloat("kept", nullptr, 2); },
         "ERROR: AddEventParameterMapFloat: Some arguments are null.\n"},
        {"map, null name", [] { Norvo_AddUserParameterMapInteger("kept", namedNull, 2); }, "ERROR: AddUserParameterMapInteger: Some arguments are null.\n"},
        {"table, null rows", [] { Norvo_AddEventParameterTable("kept", nullptr, 1); },
         "ERROR: AddEventParameterTable: Some arguments are null.\n"},
        {"table, null row handle", [] { Norvo_AddUserParameterTable("kept", nullRow, 1); }, "ERROR: AddUserParameterTable: Some arguments are null.\n"},
        {"table, null key", [] { Norvo_AddUserParameterTable(nullptr, nullptr, 0); },
         "ERROR: AddUserParameterTable: Key is null.\n"},
    };
    for (const Case& c : cases) {
        log.Clear();
        c.call();
        EXPECT_EQ(log.Taken(), (std::vector<std::string>{c.line})) << c.what;
        EXPECT_EQ(HexOf(User()), userBefore) << c.what;
        EXPECT_EQ(HexOf(Event()), eventBefore) << c.what;
    }

    // Rows refuse a null handle without reading through it.
    log.Clear();
    Norvo_JSONTableRow_AddInt(nullptr, 1);
    Norvo_JSONTableRow_AddString(nullptr, "x");
    Norvo_JSONTableRow_Delete(nullptr);
    EXPECT_EQ(log.Count("Argument is null."), 2u);
}

TEST_F(UploadParams, BeforeLoggingStartsEveryAdderRefusesWithItsOwnOrder) {
    NorvoUpload::LoggingAvailable = false;
    const int32_t ints[] = {1};
    const float floats[] = {1.f};
    const char* strings[] = {"a"};
    const NorvoIntegerMapEntry ie[] = {{"a", 1}};
    const NorvoFloatMapEntry fe[] = {{"a", 1.f}};
    const NorvoStringMapEntry se[] = {{"a", "b"}};
    JSONTableRow* row = Norvo_JSONTableRow_New();
    Norvo_JSONTableRow_AddInt(row, 1);
    JSONTableRow* rows[] = {row};
    const std::string notRunning = ": Cannot add message. SendQueueThread is not running.\n";

    Norvo_AddUserParameterInteger("k", 1);
    Norvo_AddUserParameterFloat("k", 1.f);
    Norvo_AddUserParameterStrings("k", "v");
    Norvo_AddUserParameterArrayInteger("k", ints, 1);
    Norvo_AddUserParameterArrayFloat("k", floats, 1);
    Norvo_AddUserParameterArrayStrings("k", strings, 1);
    Norvo_AddUserParameterMapInteger("k", ie, 1);
    Norvo_AddUserParameterMapFloat("k", fe, 1);
    Norvo_AddUserParameterMapStrings("k", se, 1);
    Norvo_AddUserParameterTable("k", rows, 1);
    // Null key or values are reported first by the number arrays only.
    Norvo_AddEventParameterInteger(nullptr, 1);
    Norvo_AddEventParameterArrayInteger(nullptr, ints, 1);
    Norvo_AddEventParameterArrayFloat("k", nullptr, 1);
    Norvo_AddEventParameterArrayStrings(nullptr, nullptr, 1);
    Norvo_JSONTableRow_Delete(row);

    const std::vector<std::string> expected = {
        "WARNING: AddUserParameterInteger" + notRunning,
        "WARNING: AddUserParameterFloat" + notRunning,
        "WARNING: AddUserParameterStrings" + notRunning,
        "WARNING: AddUserParameterArrayInteger" + notRunning,
        "WARNING: AddUserParameterArrayFloat" + notRunning,
        "WARNING: AddUserParameterArrayStrings" + notRunning,
        "WARNING: AddUserParameterMapInteger" + notRunning,
        "WARNING: AddUserParameterMapFloat" + notRunning,
        "WARNING: AddUserParameterMapStrings" + notRunning,
        "WARNING: AddUserParameterTable" + notRunning,
        "WARNING: AddEventParameterInteger" + notRunning,
        "ERROR: AddEventParameterArrayInteger: Key is null.\n",
        "ERROR: AddEventParameterArrayFloat: Values is null.\n",
        "WARNING: AddEventParameterArrayStrings" + notRunning,
    };
    EXPECT_EQ(log.Taken(), expected);
    EXPECT_TRUE(User().empty());
    EXPECT_TRUE(Event().empty());
}

TEST_F(UploadParams, TablesCopyTheirRows) {
    JSONTableRow* first = Norvo_JSONTableRow_New();
    JSONTableRow* second = Norvo_JSONTableRow_New();
    Norvo_JSONTableRow_AddInt(first, 1);
    Norvo_JSONTableRow_AddString(first, "x");
    JSONTableRow* rows[] = {first, second};
    Norvo_AddEventParameterTable("t", rows, 2);
    const std::string twoRows = "81 a5 74 61 62 6c 65 92 92 81 a3 69 6e 74 01 81 a6 73 74 72 69 6e 67 a1 78 90";
    EXPECT_EQ(EventHex("t"), twoRows);

    // Deleting or changing a row afterwards leaves the stored table intact.
    Norvo_JSONTableRow_AddFloat(first, 2.5f);
    Norvo_JSONTableRow_Delete(first);
    Norvo_JSONTableRow_Delete(second);
    EXPECT_EQ(EventHex("t"), twoRows);

    JSONTableRow* row = Norvo_JSONTableRow_New();
    Norvo_JSONTableRow_AddFloat(row, 1.5f);
    Norvo_JSONTableRow_AddString(row, nullptr);
    JSONTableRow* twice[] = {row, row};
    Norvo_AddUserParameterTable("t", twice, 2);
    EXPECT_EQ(HexOf(User().at(MsgPack("t"))),
              "81 a5 74 61 62 6c 65 92 92 81 a5 66 6c 6f 61 74 ca 3f c0 00 00 81 a6 73 74 72 69 6e 67 a0 "
              "92 81 a5 66 6c 6f 61 74 ca 3f c0 00 00 81 a6 73 74 72 69 6e 67 a0");
    Norvo_JSONTableRow_Delete(row);
    EXPECT_TRUE(log.Taken().empty()) << log.All();
}

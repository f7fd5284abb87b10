// The machine description: its text forms, and the collection under Wine.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/upload_test_support.h"
#include "upload/machine_data.h"
#include "upload/message_data.h"
#include "upload/upload_state.h"

using namespace NorvoUpload;

TEST(UploadMachineText, TimezoneOffsets) {
    struct Case {
        int32_t minutesEast;
        const char* text;
    } cases[] = {
        {330, "+05:30"}, {0, "+00:00"}, {-480, "-08:00"}, {-210, "-03:30"}, {765, "+12:45"}, {-59, "-00:59"},
        {840, "+14:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimezoneOffset(c.minutesEast), c.text) << c.minutesEast;
}

TEST(UploadMachineText, TimezoneTextChangesOnlyWithTheOffset) {
    LogCapture log(LogInfo);
    MessageData& data = GetMessageData();
    data.timezoneLock.reset(new NorvoCore::ZMutex);
    data.timezoneOffsetMinutes = kTimezoneNotComputed;
    data.timezone.clear();
    ApplyTimezoneOffset(330);  // a Bias of -330
    EXPECT_EQ(data.timezone, "+05:30");
    ApplyTimezoneOffset(330);
    ApplyTimezoneOffset(0);
    EXPECT_EQ(data.timezone, "+00:00");
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{"UpdateTimezoneString: Update Timezone String: UTC+05:30\n",
                                                     "UpdateTimezoneString: Update Timezone String: UTC+00:00\n"}));
    data.timezoneOffsetMinutes = kTimezoneNotComputed;
    data.timezone.clear();
    data.timezoneLock.reset();
}

TEST(UploadMachineText, HardwareIdIsFnv1a64AsASignedDecimal) {
    // Published FNV-1a 64 values: "" 0xcbf29ce484222325 (top bit set), "a" 0xaf63dc4c8601ec8c,
    // "foobar" 0x85944171f73967e8.
    EXPECT_EQ(HashHardwareId(""), std::to_string(static_cast<int64_t>(0xcbf29ce484222325ull)));
    EXPECT_EQ(HashHardwareId(""), "-3750763034362895579");
    EXPECT_EQ(HashHardwareId("a"), std::to_string(static_cast<int64_t>(0xaf63dc4c8601ec8cull)));
    EXPECT_EQ(HashHardwareId("foobar"), std::to_string(static_cast<int64_t>(0x85944171f73967e8ull)));
    // Some inputs hash below 2^63 and are written without a sign.
    bool sawPositive = false;
    for (char c = 'a'; c <= 'z' && !sawPositive; ++c) {
        const std::string h = HashHardwareId(std::string(3, c));
        if (h[0] != '-') sawPositive = true;
    }
    EXPECT_TRUE(sawPositive);
}

TEST(UploadMachineText, WmiAdapterMemory) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0xFFFFFFFFull, ""},        {0xFFF00000ull, ""},     {0xFFF00000ull - 1, "4094 MB"},
        {0x100000000ull, "4096 MB"}, {0, "0 MB"},             {1048575, "0 MB"},
        {8ull << 30, "8192 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatWmiAdapterMemory(c.bytes), c.text) << c.bytes;
}

TEST(UploadMachineText, ProcessorNameAndCaption) {
    EXPECT_EQ(CombineProcessorName("Intel(R) Core(TM) i7", "Intel(R) Core(TM) i7"), "Intel(R) Core(TM) i7");
    EXPECT_EQ(CombineProcessorName("Registry Error", "AMD Ryzen 7"), "Registry Error [AMD Ryzen 7]");
    EXPECT_EQ(CombineProcessorName("X ", "X"), "X  [X]") << "byte for byte";
    EXPECT_EQ(StripMicrosoftPrefix("Microsoft Windows 10 Pro"), "Windows 10 Pro");
    EXPECT_EQ(StripMicrosoftPrefix("Microsoft"), "Microsoft");
    EXPECT_EQ(StripMicrosoftPrefix("Windows 7"), "Windows 7");
    EXPECT_EQ(StripMicrosoftPrefix("microsoft Windows"), "microsoft Windows");
}

// The machine description: its text forms, and the collection under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "core/global_values.h"
#include "tests/unit/log_capture.h"
#include "upload/machine_data.h"
#include "upload/machine_data_win.h"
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

namespace {
class UploadMachineCollect : public ::testing::Test {
protected:
    void SetUp() override {
        Forget();
        GetMessageData().systemAttributesLock.reset(new NorvoCore::ZMutex);
    }
    void TearDown() override {
        CloudMode = false;
        Forget();
        GetMessageData().systemAttributesLock.reset();
    }
    static void Forget() {
        NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
        for (std::string* f : {&g.system_os, &g.os_caption, &g.system_processor, &g.system_memory,
                               &g.system_display, &g.system_display_memory, &g.hwid}) {
            f->clear();
        }
    }
};
const AbortCheck kGoOn = [] { return false; };
}  // namespace

TEST_F(UploadMachineCollect, CollectsOnceUnderWine) {
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    {
        LogCapture log;
        ASSERT_TRUE(SetupWindowsLoginMessageParams(kGoOn));
        std::printf("%s", log.All().c_str());
        EXPECT_TRUE(log.Has("SetupWindowsLoginMessageParams: Collecting machine data\n"));
        // No display under Wine: DXGI refuses, and WMI's video controller stands in.
        EXPECT_TRUE(log.Has("WARNING: SetupWindowsDisplayAttributesByDXGIInLock: CreateDXGIFactory() returns 0x") ||
                    log.Has("SetupWindowsDisplayAttributesByDXGIInLock: No adapter is found.\n"))
            << log.All();
        EXPECT_TRUE(log.Has("[os] Caption : "));
    }
    EXPECT_FALSE(g.system_processor.empty());
    EXPECT_FALSE(g.os_caption.empty());
    EXPECT_NE(g.os_caption.compare(0, 10, "Microsoft "), 0);
    EXPECT_EQ(g.system_os.compare(0, g.os_caption.size() + 2, g.os_caption + " ("), 0) << g.system_os;
    EXPECT_EQ(g.system_os.back(), ')');
    EXPECT_EQ(g.system_memory.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(g.system_memory.empty());
    EXPECT_FALSE(g.hwid.empty());
    EXPECT_EQ(g.hwid.find_first_not_of("-0123456789"), std::string::npos);
    EXPECT_FALSE(g.system_display.empty());

    // A second call finds every field filled and asks nothing.
    const std::string os = g.system_os, hwid = g.hwid;
    LogCapture log;
    ASSERT_TRUE(SetupWindowsLoginMessageParams(kGoOn));
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{"SetupWindowsLoginMessageParams: Collecting machine data\n"}));
    EXPECT_EQ(g.system_os, os);
    EXPECT_EQ(g.hwid, hwid);

    std::string caption = "stale";
    EXPECT_TRUE(SetupWindowsSystemAttributes(kGoOn, &caption, true));
    EXPECT_EQ(caption, g.os_caption);
}

TEST_F(UploadMachineCollect, AStopEndsTheWorkAndCloudModeAsksNothing) {
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    {
        LogCapture log;
        EXPECT_FALSE(SetupWindowsLoginMessageParams([] { return true; }));
        EXPECT_TRUE(g.system_processor.empty());
        EXPECT_TRUE(g.system_os.empty());
    }
    {
        // The OS alone: no display query.
        LogCapture log;
        std::string caption;
        EXPECT_TRUE(SetupWindowsSystemAttributes(kGoOn, &caption, true));
        EXPECT_FALSE(caption.empty());
        EXPECT_EQ(caption, g.os_caption);
        EXPECT_TRUE(g.system_display.empty());
        EXPECT_FALSE(log.Has("[video]"));
        EXPECT_FALSE(log.Has("DXGI"));
    }
    Forget();
    CloudMode = true;
    LogCapture log;
    std::string caption = "stale";
    EXPECT_TRUE(SetupWindowsSystemAttributes(kGoOn, &caption, false));
    EXPECT_TRUE(caption.empty());
    EXPECT_TRUE(SetupWindowsLoginMessageParams(kGoOn));
    EXPECT_FALSE(SetupWindowsLoginMessageParams([] { return true; }));
    EXPECT_TRUE(SetupWindowsSystemAttributes(AbortCheck(), nullptr, false));
    EXPECT_TRUE(log.Taken().empty());
    EXPECT_TRUE(g.system_os.empty());
    EXPECT_TRUE(g.system_processor.empty());
}

TEST(UploadMachineText, AdapterRamVariantsAreZeroExtended) {
    struct Case {
        VARTYPE type;
        int64_t raw;
        bool integer;
        uint64_t expected;
    } cases[] = {
        {VT_I4, -1, true, 0xFFFFFFFFull},       {VT_I4, 536870912, true, 536870912},
        {VT_UI4, 0xFFF00000, true, 0xFFF00000}, {VT_I2, -1, true, 0xFFFF},
        {VT_I1, -1, true, 0xFF},                {VT_UI1, 200, true, 200},
        {VT_I8, -2, true, 0xFFFFFFFFFFFFFFFEull}, {VT_UI8, 1ll << 33, true, 1ull << 33},
        {VT_INT, -1, true, 0xFFFFFFFFull},      {VT_UINT, 7, true, 7},
        {VT_R8, 1, false, 0},                   {VT_BSTR, 0, false, 0},
        {VT_NULL, 0, false, 0},
    };
    for (const Case& c : cases) {
        VARIANT v;
        VariantInit(&v);
        v.vt = c.type;
        v.llVal = 0;
        switch (c.type) {
            case VT_I1: v.cVal = static_cast<CHAR>(c.raw); break;
            case VT_UI1: v.bVal = static_cast<BYTE>(c.raw); break;
            case VT_I2: v.iVal = static_cast<SHORT>(c.raw); break;
            case VT_I4: v.lVal = static_cast<LONG>(c.raw); break;
            case VT_UI4: v.ulVal = static_cast<ULONG>(c.raw); break;
            case VT_INT: v.intVal = static_cast<INT>(c.raw); break;
            case VT_UINT: v.uintVal = static_cast<UINT>(c.raw); break;
            case VT_I8: v.llVal = c.raw; break;
            case VT_UI8: v.ullVal = static_cast<ULONGLONG>(c.raw); break;
            default: break;
        }
        if (c.type == VT_I4) {
            // Garbage in the upper bytes must not leak into the value.
            v.llVal = static_cast<LONGLONG>(0x7777777700000000ull | static_cast<uint32_t>(c.raw));
        }
        uint64_t out = 12345;
        EXPECT_EQ(ReadWmiUnsigned(v, out), c.integer) << c.type;
        if (c.integer) {
            EXPECT_EQ(out, c.expected) << c.type << " " << c.raw;
        }
    }
}

TEST_F(UploadMachineCollect, AStopAtAnyCheckLeavesConsistentFieldsAndAFreeLock) {
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    bool completed = false;
    for (int stopAt = 1; stopAt < 40 && !completed; ++stopAt) {
        Forget();
        LogCapture log;
        int calls = 0;
        const bool result = SetupWindowsLoginMessageParams([&] { return ++calls >= stopAt; });
        completed = result;
        EXPECT_EQ(result, calls < stopAt) << "stop at check " << stopAt;
        if (!g.system_os.empty()) {
            EXPECT_EQ(g.system_os.back(), ')') << stopAt;
        }
        // Every exit released the collection lock: another thread can take it.
        std::thread other([] { NorvoCore::ZMutex::ScopedLock guard(GetMessageData().systemAttributesLock.get()); });
        other.join();
    }
    EXPECT_TRUE(completed) << "the collection asks its check fewer than 40 times";
    EXPECT_FALSE(g.hwid.empty());
}

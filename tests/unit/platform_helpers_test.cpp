// UUID texts, registry texts and the COM scope.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/platform/win_helpers.h"
#include "tests/unit/log_capture.h"

TEST(Uuid, UpperCaseCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string u = MakeUuidString();
        ASSERT_EQ(u.size(), 36u);
        for (size_t p = 0; p < u.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(u[p], '-') << u;
            } else {
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(u[p])) &&
                            !islower(static_cast<unsigned char>(u[p]))) << u;
            }
        }
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

namespace {
const char kTestKey[] = "SOFTWARE\\NorvoUnitTests\\Registry";

class RegistryText : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        Set(key, "Short", REG_SZ, std::string("Intel(R) Core(TM)") + '\0');
        Set(key, "Long", REG_SZ, std::string(600, 'L') + '\0');
        Set(key, "Exactly511", REG_SZ, std::string(511, 'x') + '\0');  // 512 bytes with its NUL
        Set(key, "Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x") + '\0');
        Set(key, "Embedded", REG_SZ, std::string("head\0tail", 9) + '\0');
        Set(key, "Unterminated", REG_SZ, std::string("abc"));
        const DWORD number = 7;
        RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(key);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvoUnitTests"); }
    static void Set(HKEY key, const char* name, DWORD type, const std::string& data) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
};
}  // namespace

TEST_F(RegistryText, TextsDefaultsAndOtherTypes) {
    struct Case {
        const char* key;
        const char* value;
        const char* def;
        std::string expected;
    } cases[] = {
        {kTestKey, "Short", "Registry Error", "Intel(R) Core(TM)"},
        {kTestKey, "Long", nullptr, std::string(600, 'L')},
        {kTestKey, "Exactly511", nullptr, std::string(511, 'x')},
        {kTestKey, "Expand", nullptr, "%SystemRoot%\\x"},  // not expanded
        {kTestKey, "Embedded", nullptr, "head"},
        {kTestKey, "Unterminated", nullptr, "abc"},
        {kTestKey, "Number", "Registry Error", "Registry Error"},
        {kTestKey, "Missing", "Registry Error", "Registry Error"},
        {kTestKey, "Missing", nullptr, ""},
        {"SOFTWARE\\NorvoUnitTests\\NoSuchKey", "Short", "fallback", "fallback"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetRegistryString(c.key, c.value, c.def), c.expected) << c.value;
}

TEST(ComScope, UndoneOnlyOnItsOwnThread) {
    {
        WindowsComScope scope;
        EXPECT_TRUE(scope.hr == S_OK || scope.hr == S_FALSE);
        EXPECT_EQ(scope.threadId, GetCurrentThreadId());
    }
    // Undone: this thread may now join an apartment of the other kind.
    const HRESULT sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(sta, S_OK);
    if (SUCCEEDED(sta)) CoUninitialize();

    LogCapture log;
    std::unique_ptr<WindowsComScope> moved;
    HRESULT afterwards = E_FAIL;
    bool destroyed = false, checked = false;
    std::mutex m;
    std::condition_variable cv;
    std::thread owner([&] {
        moved.reset(new WindowsComScope);
        std::unique_lock<std::mutex> l(m);
        cv.notify_all();
        cv.wait(l, [&] { return destroyed; });
        // Still in the multithreaded apartment: another MTA join answers S_FALSE.
        afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(afterwards)) CoUninitialize();
        CoUninitialize();
        checked = true;
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return moved != nullptr; });
        moved.reset();  // destroyed on the wrong thread
        destroyed = true;
        cv.notify_all();
    }
    owner.join();
    EXPECT_TRUE(checked);
    EXPECT_EQ(afterwards, S_FALSE);
    EXPECT_EQ(log.Taken(), std::vector<std::string>{
                               "WARNING: ~WindowsComScope: Cannot call CoUninitialize(). CoInitializeEx() was called on "
                               "another thread.\n"});
}

namespace {
struct FakeInterface {
    int releases = 0;
    unsigned long Release() { return static_cast<unsigned long>(++releases); }
};
}  // namespace

TEST(ComScope, ReleaseComInterfaceClears) {
    FakeInterface object;
    FakeInterface* p = &object;
    ReleaseComInterface(p);
    EXPECT_EQ(p, nullptr);
    ReleaseComInterface(p);  // nothing held: nothing released
    EXPECT_EQ(object.releases, 1);
}

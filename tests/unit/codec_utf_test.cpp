// UTF-8 <-> UTF-16 conversions and their per-thread buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/utf_convert.h"

using NorvoUtil::convertUtf8ToWide;
using NorvoUtil::convertWideToUtf8;

TEST(UtfConvert, CharactersAndTheirUnits) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"abc", L"abc"},
        {"\xE3\x81\x82", std::wstring(1, wchar_t(0x3042))},                      // one 3-byte character
        {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},  // outside the basic plane
        {"a\xC3\xA9z", std::wstring{L'a', wchar_t(0xE9), L'z'}},
    };
    for (const Case& c : cases) {
        const wchar_t* w = convertUtf8ToWide(c.utf8);
        ASSERT_NE(w, nullptr) << c.utf8;
        EXPECT_EQ(std::wstring(w), c.wide) << c.utf8;
        EXPECT_EQ(w[c.wide.size()], L'\0');
        const char* back = convertWideToUtf8(c.wide.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), c.utf8);
    }
}

TEST(UtfConvert, NullAndEmpty) {
    EXPECT_EQ(convertUtf8ToWide(nullptr), nullptr);
    EXPECT_EQ(convertWideToUtf8(nullptr), nullptr);
    ASSERT_NE(convertUtf8ToWide(""), nullptr);
    EXPECT_EQ(*convertUtf8ToWide(""), L'\0');
    ASSERT_NE(convertWideToUtf8(L""), nullptr);
    EXPECT_EQ(*convertWideToUtf8(L""), '\0');
}

TEST(UtfConvert, IllFormedInputIsReplacedNotRefused) {
    // A lone continuation byte and a truncated 3-byte sequence.
    const wchar_t* w = convertUtf8ToWide("a\x80z\xE3\x81");
    ASSERT_NE(w, nullptr);
    const std::wstring got(w);
    EXPECT_EQ(got.front(), L'a');
    EXPECT_NE(got.find(wchar_t(0xFFFD)), std::wstring::npos);
    EXPECT_NE(got.find(L'z'), std::wstring::npos);
    // A lone surrogate on the way back.
    const wchar_t lone[] = {L'x', wchar_t(0xD800), L'y', 0};
    const char* n = convertWideToUtf8(lone);
    ASSERT_NE(n, nullptr);
    const std::string s(n);
    EXPECT_EQ(s.front(), 'x');
    EXPECT_EQ(s.back(), 'y');
}

TEST(UtfConvert, ResultLivesInTheThreadsOwnBuffer) {
    const wchar_t* first = convertUtf8ToWide("first");
    const wchar_t* second = convertUtf8ToWide("2nd");
    EXPECT_EQ(first, second);  // the same buffer now shows the second result
    EXPECT_EQ(std::wstring(first), L"2nd");

    // Two threads converting at the same time each see their own text.
    std::atomic<int> bad{0};
    std::atomic<bool> go{false};
    auto worker = [&](const std::string& base, const std::wstring& wideBase) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            const std::string text = base + std::to_string(i) + std::string(size_t(i % 97), 'x');
            const wchar_t* w = convertUtf8ToWide(text.c_str());
            const std::string tail = text.substr(base.size());
            const std::wstring expected = wideBase + std::wstring(tail.begin(), tail.end());
            if (!w || expected != w) bad++;
            const char* n = convertWideToUtf8(expected.c_str());
            if (!n || text != n) bad++;
        }
    };
    std::thread a(worker, "alpha-", L"alpha-"), b(worker, "\xE3\x81\x82-beta-", L"\u3042-beta-");
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

// MessagePack values: byte forms at every size boundary, order, equality,
// lookups and conversions. Built for Windows and natively under sanitizers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/msgpack.h"

using NorvoCore::msgpack11::MsgPack;
using Bytes = std::vector<uint8_t>;

namespace {
std::string Hex(const Bytes& b, size_t max = 64) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }
}  // namespace

TEST(MsgPackEncode, IntegersTakeTheSmallestForm) {
    struct Case {
        int32_t v;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "cc 80"},
        {255, "cc ff"},
        {256, "cd 01 00"},
        {65535, "cd ff ff"},
        {65536, "ce 00 01 00 00"},
        {-1, "ff"},
        {-32, "e0"},
        {-33, "d0 df"},
        {-128, "d0 80"},
        {-129, "d1 ff 7f"},
        {-32768, "d1 80 00"},
        {-32769, "d2 ff ff 7f ff"},
        {std::numeric_limits<int32_t>::max(), "ce 7f ff ff ff"},
        {std::numeric_limits<int32_t>::min(), "d2 80 00 00 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(MsgPack(c.v).Dump()), c.hex) << c.v;
}

TEST(MsgPackEncode, ScalarsAndFloats) {
    EXPECT_EQ(Hex(MsgPack().Dump()), "c0");
    EXPECT_EQ(Hex(MsgPack(false).Dump()), "c2");
    EXPECT_EQ(Hex(MsgPack(true).Dump()), "c3");
    EXPECT_EQ(Hex(MsgPack(1.5f).Dump()), "ca 3f c0 00 00");
    EXPECT_EQ(Hex(MsgPack(-0.0f).Dump()), "ca 80 00 00 00");
    EXPECT_EQ(Hex(MsgPack(std::numeric_limits<float>::infinity()).Dump()), "ca 7f 80 00 00");
    EXPECT_EQ(Hex(MsgPack("").Dump()), "a0");
    EXPECT_EQ(Hex(MsgPack("a\0b").Dump()), "a1 61");  // a C string ends at its NUL
    EXPECT_EQ(Hex(MsgPack(std::string("a\0b", 3)).Dump()), "a3 61 00 62");
    EXPECT_EQ(Hex(MsgPack(MsgPack::array{}).Dump()), "90");
    EXPECT_EQ(Hex(MsgPack(MsgPack::object{}).Dump()), "80");
}

TEST(MsgPackEncode, StringLengthBoundaries) {
    struct Case {
        size_t n;
        const char* head;
    } cases[] = {
        {31, "bf"}, {32, "d9 20"}, {255, "d9 ff"}, {256, "da 01 00"}, {65535, "da ff ff"}, {65536, "db 00 01 00 00"},
    };
    for (const Case& c : cases) {
        std::string s(c.n, 'x');
        s.front() = 'F';
        s.back() = 'L';
        const Bytes out = MsgPack(std::move(s)).Dump();
        const size_t headLen = (std::string(c.head).size() + 1) / 3;
        ASSERT_EQ(out.size(), headLen + c.n) << c.n;
        EXPECT_EQ(Hex(Head(out, headLen)), c.head) << c.n;
        EXPECT_EQ(out[headLen], 'F');
        EXPECT_EQ(out.back(), 'L');
    }
}

TEST(MsgPackEncode, ArrayAndMapCountBoundaries) {
    struct Case {
        size_t n;
        const char* arrayHead;
        const char* mapHead;
    } cases[] = {
        {15, "9f", "8f"},
        {16, "dc 00 10", "de 00 10"},
        {65535, "dc ff ff", "de ff ff"},
        {65536, "dd 00 01 00 00", "df 00 01 00 00"},
    };
    for (const Case& c : cases) {
        MsgPack::array items(c.n, MsgPack(true));
        items.back() = MsgPack(false);
        const Bytes a = MsgPack(std::move(items)).Dump();
        const size_t aHead = (std::string(c.arrayHead).size() + 1) / 3;
        ASSERT_EQ(a.size(), aHead + c.n) << c.n;
        EXPECT_EQ(Hex(Head(a, aHead)), c.arrayHead) << c.n;
        EXPECT_EQ(a[aHead], 0xc3);
        EXPECT_EQ(a.back(), 0xc2);

        MsgPack::object members;
        for (size_t i = 0; i < c.n; ++i) members.emplace_hint(members.end(), MsgPack(int32_t(i)), MsgPack());
        const Bytes m = MsgPack(std::move(members)).Dump();
        const size_t mHead = (std::string(c.mapHead).size() + 1) / 3;
        EXPECT_EQ(Hex(Head(m, mHead)), c.mapHead) << c.n;
        // First member: key 0, null; last: the largest key, null.
        EXPECT_EQ(m[mHead], 0x00);
        EXPECT_EQ(m[mHead + 1], 0xc0);
        const Bytes lastKey = MsgPack(int32_t(c.n - 1)).Dump();
        ASSERT_GT(m.size(), lastKey.size() + 1);
        EXPECT_EQ(Bytes(m.end() - static_cast<long>(lastKey.size()) - 1, m.end() - 1), lastKey) << c.n;
        EXPECT_EQ(m.back(), 0xc0);
    }
}

TEST(MsgPackEncode, NestedTreeAndAppending) {
    MsgPack tree(MsgPack::object{
        {MsgPack("list"), MsgPack(MsgPack::array{MsgPack(1), MsgPack(-1), MsgPack("x")})},
        {MsgPack("f"), MsgPack(MsgPack::object{{MsgPack("k"), MsgPack()}})},
    });
    Bytes out{0xee};  // Dump appends, it does not replace
    tree.Dump(out);
    EXPECT_EQ(Hex(out), "ee 82 a1 66 81 a1 6b c0 a4 6c 69 73 74 93 01 ff a1 78");
}

TEST(MsgPackOrder, MapKeysAreOrderedBytewise) {
    MsgPack::object members;
    for (const char* k : {"\xE3", "b", "ab", "", "a"}) members.emplace(MsgPack(k), MsgPack(1));
    std::vector<std::string> order;
    for (const auto& m : members) order.push_back(m.first.AsString());
    EXPECT_EQ(order, (std::vector<std::string>{"", "a", "ab", "b", "\xE3"}));
    EXPECT_EQ(Hex(MsgPack(std::move(members)).Dump()), "85 a0 01 a1 61 01 a2 61 62 01 a1 62 01 a1 e3 01");

    MsgPack::object three{{MsgPack("b"), MsgPack(2)}, {MsgPack("a"), MsgPack(1)}, {MsgPack("ab"), MsgPack(3)}};
    EXPECT_EQ(Hex(MsgPack(std::move(three)).Dump()), "83 a1 61 01 a2 61 62 03 a1 62 02");
}

TEST(MsgPackOrder, EqualityAndOrderAcrossTypes) {
    const MsgPack i3(3), f3(3.0f), f35(3.5f), s3("3"), nul, t(true), f(false);
    EXPECT_TRUE(i3 == f3);
    EXPECT_TRUE(f3 == i3);
    EXPECT_TRUE(i3 < f35);
    EXPECT_FALSE(f35 < i3);
    EXPECT_FALSE(i3 == s3);
    EXPECT_FALSE(s3 == i3);
    for (const MsgPack& v : {i3, f35, s3, t, f, MsgPack(MsgPack::array{}), MsgPack(MsgPack::object{})}) {
        EXPECT_TRUE(nul < v);
        EXPECT_FALSE(v < nul);
        EXPECT_FALSE(v == nul);
    }
    EXPECT_TRUE(nul == MsgPack::SharedNull());
    EXPECT_FALSE(nul < MsgPack());
    EXPECT_TRUE(f < t);
    EXPECT_FALSE(t < f);
    EXPECT_TRUE(t == MsgPack(true));
    // Numbers come before booleans and strings by their tags.
    EXPECT_TRUE(i3 < t);
    EXPECT_TRUE(f35 < s3);
    EXPECT_FALSE(s3 < i3);

    const MsgPack nan(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan == MsgPack(0));

    const MsgPack a12(MsgPack::array{MsgPack(1), MsgPack(2)}), a1(MsgPack::array{MsgPack(1)}),
        a13(MsgPack::array{MsgPack(1), MsgPack(3)});
    EXPECT_TRUE(a1 < a12);
    EXPECT_TRUE(a12 < a13);
    EXPECT_FALSE(a12 < a1);
    EXPECT_TRUE(a12 == MsgPack(MsgPack::array{MsgPack(1.0f), MsgPack(2)}));
    EXPECT_FALSE(a12 == a13);

    const MsgPack o1(MsgPack::object{{MsgPack("a"), MsgPack(1)}}), o2(MsgPack::object{{MsgPack("a"), MsgPack(2)}}),
        ob(MsgPack::object{{MsgPack("b"), MsgPack(0)}});
    EXPECT_TRUE(o1 < o2);
    EXPECT_TRUE(o2 < ob);
    EXPECT_FALSE(o1 == o2);
    EXPECT_TRUE(o1 == MsgPack(MsgPack::object{{MsgPack("a"), MsgPack(1)}}));
}

TEST(MsgPackRead, LookupsAndDefaults) {
    const MsgPack arr(MsgPack::array{MsgPack(1), MsgPack("two"), MsgPack(3)});
    const MsgPack obj(MsgPack::object{{MsgPack("k"), MsgPack("v")}, {MsgPack("n"), MsgPack(7)}});
    EXPECT_EQ(arr[1].AsString(), "two");
    EXPECT_EQ(&arr[5], &MsgPack::SharedNull());
    EXPECT_EQ(Hex(arr[5].Dump()), "c0");
    EXPECT_EQ(obj["n"].AsInt(), 7);
    EXPECT_EQ(&obj["missing"], &MsgPack::SharedNull());
    EXPECT_EQ(&obj[size_t(0)], &MsgPack::SharedNull());
    EXPECT_EQ(&arr["k"], &MsgPack::SharedNull());
    // Accessors of another type answer their neutral value.
    EXPECT_EQ(obj.AsString(), "");
    EXPECT_TRUE(obj.AsArray().empty());
    EXPECT_TRUE(arr.AsObject().empty());
    EXPECT_TRUE(arr.AsBinary().empty());
    EXPECT_TRUE(std::get<1>(arr.AsExtension()).empty());
    EXPECT_EQ(MsgPack("9").AsInt(), 0);
    EXPECT_FALSE(MsgPack(1).AsBool());
    EXPECT_TRUE(MsgPack(true).AsBool());
    EXPECT_EQ(MsgPack().GetType(), MsgPack::Null);
    EXPECT_EQ(MsgPack(1).GetType(), MsgPack::Int32);
    EXPECT_EQ(MsgPack(1.0f).GetType(), MsgPack::Float32);
    EXPECT_EQ(MsgPack(true).GetType(), MsgPack::Bool);
    EXPECT_EQ(obj.GetType(), MsgPack::Object);
    EXPECT_EQ(arr.GetType(), MsgPack::Array);
    EXPECT_EQ(MsgPack("").GetType(), MsgPack::String);
}

TEST(MsgPackRead, IntegerConversions) {
    const MsgPack v(-2);
    EXPECT_EQ(v.AsInt8(), -2);
    EXPECT_EQ(v.AsUint8(), 0xfe);
    EXPECT_EQ(v.AsUint16(), 0xfffe);
    EXPECT_EQ(v.AsUint32(), 0xfffffffeu);
    EXPECT_EQ(v.AsInt64(), -2);
    EXPECT_EQ(v.AsUint64(), 0xfffffffffffffffeull);  // sign-extended
    EXPECT_EQ(MsgPack(0x12345).AsInt16(), 0x2345);
    EXPECT_EQ(MsgPack(0x1ff).AsUint8(), 0xff);
    EXPECT_DOUBLE_EQ(MsgPack(7).AsNumber(), 7.0);
    EXPECT_FLOAT_EQ(MsgPack(7).AsFloat32(), 7.0f);
}

TEST(MsgPackRead, FloatConversionsTruncateAndSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float f;
        int asInt;
        int8_t i8;
        int16_t i16;
        int64_t i64;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
    } cases[] = {
        {2.9f, 2, 2, 2, 2, 2, 2, 2, 2},
        {-2.9f, -2, -2, -2, -2, 0, 0, 0, 0},
        {300.0f, 300, 127, 300, 300, 255, 300, 300, 300},
        {-300.0f, -300, -128, -300, -300, 0, 0, 0, 0},
        {1e10f, INT32_MAX, 127, INT16_MAX, 10000000000LL, 255, 65535, UINT32_MAX, 10000000000ULL},
        {-1e10f, INT32_MIN, -128, INT16_MIN, -10000000000LL, 0, 0, 0, 0},
        {9.3e18f, INT32_MAX, 127, INT16_MAX, 9223372036854775807LL, 255, 65535, UINT32_MAX,
         static_cast<uint64_t>(9.3e18f)},
        {1e30f, INT32_MAX, 127, INT16_MAX, INT64_MAX, 255, 65535, UINT32_MAX, UINT64_MAX},
        {inf, INT32_MAX, 127, INT16_MAX, INT64_MAX, 255, 65535, UINT32_MAX, UINT64_MAX},
        {-inf, INT32_MIN, -128, INT16_MIN, INT64_MIN, 0, 0, 0, 0},
        {nan, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const MsgPack v(c.f);
        EXPECT_EQ(v.AsInt(), c.asInt) << c.f;
        EXPECT_EQ(v.AsInt32(), c.asInt) << c.f;
        EXPECT_EQ(v.AsInt8(), c.i8) << c.f;
        EXPECT_EQ(v.AsInt16(), c.i16) << c.f;
        EXPECT_EQ(v.AsInt64(), c.i64) << c.f;
        EXPECT_EQ(v.AsUint8(), c.u8) << c.f;
        EXPECT_EQ(v.AsUint16(), c.u16) << c.f;
        EXPECT_EQ(v.AsUint32(), c.u32) << c.f;
        EXPECT_EQ(v.AsUint64(), c.u64) << c.f;
    }
    EXPECT_EQ(MsgPack(1.5f).AsFloat64(), 1.5);
}

TEST(MsgPackShare, ThreadsDumpSharedValues) {
    MsgPack::object members;
    for (int i = 0; i < 50; ++i) members.emplace(MsgPack("key" + std::to_string(i)), MsgPack(i * 1000));
    const MsgPack shared(std::move(members));
    const Bytes expected = shared.Dump();
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                MsgPack copy = shared;  // shares the value; the count is atomic
                MsgPack wrapped(MsgPack::array{copy, MsgPack(t)});
                if (wrapped[size_t(0)].Dump() != expected) bad[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

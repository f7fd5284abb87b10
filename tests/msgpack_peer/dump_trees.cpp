// Writes the MessagePack encoding of a set of value trees, one file per tree
// (<name>.bin in the current directory), for check_trees.py to decode with an
// independent decoder. Each tree is described again on the Python side.
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/codec/msgpack.h"

using NorvoCore::msgpack11::MsgPack;

namespace {

// Since 7 and 256 share no factor, each run of 256 bytes holds every byte value once, including
// zero and bytes that are not valid UTF-8. Seed 255 starts with 255, 6, 13.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256);
    return s;
}

MsgPack Scalars() {
    MsgPack::array a{MsgPack(), MsgPack(true), MsgPack(false)};
    // Pairs on both sides of the points where the MessagePack integer format changes size: 127
    // still fits in one byte and 128 does not, and likewise -32 and -33.
    for (int32_t v : {0, 1, 127, 128, 255, 256, 65535, 65536, -1, -32, -33, -128, -129, -32768, -32769,
                      std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
        a.push_back(MsgPack(v));
    for (float f : {1.5f, -0.0f, 0.1f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                    -std::numeric_limits<float>::infinity()})
        a.push_back(MsgPack(f));
    // The last string is a lone UTF-8 lead byte, so a strict decoder cannot read it as text.
    for (const char* s : {"", "abc", "\xE3\x81\x82", "\xE3"}) a.push_back(MsgPack(s));
    return MsgPack(std::move(a));
}

MsgPack Strings() {
    MsgPack::array a;
    // The lengths straddle the limits of the string formats: 31 is the longest with its length in
    // the type byte, 255 the longest with a one-byte length, 65535 with a two-byte length.
    for (size_t n : {31, 32, 255, 256, 65535, 65536}) a.push_back(MsgPack(Pattern(n, static_cast<int>(n))));
    return MsgPack(std::move(a));
}

MsgPack Arrays() {
    MsgPack::array a;
    for (size_t n : {15, 16, 65535, 65536}) {
        MsgPack::array items;
        // The cast comes before the subtraction so that the values go negative instead of
        // wrapping: they run from -150 to 149 and then repeat.
        for (size_t i = 0; i < n; ++i) items.push_back(MsgPack(static_cast<int32_t>(i % 300) - 150));
        a.push_back(MsgPack(std::move(items)));
    }
    return MsgPack(std::move(a));
}

MsgPack Maps() {
    MsgPack::array a;
    for (size_t n : {15, 16, 65535, 65536}) {
        MsgPack::object members;
        // Inserted in descending order: the encoding must still be ascending.
        for (size_t i = n; i-- > 0;) members.emplace(MsgPack(static_cast<int32_t>(i) - 1000), MsgPack(std::to_string(i)));
        a.push_back(MsgPack(std::move(members)));
    }
    return MsgPack(std::move(a));
}

MsgPack KeyOrder() {
    MsgPack::object m;
    int v = 0;
    // The value records the insertion order, 0 for the first key and 4 for "a", so a pair stays
    // recognizable after sorting. A comparison of signed chars would put the 0xE3 key before the
    // letters.
    for (const char* k : {"\xE3", "b", "ab", "", "a"}) m.emplace(MsgPack(k), MsgPack(v++));
    return MsgPack(std::move(m));
}

// Wraps a value in a map of one member whose key names its type.
MsgPack Param(const char* type, MsgPack value) { return MsgPack(MsgPack::object{{MsgPack(type), std::move(value)}}); }

MsgPack Message() {
    MsgPack::object event;
    // The types take turns: 0, 3, 6 and 9 are ints from -3000 to 6000, 1, 4 and 7 are floats that
    // binary represents exactly, and the rest are strings.
    for (int i = 0; i < 10; ++i) {
        const std::string key = "param_" + std::to_string(i);
        if (i % 3 == 0) event.emplace(MsgPack(key), Param("int", MsgPack(i * 1000 - 3000)));
        else if (i % 3 == 1) event.emplace(MsgPack(key), Param("float", MsgPack(0.25f * float(i))));
        else event.emplace(MsgPack(key), Param("string", MsgPack("stage_" + std::to_string(i))));
    }
    MsgPack::object attrs;
    for (int i = 0; i < 20; ++i)
        attrs.emplace(MsgPack("attr_" + std::to_string(i)), i % 2 ? MsgPack(i * 1234567) : MsgPack("item"));
    event.emplace(MsgPack("attributes"), Param("map", MsgPack(std::move(attrs))));
    MsgPack::array rows;
    for (int r = 0; r < 20; ++r)
        rows.push_back(MsgPack(MsgPack::array{MsgPack(r), MsgPack(float(r) * 1.5f), MsgPack("sword"), MsgPack(-r * 300),
                                              MsgPack(r % 2 == 0)}));
    event.emplace(MsgPack("inventory"), Param("table", MsgPack(std::move(rows))));

    MsgPack::object msg;
    msg.emplace(MsgPack("ts_micro"), MsgPack("1766741000123456"));
    msg.emplace(MsgPack("project"), MsgPack("sample_project"));
    msg.emplace(MsgPack("account"), MsgPack(""));
    msg.emplace(MsgPack("event_name"), MsgPack("item_purchase"));
    msg.emplace(MsgPack("user_params"), MsgPack(MsgPack::object{{MsgPack("level"), Param("int", MsgPack(12))}}));
    // The event map is moved from here, so members must be added to it before this line.
    msg.emplace(MsgPack("event_params"), MsgPack(std::move(event)));
    return MsgPack(std::move(msg));
}

bool Write(const char* name, const MsgPack& tree) {
    const std::vector<uint8_t> bytes = tree.Dump();
    const std::string path = std::string(name) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the condition so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main() {
    // The first failure stops the remaining dumps, and the exit code 1 reports it; files written
    // before it stay in place.
    const bool ok = Write("scalars", Scalars()) && Write("strings", Strings()) && Write("arrays", Arrays()) &&
                    Write("maps", Maps()) && Write("key_order", KeyOrder()) && Write("message", Message());
    if (!ok) std::fprintf(stderr, "cannot write the dumps\n");
    return ok ? 0 : 1;
}

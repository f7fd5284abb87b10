// Encoder benchmark: builds, dumps and base64-encodes a typical event message
// and a 64 KiB message, and dumps the same trees with Debian's msgpack-c
// (msgpack_pack_object over an equal msgpack_object tree) in the same run.
// Prints times and ratios; never fails on speed. With --check it only compares
// the bytes of both encoders (a mismatch exits 1).
#include <msgpack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/codec/encoders.h"
#include "core/codec/msgpack.h"

using NorvoCore::msgpack11::MsgPack;
using Clock = std::chrono::steady_clock;

namespace {

volatile size_t sink;

MsgPack Param(const char* type, MsgPack value) { return MsgPack(MsgPack::object{{MsgPack(type), std::move(value)}}); }

// A message as the upload builds it: header fields, user parameters and
// event parameters (10 scalars, a 20-entry map and a table of rows x 5).
MsgPack BuildMessage(int tableRows, int seed) {
    MsgPack::object user;
    for (int i = 0; i < 4; ++i) user.emplace(MsgPack("user_key_" + std::to_string(i)), Param("string", MsgPack("value")));

    MsgPack::object event;
    for (int i = 0; i < 10; ++i) {
        const std::string key = "param_" + std::to_string(i);
        if (i % 3 == 0) event.emplace(MsgPack(key), Param("int", MsgPack(seed * 1000 + i * 77)));
        else if (i % 3 == 1) event.emplace(MsgPack(key), Param("float", MsgPack(0.25f * float(i))));
        else event.emplace(MsgPack(key), Param("string", MsgPack("stage_" + std::to_string(i))));
    }
    MsgPack::object attrs;
    for (int i = 0; i < 20; ++i)
        attrs.emplace(MsgPack("attr_" + std::to_string(i)), i % 2 ? MsgPack(i * 1234567) : MsgPack("item_name"));
    event.emplace(MsgPack("attributes"), Param("map", MsgPack(std::move(attrs))));
    MsgPack::array rows;
    rows.reserve(static_cast<size_t>(tableRows));
    for (int r = 0; r < tableRows; ++r) {
        rows.push_back(MsgPack(MsgPack::array{MsgPack(r), MsgPack(float(r) * 1.5f), MsgPack("weapon_sword"),
                                              MsgPack(-r * 300), MsgPack(r % 2 == 0)}));
    }
    event.emplace(MsgPack("inventory"), Param("table", MsgPack(std::move(rows))));

    MsgPack::object msg;
    msg.emplace(MsgPack("ts_micro"), MsgPack("1766741000123456"));
    msg.emplace(MsgPack("unique_id"), MsgPack("0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"));
    msg.emplace(MsgPack("project"), MsgPack("sample_project"));
    msg.emplace(MsgPack("user_id"), MsgPack("6B29FC40-CA47-1067-B31D-00DD010662DA"));
    msg.emplace(MsgPack("platform"), MsgPack("windows"));
    msg.emplace(MsgPack("session_id"), MsgPack("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    msg.emplace(MsgPack("lib_ver"), MsgPack("1.7.0"));
    msg.emplace(MsgPack("account"), MsgPack(""));
    msg.emplace(MsgPack("event_name"), MsgPack("item_purchase"));
    msg.emplace(MsgPack("user_params"), MsgPack(std::move(user)));
    msg.emplace(MsgPack("event_params"), MsgPack(std::move(event)));
    return MsgPack(std::move(msg));
}

// The same tree as msgpack-c objects (strings point into the source tree).
void ToObject(const MsgPack& v, msgpack_object* o, msgpack_zone* zone) {
    switch (v.GetType()) {
    case MsgPack::Null:
        o->type = MSGPACK_OBJECT_NIL;
        break;
    case MsgPack::Bool:
        o->type = MSGPACK_OBJECT_BOOLEAN;
        o->via.boolean = v.AsBool();
        break;
    case MsgPack::Int32:
        if (v.AsInt() >= 0) {
            o->type = MSGPACK_OBJECT_POSITIVE_INTEGER;
            o->via.u64 = static_cast<uint64_t>(v.AsInt());
        } else {
            o->type = MSGPACK_OBJECT_NEGATIVE_INTEGER;
            o->via.i64 = v.AsInt();
        }
        break;
    case MsgPack::Float32:
        o->type = MSGPACK_OBJECT_FLOAT32;
        o->via.f64 = v.AsFloat64();
        break;
    case MsgPack::String:
        o->type = MSGPACK_OBJECT_STR;
        o->via.str.size = static_cast<uint32_t>(v.AsString().size());
        o->via.str.ptr = v.AsString().data();
        break;
    case MsgPack::Array: {
        const auto& items = v.AsArray();
        o->type = MSGPACK_OBJECT_ARRAY;
        o->via.array.size = static_cast<uint32_t>(items.size());
        o->via.array.ptr =
            static_cast<msgpack_object*>(msgpack_zone_malloc(zone, sizeof(msgpack_object) * (items.size() + 1)));
        for (size_t i = 0; i < items.size(); ++i) ToObject(items[i], &o->via.array.ptr[i], zone);
        break;
    }
    case MsgPack::Object: {
        const auto& members = v.AsObject();
        o->type = MSGPACK_OBJECT_MAP;
        o->via.map.size = static_cast<uint32_t>(members.size());
        o->via.map.ptr =
            static_cast<msgpack_object_kv*>(msgpack_zone_malloc(zone, sizeof(msgpack_object_kv) * (members.size() + 1)));
        size_t i = 0;
        for (const auto& m : members) {
            ToObject(m.first, &o->via.map.ptr[i].key, zone);
            ToObject(m.second, &o->via.map.ptr[i].val, zone);
            ++i;
        }
        break;
    }
    default:
        o->type = MSGPACK_OBJECT_NIL;
        break;
    }
}

// Best time per call (ns) over a few rounds of ~40 ms each.
double Measure(const std::function<void()>& f) {
    size_t batch = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < batch; ++i) f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        if (ns > 4e7) break;
        batch *= 2;
    }
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < batch; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(batch));
    }
    return best;
}

struct Subject {
    const char* name;
    int rows;
};

}  // namespace

int main(int argc, char** argv) {
    const bool checkOnly = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    // A typical event; and one whose encoding is about 64 KiB.
    const Subject subjects[] = {{"event (10 scalars, 20-entry map, 20x5 table)", 20}, {"64 KiB message", 2329}};
    int failures = 0;
    for (const Subject& s : subjects) {
        const MsgPack tree = BuildMessage(s.rows, 7);
        std::vector<uint8_t> ours;
        tree.Dump(ours);

        msgpack_zone zone;
        msgpack_zone_init(&zone, 4096);
        msgpack_object obj;
        ToObject(tree, &obj, &zone);
        msgpack_sbuffer sbuf;
        msgpack_sbuffer_init(&sbuf);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        msgpack_pack_object(&pk, obj);
        const bool same = sbuf.size == ours.size() && std::memcmp(sbuf.data, ours.data(), ours.size()) == 0;
        if (!same) {
            std::printf("MISMATCH: %s: msgpack-c wrote %zu bytes, ours %zu\n", s.name, sbuf.size, ours.size());
            failures++;
        }
        if (!checkOnly) {
            const double build = Measure([&] { sink = BuildMessage(s.rows, 7).GetType(); });
            const double dump = Measure([&] {
                ours.clear();
                tree.Dump(ours);
                sink = ours.size();
            });
            const double dumpC = Measure([&] {
                msgpack_sbuffer_clear(&sbuf);
                msgpack_pack_object(&pk, obj);
                sink = sbuf.size;
            });
            const double b64 = Measure([&] { sink = EncodeBase64(ours.data(), ours.size(), true).size(); });
            std::printf("%s: %zu bytes\n", s.name, ours.size());
            std::printf("  build %.1f us, dump %.2f us, msgpack-c dump %.2f us: dump ratio %.2fx (goal <= 1.5x)\n",
                        build / 1000, dump / 1000, dumpC / 1000, dump / dumpC);
            std::printf("  base64 %.2f us: %.2f GB/s (goal >= 1 GB/s)\n", b64 / 1000, double(ours.size()) / b64);
        }
        msgpack_sbuffer_destroy(&sbuf);
        msgpack_zone_destroy(&zone);
    }
    if (checkOnly && !failures) std::printf("msgpack-c and ours wrote the same bytes\n");
    return failures ? 1 : 0;
}

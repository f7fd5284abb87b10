// How much a push of a realistic event costs, beside building and dumping the
// same map by hand, measured in one run. Prints; never fails on a slow machine.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/global_values.h"
#include "include/norvo_upload.h"
#include "upload/message_builder.h"
#include "upload/message_data.h"
#include "upload/upload_state.h"

using namespace NorvoUpload;

namespace {
std::atomic<uint64_t> gAllocations{0};
}

void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Event {
    std::vector<std::string> mapNames;
    std::vector<NorvoIntegerMapEntry> entries;
    std::vector<JSONTableRow*> rows;
};

Event MakeEvent() {
    Event e;
    for (int i = 0; i < 20; ++i) e.mapNames.push_back("item_" + std::to_string(i));
    for (int i = 0; i < 20; ++i) e.entries.push_back({e.mapNames[i].c_str(), i * 7});
    for (int r = 0; r < 20; ++r) {
        JSONTableRow* row = Norvo_JSONTableRow_New();
        Norvo_JSONTableRow_AddInt(row, r);
        Norvo_JSONTableRow_AddFloat(row, r * 0.5f);
        Norvo_JSONTableRow_AddString(row, "cell");
        Norvo_JSONTableRow_AddInt(row, -r);
        Norvo_JSONTableRow_AddString(row, "another cell text");
        e.rows.push_back(row);
    }
    return e;
}

void AddEvent(const Event& e) {
    Norvo_AddEventParameterInteger("score", 1200);
    Norvo_AddEventParameterInteger("stage", 12);
    Norvo_AddEventParameterInteger("retries", 3);
    Norvo_AddEventParameterFloat("time", 83.25f);
    Norvo_AddEventParameterFloat("accuracy", 0.875f);
    Norvo_AddEventParameterStrings("difficulty", "hard");
    Norvo_AddEventParameterStrings("weapon", "bow");
    Norvo_AddEventParameterStrings("area", "forest/north");
    Norvo_AddUserParameterInteger("level", 42);
    Norvo_AddUserParameterStrings("class", "ranger");
    Norvo_AddEventParameterMapInteger("inventory", e.entries.data(), static_cast<int32_t>(e.entries.size()));
    Norvo_AddEventParameterTable("hits", e.rows.data(), static_cast<int32_t>(e.rows.size()));
}

double NowNs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e9 / static_cast<double>(freq.QuadPart);
}

// The same message built directly from the collected maps and dumped.
size_t BuildAndDump(const ParameterMap& user, const ParameterMap& event) {
    ParameterMap message;
    message.emplace(MsgPack("account"), MsgPack(""));
    message.emplace(MsgPack("event_name"), MsgPack("stage_clear"));
    message.emplace(MsgPack("event_params"), MsgPack(event));
    message.emplace(MsgPack("lib_ver"), MsgPack("1.7.0"));
    message.emplace(MsgPack("platform"), MsgPack("Windows"));
    message.emplace(MsgPack("project"), MsgPack("bench"));
    message.emplace(MsgPack("session_id"), MsgPack("0123ABCD-4567-89EF-0123-456789ABCDEF"));
    message.emplace(MsgPack("ts_micro"), MsgPack(std::to_string(1700000000123456ull)));
    message.emplace(MsgPack("unique_id"), MsgPack("0123ABCD-4567-89EF-0123-456789ABCDEF"));
    message.emplace(MsgPack("user_id"), MsgPack("0123ABCD-4567-89EF-0123-456789ABCDEF"));
    message.emplace(MsgPack("user_params"), MsgPack(user));
    return MsgPack(std::move(message)).Dump().size();
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    g.project = "bench";
    g.platform = "Windows";
    g.SetUserId("0123ABCD-4567-89EF-0123-456789ABCDEF");
    g.session_id = "0123ABCD-4567-89EF-0123-456789ABCDEF";
    MessageData& d = GetMessageData();
    d.sessionLock.reset(new NorvoCore::ZMutex);
    d.timezoneLock.reset(new NorvoCore::ZMutex);
    d.queueLock.reset(new NorvoCore::ZMutex);
    d.sendEvent.reset(new NorvoCore::ZEvent);
    LoggingStarted = true;
    LoggingAvailable = true;

    const Event e = MakeEvent();
    struct Result {
        double ns;
        double allocations;
    };
    // One pass: each iteration adds the event, then times building and
    // dumping it by hand and pushing it (plus the send thread's dump).
    auto run = [&](Result& push, Result& build) {
        std::vector<double> pushNs, buildNs;
        uint64_t pushAllocs = 0, buildAllocs = 0;
        size_t dumped = 0;
        for (int i = 0; i < iterations; ++i) {
            AddEvent(e);
            const ParameterMap user = d.userParams, event = d.eventParams;

            uint64_t a0 = gAllocations.load();
            double t0 = NowNs();
            dumped += BuildAndDump(user, event);
            buildNs.push_back(NowNs() - t0);
            buildAllocs += gAllocations.load() - a0;

            a0 = gAllocations.load();
            t0 = NowNs();
            if (!Norvo_PushMessage("stage_clear")) return false;
            dumped += d.queue.back().Dump().size();
            pushNs.push_back(NowNs() - t0);
            pushAllocs += gAllocations.load() - a0;
            NorvoCore::ZMutex::ScopedLock guard(d.queueLock.get());
            d.queue.clear();
            d.queuedCount = 0;
        }
        std::sort(pushNs.begin(), pushNs.end());
        std::sort(buildNs.begin(), buildNs.end());
        push = {pushNs[pushNs.size() / 2], static_cast<double>(pushAllocs) / iterations};
        build = {buildNs[buildNs.size() / 2], static_cast<double>(buildAllocs) / iterations};
        return dumped > 0;
    };
    Result push, build, quietPush, quietBuild;
    if (!run(push, build)) return 1;
    // The same without a send event: what the push itself costs apart from
    // waking the send thread (under Wine every SetEvent is a server call).
    std::unique_ptr<NorvoCore::ZEvent> event = std::move(d.sendEvent);
    if (!run(quietPush, quietBuild)) return 1;
    d.sendEvent = std::move(event);

    std::printf("a realistic event (10 scalars, a 20-entry map, a 20x5 table), %d iterations, median per call:\n",
                iterations);
    std::printf("  push (send event signalled) + dump: %9.0f ns  %6.1f allocations\n", push.ns, push.allocations);
    std::printf("  push (no send event) + dump:        %9.0f ns  %6.1f allocations\n", quietPush.ns,
                quietPush.allocations);
    std::printf("  build + dump of the same map:       %9.0f ns  %6.1f allocations\n", build.ns, build.allocations);
    const double ratio = push.ns / build.ns, quietRatio = quietPush.ns / quietBuild.ns;
    std::printf("  ratio %.2f, without the event signal %.2f (goal: at most 3.00)%s\n", ratio, quietRatio,
                ratio <= 3.0 ? "" : "  ** above goal **");
    LoggingAvailable = false;
    LoggingStarted = false;
    for (JSONTableRow* row : e.rows) Norvo_JSONTableRow_Delete(row);
    return 0;
}

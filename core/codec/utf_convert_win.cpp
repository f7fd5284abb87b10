#include "core/codec/utf_convert.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/static_heaps.h"
#include "core/zsync.h"

namespace {

using NorvoLog::StaticHeaps;
// Thread identifier -> that thread's buffers. Only the first vector of a list
// is used; list nodes never move, so a returned pointer survives other threads
// adding their entries.
using NarrowBufferMap = std::unordered_map<DWORD, std::list<std::vector<char>>>;
using WideBufferMap = std::unordered_map<DWORD, std::list<std::vector<wchar_t>>>;

std::unique_ptr<StaticHeaps::HolderBase> MakeNarrowBufferMapHolder() { return NorvoLog::MakeHolder<NarrowBufferMap>(); }
std::unique_ptr<StaticHeaps::HolderBase> MakeWideBufferMapHolder() { return NorvoLog::MakeHolder<WideBufferMap>(); }
std::unique_ptr<StaticHeaps::HolderBase> MakeZMutexHolder() { return NorvoLog::MakeHolder<NorvoCore::ZMutex>(); }

struct ConvSlots {
    uint32_t map;
    uint32_t lock;
};

// Both slots are taken together on a direction's first use: map, then lock.
const ConvSlots& WideSlots() {
    static const ConvSlots slots{NorvoLog::TakeHolderSlot(), NorvoLog::TakeHolderSlot()};
    return slots;
}
const ConvSlots& NarrowSlots() {
    static const ConvSlots slots{NorvoLog::TakeHolderSlot(), NorvoLog::TakeHolderSlot()};
    return slots;
}

// The lock guards only the lookup; the vector then belongs to this thread alone.
template <class Map>
typename Map::mapped_type::value_type& ThreadBuffer(const ConvSlots& slots,
                                                    std::unique_ptr<StaticHeaps::HolderBase> (*mapFactory)()) {
    Map* map = NorvoLog::GetHeld<Map>(slots.map, mapFactory);
    NorvoCore::ZMutex* lock = NorvoLog::GetHeld<NorvoCore::ZMutex>(slots.lock, MakeZMutexHolder);
    NorvoCore::ZMutex::ScopedLock guard(lock);  // "convStr_UtoW" / "convStr_WtoU"
    auto& list = (*map)[GetCurrentThreadId()];
    if (list.empty()) list.emplace_back();
    return list.front();
}

// Runs `visit` on one direction's buffer map under that map's lock.
template <class Map, class Visit>
void VisitBufferMap(const ConvSlots& slots, std::unique_ptr<StaticHeaps::HolderBase> (*mapFactory)(), Visit visit) {
    Map* map = NorvoLog::GetHeld<Map>(slots.map, mapFactory);
    NorvoCore::ZMutex* lock = NorvoLog::GetHeld<NorvoCore::ZMutex>(slots.lock, MakeZMutexHolder);
    NorvoCore::ZMutex::ScopedLock guard(lock);
    visit(*map);
}

}  // namespace

namespace NorvoUtil {

void DropThreadConvertBuffers() {
    try {
        if (NorvoLog::GetHeapsState() != NorvoLog::HeapsState::Live) return;
        auto drop = [](auto& map) { map.erase(GetCurrentThreadId()); };
        VisitBufferMap<WideBufferMap>(WideSlots(), MakeWideBufferMapHolder, drop);
        VisitBufferMap<NarrowBufferMap>(NarrowSlots(), MakeNarrowBufferMapHolder, drop);
    } catch (...) {
    }
}

size_t ThreadConvertBufferCount() {
    try {
        if (NorvoLog::GetHeapsState() != NorvoLog::HeapsState::Live) return 0;
        std::vector<DWORD> seen;
        auto note = [&seen](auto& map) {
            for (const auto& entry : map) seen.push_back(entry.first);
        };
        VisitBufferMap<WideBufferMap>(WideSlots(), MakeWideBufferMapHolder, note);
        VisitBufferMap<NarrowBufferMap>(NarrowSlots(), MakeNarrowBufferMapHolder, note);
        std::sort(seen.begin(), seen.end());
        return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    } catch (...) {
        return 0;
    }
}

const wchar_t* convertUtf8ToWide(const char* text) {
    const ConvSlots& slots = WideSlots();
    if (!text) return nullptr;
    if (!*text) return L"";
    const size_t bytes = std::strlen(text);
    if (bytes > 0x7fffffff) return nullptr;
    auto& buffer = ThreadBuffer<WideBufferMap>(slots, MakeWideBufferMapHolder);
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), nullptr, 0);
    if (needed < 1) return nullptr;
    buffer.resize(static_cast<size_t>(needed) + 1);
    const int written = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), buffer.data(), needed);
    if (written < 1) return nullptr;
    buffer[static_cast<size_t>(written)] = L'\0';
    return buffer.data();
}

const char* convertWideToUtf8(const wchar_t* text) {
    const ConvSlots& slots = NarrowSlots();
    if (!text) return nullptr;
    if (!*text) return "";
    const size_t units = std::wcslen(text);
    if (units > 0x7fffffff) return nullptr;
    auto& buffer = ThreadBuffer<NarrowBufferMap>(slots, MakeNarrowBufferMapHolder);
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (needed < 1) return nullptr;
    buffer.resize(static_cast<size_t>(needed) + 1);
    const int written = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), buffer.data(), needed,
                                            nullptr, nullptr);
    if (written < 1) return nullptr;
    buffer[static_cast<size_t>(written)] = '\0';
    return buffer.data();
}

}  // namespace NorvoUtil

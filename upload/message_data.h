#pragma once
// The upload's one record: its locks, events, send thread, message queue,
// parameter maps, access token and the extras every message carries.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "core/codec/msgpack.h"
#include "core/zsync.h"
#include "core/zthread.h"

namespace NorvoUpload {

using NorvoCore::msgpack11::MsgPack;
using ParameterMap = std::map<MsgPack, MsgPack>;

struct SendQueueThreadParams;

constexpr uint32_t kMaxQueuedMessages = 100;
constexpr int32_t kTimezoneNotComputed = 2147483647;

struct MessageData {
    MessageData() = default;
    ~MessageData();  // wipes the access token
    MessageData(const MessageData&) = delete;
    MessageData& operator=(const MessageData&) = delete;

    std::unique_ptr<NorvoCore::ZMutex> sessionLock;  // made by Initialize
    std::unique_ptr<NorvoCore::ZThread> thread;      // "SendQueueThread", made by StartLogging
    std::unique_ptr<SendQueueThreadParams> threadParams;  // one per start, read by that start's thread
    // The last run's thread could not be joined: the next start leaves its
    // events, locks and parameters to it.
    bool threadNotJoined = false;
    std::unique_ptr<NorvoCore::ZEvent> stopEvent;
    std::unique_ptr<NorvoCore::ZEvent> sendEvent;
    std::unique_ptr<NorvoCore::ZMutex> queueLock;  // guards queue and the message in flight
    std::deque<MsgPack> queue;                     // oldest at the front
    std::atomic<uint32_t> queuedCount{0};          // queue's length, readable without the lock
    ParameterMap userParams;                       // host thread only
    ParameterMap eventParams;                      // host thread only
    std::string accessToken;                       // send thread only; never logged
    std::atomic<int64_t> accessTokenTime{-1};
    std::string appVersion;
    std::atomic<int32_t> saveSlot{-1};
    // Written by whichever host thread builds a message and read by others,
    // so atomic; the text behind it is under timezoneLock.
    std::atomic<int32_t> timezoneOffsetMinutes{kTimezoneNotComputed};
    std::string timezone;
    std::unique_ptr<NorvoCore::ZMutex> timezoneLock;          // made by StartLogging
    std::unique_ptr<NorvoCore::ZMutex> systemAttributesLock;  // made by Initialize
};

MessageData& GetMessageData();

// Holds a lock that may not exist yet (before Initialize or StartLogging made
// it); without one there is no other thread to keep out.
class OptionalLock {
public:
    explicit OptionalLock(NorvoCore::ZMutex* m) : mutex(m) {
        if (mutex) mutex->Enter();
    }
    ~OptionalLock() {
        if (mutex) mutex->Leave();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    NorvoCore::ZMutex* mutex;
};

}  // namespace NorvoUpload

#pragma once
// Building the telemetry messages and keeping the bounded queue that the send
// thread empties from the front.
#include <cstdint>
#include <vector>

#include "upload/message_data.h"

namespace NorvoUpload {

// A message map of the eleven fixed entries; the two maps are consumed.
// tsMicro 0 means now.
void MakeMessage(MsgPack& out, const char* eventName, ParameterMap&& userParams, ParameterMap&& eventParams,
                 uint64_t tsMicro);
void MakeLoginMessage(MsgPack& out, uint64_t tsMicro);
void MakeHeartbeatMessage(MsgPack& out, bool suspendedNow);

// The "event_name" text, or null when the message has none.
const char* GetEventName(const MsgPack& message);

// The bounded insert: makes room by dropping the oldest. queueLock held.
void push(MsgPack message, bool toFront);
// The logged insert every pusher uses. queueLock held.
void PushMessageQueueInLock(MsgPack message, bool toFront);
// Puts several messages at the front at once, the first of them foremost.
// Room for all of them is made before any goes in, so that none of them is
// taken for the oldest message and dropped. queueLock held.
void PushMessagesToFrontInLock(std::vector<MsgPack> messages);

bool PushMessage(const char* eventName);
void PushHeartbeatManually();

}  // namespace NorvoUpload

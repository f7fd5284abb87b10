#include "upload/message_data.h"

#include "core/secure_clear.h"
#include "core/static_heaps.h"
#include "upload/access_token.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {
std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeMessageDataHolder() {
    return NorvoLog::MakeHolder<MessageData>();
}
}  // namespace

// The token must not outlive the record in freed memory.
MessageData::~MessageData() { NorvoCore::SecureClear(accessToken); }

MessageData& GetMessageData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<MessageData>(slot, MakeMessageDataHolder);
}

}  // namespace NorvoUpload

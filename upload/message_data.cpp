#include "upload/message_data.h"

#include "core/static_heaps.h"

namespace NorvoUpload {
namespace {
std::unique_ptr<NorvoLog::StaticHeaps::HolderBase> MakeMessageDataHolder() {
    return NorvoLog::MakeHolder<MessageData>();
}
}  // namespace

MessageData& GetMessageData() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<MessageData>(slot, MakeMessageDataHolder);
}

}  // namespace NorvoUpload

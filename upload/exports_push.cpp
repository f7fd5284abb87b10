// The upload family's push exports: thin, and no exception leaves them.
#include "core/log.h"
#include "include/norvo_upload.h"
#include "upload/message_builder.h"

bool Norvo_PushMessage(const char* eventName) {
    try {
        return NorvoUpload::PushMessage(eventName);
    } catch (...) {
        Log("PushMessage", LogError, "Exception occurred.\n");
        return false;
    }
}

void Norvo_PushHeartbeatManually(void) {
    try {
        NorvoUpload::PushHeartbeatManually();
    } catch (...) {
        Log("PushHeartbeatManually", LogError, "Exception occurred.\n");
    }
}

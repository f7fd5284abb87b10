#pragma once
// The shared record of application, session and machine texts.
#include <string>

#include "core/zsync.h"

namespace NorvoLog {

struct GlobalValues {
    std::string project;
    std::string platform;
    std::string user_id;  // guarded by userIdLock
    std::string session_id;
    std::string geo_country;
    std::string geo_region;
    std::string geo_city;
    std::string user_ip;
    std::string language;
    std::string region;
    std::string system_os;
    std::string system_processor;
    std::string system_memory;
    std::string system_display;
    std::string system_display_memory;
    std::string hwid;
    std::string app_hash;
    std::string user_agent;
    std::string os_caption;

    NorvoCore::ZMutex userIdLock;

    // project, platform, language, region and user_agent all set.
    bool IsSetUp() const;
    std::string CopyUserId();
    void SetUserId(const std::string& id);
};

GlobalValues* GetGlobalValues();

}  // namespace NorvoLog

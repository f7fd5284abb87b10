#include "services/service_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "account/account_text.h"
#include "core/log.h"

namespace NorvoAccount {

template <>
picojson::array* GetJsonObjectValue<picojson::array>(picojson::value& root, const std::string& key, bool* notFound) {
    // An absent list is the caller's to judge: it is not logged here.
    return ReadJsonMember<picojson::array>(root, key, false, notFound);
}

template <>
double* GetJsonObjectValue<double>(picojson::value& root, const std::string& key) {
    return ReadJsonMember<double>(root, key, true, nullptr);
}

template <>
std::string* GetJsonObjectValue<std::string>(picojson::value& root, const std::string& key) {
    return ReadJsonMember<std::string>(root, key, true, nullptr);
}

}  // namespace NorvoAccount

namespace Vessa {

bool ServiceNumber(double number, int32_t* out) {
    if (!(number > -1.0)) return false;
    if (number >= 2147483648.0) {
        *out = INT32_MAX;
        return true;
    }
    *out = static_cast<int32_t>(std::trunc(number));
    return true;
}

std::string PlatformLabel(const std::string& platform) {
    if (platform == "WIN.GOOGLE") return "WinGoogle";
    if (platform == "WIN.MSPC") return "MSPC";
    if (platform == "WIN.STEAM") return "Steam";
    if (platform == "WIN.EPIC") return "Epic";
    return "PC";
}

std::string MakeServiceJwtPayloadText(const std::string& audience, uint64_t iat, const std::string& issuer,
                                      const std::string& pf, const std::string& sub, const std::string& title) {
    picojson::object claims;
    claims["aud"] = picojson::value(picojson::array{picojson::value(audience)});
    claims["exp"] = picojson::value(static_cast<double>(iat + 600));
    claims["iat"] = picojson::value(static_cast<double>(iat));
    claims["iss"] = picojson::value(issuer);
    claims["pf"] = picojson::value(pf);
    claims["sub"] = picojson::value(sub);
    claims["tit"] = picojson::value(title);
    return picojson::value(claims).serialize();
}

}  // namespace Vessa

namespace RewardClient {
namespace {

using NorvoAccount::GetJsonObjectValue;

constexpr const char* kFetch = "CallRewardFetchApi";

// A number member read by the service's rule; false when missing, of the
// wrong type or negative (the reader logs the first two itself).
bool ReadNumber(picojson::value& item, const char* key, int32_t* out) {
    double* number = GetJsonObjectValue<double>(item, key);
    return number && Vessa::ServiceNumber(*number, out);
}

bool ReadGeneral(picojson::value& item, size_t i, GeneralReward& reward) {
    std::string* id = GetJsonObjectValue<std::string>(item, "d_incentive_id");
    if (!id) {
        Log(kFetch, LogError, "d_incentive_list[%zu].d_incentive_id is invalid.\n", i);
        return false;
    }
    int32_t type = 0;
    if (!ReadNumber(item, "d_incentive_type", &type)) {
        Log(kFetch, LogError, "d_incentive_list[%zu].d_incentive_type is invalid.\n", i);
        return false;
    }
    int32_t status = 0;
    if (!ReadNumber(item, "reward_status", &status)) {
        Log(kFetch, LogError, "d_incentive_list[%zu].reward_status is invalid.\n", i);
        return false;
    }
    if (status > 3) {
        Log(kFetch, LogError, "d_incentive_list[%zu].reward_status is invalid value. (%d)\n", i, status);
        return false;
    }
    if (type >= 1 && type <= 4) {
        reward.incentiveType = static_cast<uint32_t>(type - 1);
    } else {
        Log(kFetch, LogWarning, "d_incentive_list[%zu].d_incentive_type is %d. (Unknown)\n", i, type);
        reward.incentiveType = 4;
    }
    reward.incentiveId = *id;
    reward.rewardStatus = static_cast<uint32_t>(status);
    return true;
}

bool ReadDrop(picojson::value& item, size_t j, size_t k, TwitchDrop& drop) {
    char p[128];
    std::snprintf(p, sizeof p, "twitch_d_incentive_list[%zu].twitch_reward_list[%zu]", j, k);
    std::string* id = GetJsonObjectValue<std::string>(item, "twitch_benefit_id");
    if (!id) {
        Log(kFetch, LogError, "%s.twitch_benefit_id is invalid.\n", p);
        return false;
    }
    int32_t status = 0;
    if (!ReadNumber(item, "twitch_reward_status", &status)) {
        Log(kFetch, LogError, "%s.twitch_reward_status is invalid.\n", p);
        return false;
    }
    if (status > 3) {
        Log(kFetch, LogError, "%s.twitch_reward_status is invalid value. (%d)\n", p, status);
        return false;
    }
    drop.benefitId = *id;
    drop.rewardStatus = static_cast<uint32_t>(status);
    return true;
}

bool ReadTwitch(picojson::value& item, size_t j, TwitchIncentive& incentive) {
    char p[128];
    std::snprintf(p, sizeof p, "twitch_d_incentive_list[%zu]", j);
    std::string* id = GetJsonObjectValue<std::string>(item, "d_incentive_id");
    if (!id) {
        Log(kFetch, LogError, "%s.d_incentive_id is invalid.\n", p);
        return false;
    }
    int32_t type = 0;
    if (!ReadNumber(item, "d_incentive_type", &type)) {
        Log(kFetch, LogError, "%s.d_incentive_type is invalid.\n", p);
        return false;
    }
    if (type != 3) {
        Log(kFetch, LogError, "%s.d_incentive_type is invalid value. (%d)\n", p, type);
        return false;
    }
    bool absent = false;
    picojson::array* drops = GetJsonObjectValue<picojson::array>(item, "twitch_reward_list", &absent);
    if (!drops && !absent) {
        Log(kFetch, LogError, "%s.twitch_reward_list is invalid.\n", p);
        return false;
    }
    incentive.incentiveId = *id;
    if (drops) {
        for (size_t k = 0; k < drops->size(); ++k) {
            TwitchDrop drop;
            if (!ReadDrop((*drops)[k], j, k, drop)) return false;
            incentive.drops.push_back(std::move(drop));
        }
    }
    return true;
}

}  // namespace

bool ReadRewardList(picojson::value& root, RewardList& out) {
    RewardList list;
    int32_t auth = 0;
    if (!ReadNumber(root, "twitch_auth_status", &auth)) {
        Log(kFetch, LogError, "twitch_auth_status is invalid.\n");
        return false;
    }
    if (auth > 2) {
        Log(kFetch, LogError, "twitch_auth_status is invalid value. (%d)\n", auth);
        return false;
    }
    list.twitchAuthStatus = static_cast<uint32_t>(auth);

    bool absent = false;
    picojson::array* general = GetJsonObjectValue<picojson::array>(root, "d_incentive_list", &absent);
    if (!general && !absent) {
        Log(kFetch, LogError, "d_incentive_list is invalid.\n");
        return false;
    }
    if (general) {
        for (size_t i = 0; i < general->size(); ++i) {
            GeneralReward reward;
            if (!ReadGeneral((*general)[i], i, reward)) return false;
            list.generalRewards.push_back(std::move(reward));
        }
    }
    picojson::array* twitch = GetJsonObjectValue<picojson::array>(root, "twitch_d_incentive_list", &absent);
    if (!twitch && !absent) {
        Log(kFetch, LogError, "twitch_d_incentive_list is invalid.\n");
        return false;
    }
    if (twitch) {
        for (size_t j = 0; j < twitch->size(); ++j) {
            TwitchIncentive incentive;
            if (!ReadTwitch((*twitch)[j], j, incentive)) return false;
            list.twitchIncentives.push_back(std::move(incentive));
        }
    }
    out.twitchAuthStatus = list.twitchAuthStatus;
    out.generalRewards = std::move(list.generalRewards);
    out.twitchIncentives = std::move(list.twitchIncentives);
    return true;
}

std::string MakeRewardSubmitBody(const std::unordered_set<std::string>& generalIds,
                                 const std::unordered_set<std::string>& twitchBenefitIds) {
    auto sorted = [](const std::unordered_set<std::string>& ids) {
        std::vector<std::string> list(ids.begin(), ids.end());
        std::sort(list.begin(), list.end());
        picojson::array out;
        for (std::string& id : list) out.push_back(picojson::value(std::move(id)));
        return picojson::value(std::move(out));
    };
    picojson::object body;
    body["d_incentive_id"] = sorted(generalIds);
    body["twitch_benefit_id"] = sorted(twitchBenefitIds);
    return picojson::value(body).serialize();
}

}  // namespace RewardClient

namespace ExternalLink {

Vessa::ServiceApiResult ReadLinkList(picojson::value& root, std::unordered_map<std::string, bool>& out) {
    using NorvoAccount::GetJsonObjectValue;
    constexpr const char* kName = "ExternalLinkCheckThread";
    bool absent = false;
    picojson::array* list = GetJsonObjectValue<picojson::array>(root, "link_list", &absent);
    if (!list) {
        if (absent) {
            out.clear();
            return Vessa::ServiceApiResult::Success;
        }
        Log(kName, LogError, "link_list is invalid.\n");
        return Vessa::ServiceApiResult::DataInvalid;
    }
    std::unordered_map<std::string, bool> links;
    for (size_t i = 0; i < list->size(); ++i) {
        picojson::value& item = (*list)[i];
        const int index = i > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(i);
        std::string* id = GetJsonObjectValue<std::string>(item, "external_service_id");
        if (!id) {
            Log(kName, LogError, "link_list[%d].external_service_id is invalid.\n", index);
            return Vessa::ServiceApiResult::DataInvalid;
        }
        double* number = GetJsonObjectValue<double>(item, "link_status");
        int32_t status = 0;
        if (!number || !Vessa::ServiceNumber(*number, &status)) {
            Log(kName, LogError, "link_list[%d].link_status is invalid.\n", index);
            return Vessa::ServiceApiResult::DataInvalid;
        }
        links.emplace(*id, status != 0);
    }
    out.swap(links);
    return Vessa::ServiceApiResult::Success;
}

}  // namespace ExternalLink

#pragma once
// The reward and external-link client's work that needs no Windows call: the
// result codes, the service JWT's payload, the member readers and number rule
// of the service's answers, the reward lists and their validating reader, the
// submit body and the external-link answer. Also built natively for the
// sanitizer tests.
#include <picojson.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace NorvoAccount {

// The outcome of every service request, worker and result export.
enum class ServiceApiResult : int32_t {
    None = 0,
    Success = 1,
    Cancelled = 2,
    Maintenance = 3,
    Unauthorized = 4,
    Error = 5,
    RequestFailed = 6,
    ResponseInvalid = 7,
    DataInvalid = 8,
};

// Member readers of the service's answers, logged under "GetJsonObjectValue".
// The array reader tells an absent member (notFound set, nothing logged) from
// one of the wrong type; the others read required members.
template <class T>
T* GetJsonObjectValue(picojson::value& root, const std::string& key, bool* notFound);
template <>
picojson::array* GetJsonObjectValue<picojson::array>(picojson::value& root, const std::string& key, bool* notFound);
template <class T>
T* GetJsonObjectValue(picojson::value& root, const std::string& key);
template <>
double* GetJsonObjectValue<double>(picojson::value& root, const std::string& key);
template <>
std::string* GetJsonObjectValue<std::string>(picojson::value& root, const std::string& key);

}  // namespace NorvoAccount

namespace Vessa {

using NorvoAccount::ServiceApiResult;

// A status or type number of an answer. The decision is made on the double,
// so that no value outside 32 bits reaches an integer conversion: at or below
// -1 (and NaN) it is invalid; at or above 2^31 it is taken as INT32_MAX, so
// that the range rules refuse it with its own message; otherwise truncated
// toward zero (-0.5 reads as 0).
bool ServiceNumber(double number, int32_t* out);

// "pf" of the service JWT for GlobalValues::platform (exact comparison).
std::string PlatformLabel(const std::string& platform);

// The compact payload text of a service JWT: seven claims in key order.
std::string MakeServiceJwtPayloadText(const std::string& audience, uint64_t iat, const std::string& issuer,
                                      const std::string& pf, const std::string& sub, const std::string& title);

}  // namespace Vessa

namespace RewardClient {

struct GeneralReward {
    std::string incentiveId;
    uint32_t incentiveType = 0;
    uint32_t rewardStatus = 0;
};

struct TwitchDrop {
    std::string benefitId;
    uint32_t rewardStatus = 0;
};

struct TwitchIncentive {
    std::string incentiveId;
    std::vector<TwitchDrop> drops;
};

struct RewardList {
    uint32_t twitchAuthStatus = 0;
    std::vector<GeneralReward> generalRewards;
    std::vector<TwitchIncentive> twitchIncentives;

    void Clear() {
        twitchAuthStatus = 0;
        generalRewards.clear();
        twitchIncentives.clear();
    }
};

// Reads a fetch answer into `out` (logged under "CallRewardFetchApi"). The
// first invalid member logs its message and the whole answer is refused:
// false, and `out` is left as it was.
bool ReadRewardList(picojson::value& root, RewardList& out);

// {"d_incentive_id":[...],"twitch_benefit_id":[...]}: both members always
// present; the IDs sorted bytewise, so that the same sets give the same bytes.
std::string MakeRewardSubmitBody(const std::unordered_set<std::string>& generalIds,
                                 const std::unordered_set<std::string>& twitchBenefitIds);

}  // namespace RewardClient

namespace ExternalLink {

// Reads an external-link answer (logged under "ExternalLinkCheckThread"):
// Success with the map filled (the first entry of an ID wins), or DataInvalid
// with the map untouched.
Vessa::ServiceApiResult ReadLinkList(picojson::value& root, std::unordered_map<std::string, bool>& out);

}  // namespace ExternalLink

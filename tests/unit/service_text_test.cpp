// The service client's windows-free text work: the fetch answer's validator,
// the number rule, the submit body, the service JWT payload and the
// external-link answer. Also run natively under the sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "account/account_text.h"
#include "services/service_text.h"
#include "tests/unit/log_capture.h"

using namespace RewardClient;

namespace {

picojson::value Parse(const char* text) {
    picojson::value v;
    const std::string error = NorvoAccount::ParseAnswer(text, v);
    EXPECT_EQ(error, "") << text;
    return v;
}

struct FetchCase {
    const char* name;
    const char* answer;
    const char* line;  // "" for a valid answer
};

const FetchCase kFetchCases[] = {
    {"OnlyStatus", R"({"twitch_auth_status":2})", ""},
    {"AbsentListsAreEmpty", R"({"twitch_auth_status":0,"other":[1]})", ""},
    {"StatusMissing", R"({"d_incentive_list":[]})", "ERROR: CallRewardFetchApi: twitch_auth_status is invalid.\n"},
    {"StatusAsString", R"({"twitch_auth_status":"1"})", "ERROR: CallRewardFetchApi: twitch_auth_status is invalid.\n"},
    {"StatusNegative", R"({"twitch_auth_status":-1})", "ERROR: CallRewardFetchApi: twitch_auth_status is invalid.\n"},
    {"StatusThree", R"({"twitch_auth_status":3})",
     "ERROR: CallRewardFetchApi: twitch_auth_status is invalid value. (3)\n"},
    // Beyond 32 bits a status is capped, never wrapped back into range.
    {"Status2Pow32Plus3", R"({"twitch_auth_status":4294967299})",
     "ERROR: CallRewardFetchApi: twitch_auth_status is invalid value. (2147483647)\n"},
    {"Status1e19", R"({"twitch_auth_status":1e19})",
     "ERROR: CallRewardFetchApi: twitch_auth_status is invalid value. (2147483647)\n"},
    {"RootIsArray", R"([{"twitch_auth_status":1}])", "ERROR: GetJsonObjectValue: root is not an object.\n"},
    {"GeneralListNull", R"({"twitch_auth_status":1,"d_incentive_list":null})",
     "ERROR: CallRewardFetchApi: d_incentive_list is invalid.\n"},
    {"GeneralItemNotObject", R"({"twitch_auth_status":1,"d_incentive_list":[7]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].d_incentive_id is invalid.\n"},
    {"GeneralIdNumber", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":1,"d_incentive_type":1,"reward_status":0}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].d_incentive_id is invalid.\n"},
    {"GeneralTypeNegative", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":-1,"reward_status":0}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].d_incentive_type is invalid.\n"},
    {"GeneralStatusMissing", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":1}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].reward_status is invalid.\n"},
    {"GeneralStatusFour", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":1,"reward_status":4}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].reward_status is invalid value. (4)\n"},
    // 2^32 + 3 must not read as 3.
    {"GeneralStatus2Pow32Plus3", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":1,"reward_status":4294967299}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[0].reward_status is invalid value. (2147483647)\n"},
    // The last item of a long list fails: nothing of the answer is taken.
    {"LastItemFails", R"({"twitch_auth_status":1,"d_incentive_list":[{"d_incentive_id":"a","d_incentive_type":1,"reward_status":0},{"d_incentive_id":"b","d_incentive_type":2,"reward_status":1},{"d_incentive_id":"c","d_incentive_type":2}]})",
     "ERROR: CallRewardFetchApi: d_incentive_list[2].reward_status is invalid.\n"},
    {"TwitchListString", R"({"twitch_auth_status":1,"twitch_d_incentive_list":"x"})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list is invalid.\n"},
    {"TwitchIdMissing", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_type":3}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].d_incentive_id is invalid.\n"},
    {"TwitchTypeOne", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t","d_incentive_type":1}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].d_incentive_type is invalid value. (1)\n"},
    {"TwitchTypeMissing", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t"}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].d_incentive_type is invalid.\n"},
    {"TwitchDropsObject", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t","d_incentive_type":3,"twitch_reward_list":{}}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].twitch_reward_list is invalid.\n"},
    {"DropIdMissing", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t","d_incentive_type":3,"twitch_reward_list":[{"twitch_reward_status":0}]}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].twitch_reward_list[0].twitch_benefit_id is invalid.\n"},
    {"DropStatusNegative", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t","d_incentive_type":3,"twitch_reward_list":[{"twitch_benefit_id":"b","twitch_reward_status":-1}]}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[0].twitch_reward_list[0].twitch_reward_status is invalid.\n"},
    {"DropStatusSeven", R"({"twitch_auth_status":1,"twitch_d_incentive_list":[{"d_incentive_id":"t","d_incentive_type":3},{"d_incentive_id":"u","d_incentive_type":3,"twitch_reward_list":[{"twitch_benefit_id":"b","twitch_reward_status":0},{"twitch_benefit_id":"c","twitch_reward_status":7}]}]})",
     "ERROR: CallRewardFetchApi: twitch_d_incentive_list[1].twitch_reward_list[1].twitch_reward_status is invalid value. (7)\n"},
};

class FetchAnswers : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchAnswers, AreTakenWholeOrNotAtAll) {
    const FetchCase& c = GetParam();
    LogCapture log;
    picojson::value root = Parse(c.answer);
    RewardList list;
    list.twitchAuthStatus = 9;
    list.generalRewards.push_back({"before", 1, 1});
    const bool ok = ReadRewardList(root, list);
    if (!*c.line) {
        EXPECT_TRUE(ok) << log.All();
        EXPECT_TRUE(list.generalRewards.empty());
        EXPECT_TRUE(list.twitchIncentives.empty());
        EXPECT_FALSE(log.Has("ERROR")) << log.All();
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.HasLine(c.line)) << log.All();
    // The first failure ends the reading: one line of the validator only.
    EXPECT_EQ(log.Count("ERROR: CallRewardFetchApi"), 1u) << log.All();
    EXPECT_EQ(list.twitchAuthStatus, 9u);
    ASSERT_EQ(list.generalRewards.size(), 1u);
    EXPECT_EQ(list.generalRewards[0].incentiveId, "before");
}

INSTANTIATE_TEST_SUITE_P(ServiceText, FetchAnswers, ::testing::ValuesIn(kFetchCases),
                         [](const ::testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

}  // namespace

TEST(ServiceTextFetch, ValuesTypesAndOrderOfAValidAnswer) {
    LogCapture log;
    picojson::value root = Parse(R"({"twitch_auth_status":2.9,"d_incentive_list":[
        {"d_incentive_id":"g0","d_incentive_type":0,"reward_status":3.7},
        {"d_incentive_id":"g1","d_incentive_type":1,"reward_status":-0.5},
        {"d_incentive_id":"g4","d_incentive_type":4,"reward_status":1},
        {"d_incentive_id":"g1","d_incentive_type":5,"reward_status":2}],
      "twitch_d_incentive_list":[{"d_incentive_id":"t0","d_incentive_type":3},
        {"d_incentive_id":"t1","d_incentive_type":3.2,"twitch_reward_list":[
          {"twitch_benefit_id":"b0","twitch_reward_status":3},{"twitch_benefit_id":"b1","twitch_reward_status":0}]}]})");
    RewardList list;
    ASSERT_TRUE(ReadRewardList(root, list)) << log.All();
    EXPECT_EQ(list.twitchAuthStatus, 2u);
    ASSERT_EQ(list.generalRewards.size(), 4u);
    const struct {
        const char* id;
        uint32_t type, status;
    } want[] = {{"g0", 4, 3}, {"g1", 0, 0}, {"g4", 3, 1}, {"g1", 4, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list.generalRewards[i].incentiveId, want[i].id) << i;
        EXPECT_EQ(list.generalRewards[i].incentiveType, want[i].type) << i;
        EXPECT_EQ(list.generalRewards[i].rewardStatus, want[i].status) << i;
    }
    EXPECT_TRUE(log.HasLine("WARNING: CallRewardFetchApi: d_incentive_list[0].d_incentive_type is 0. (Unknown)\n"));
    EXPECT_TRUE(log.HasLine("WARNING: CallRewardFetchApi: d_incentive_list[3].d_incentive_type is 5. (Unknown)\n"));
    ASSERT_EQ(list.twitchIncentives.size(), 2u);
    EXPECT_EQ(list.twitchIncentives[0].incentiveId, "t0");
    EXPECT_TRUE(list.twitchIncentives[0].drops.empty());
    ASSERT_EQ(list.twitchIncentives[1].drops.size(), 2u);
    EXPECT_EQ(list.twitchIncentives[1].drops[0].benefitId, "b0");
    EXPECT_EQ(list.twitchIncentives[1].drops[0].rewardStatus, 3u);
    EXPECT_EQ(list.twitchIncentives[1].drops[1].benefitId, "b1");
}

TEST(ServiceTextNumbers, DecidedOnTheDouble) {
    const struct {
        double number;
        bool ok;
        int32_t value;
    } cases[] = {{0, true, 0},          {2.9, true, 2},          {-0.5, true, 0},
                 {-1, false, 0},        {-1e300, false, 0},      {2147483647.0, true, INT32_MAX},
                 {2147483648.0, true, INT32_MAX}, {4294967296.0, true, INT32_MAX}, {1e19, true, INT32_MAX},
                 {std::nan(""), false, 0}};
    for (const auto& c : cases) {
        int32_t out = -7;
        EXPECT_EQ(Vessa::ServiceNumber(c.number, &out), c.ok) << c.number;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.number;
        }
    }
}

TEST(ServiceTextSubmit, ExactBodyBytes) {
    EXPECT_EQ(MakeRewardSubmitBody({"g2", "a/b", "g10"}, {"bn\"1"}),
              R"({"d_incentive_id":["a\/b","g10","g2"],"twitch_benefit_id":["bn\"1"]})");
    EXPECT_EQ(MakeRewardSubmitBody({}, {"t2", "t1"}), R"({"d_incentive_id":[],"twitch_benefit_id":["t1","t2"]})");
}

TEST(ServiceTextJwt, PayloadAndPlatformLabels) {
    EXPECT_EQ(Vessa::MakeServiceJwtPayloadText("https://h/x", 1700000000, "https://iss/", "Steam", "crm-1", "proj"),
              R"({"aud":["https:\/\/h\/x"],"exp":1700000600,"iat":1700000000,"iss":"https:\/\/iss\/","pf":"Steam",)"
              R"("sub":"crm-1","tit":"proj"})");
    const struct {
        const char* platform;
        const char* label;
    } labels[] = {{"WIN.GOOGLE", "WinGoogle"}, {"WIN.MSPC", "MSPC"}, {"WIN.STEAM", "Steam"}, {"WIN.EPIC", "Epic"},
                  {"win.steam", "PC"},         {"", "PC"},          {"Windows", "PC"},     {"WIN.STEAM ", "PC"}};
    for (const auto& l : labels) EXPECT_EQ(Vessa::PlatformLabel(l.platform), l.label) << l.platform;
}

TEST(ServiceTextLinks, FirstEntryWinsAndAnyFailureKeepsTheMap) {
    using ExternalLink::ReadLinkList;
    using R = Vessa::ServiceApiResult;
    LogCapture log;
    std::unordered_map<std::string, bool> links;
    picojson::value root = Parse(R"({"link_list":[{"external_service_id":"steam","link_status":0.5},
        {"external_service_id":"twitch","link_status":3},{"external_service_id":"steam","link_status":1}]})");
    ASSERT_EQ(ReadLinkList(root, links), R::Success);
    EXPECT_EQ(links.size(), 2u);
    EXPECT_FALSE(links.at("steam"));
    EXPECT_TRUE(links.at("twitch"));

    const struct {
        const char* answer;
        const char* line;
    } failures[] = {
        {R"({"link_list":{}})", "ERROR: ExternalLinkCheckThread: link_list is invalid.\n"},
        {R"([])", "ERROR: ExternalLinkCheckThread: link_list is invalid.\n"},
        {R"({"link_list":[{"external_service_id":"a","link_status":1},{"link_status":1}]})",
         "ERROR: ExternalLinkCheckThread: link_list[1].external_service_id is invalid.\n"},
        {R"({"link_list":[{"external_service_id":"a","link_status":-1}]})",
         "ERROR: ExternalLinkCheckThread: link_list[0].link_status is invalid.\n"},
        {R"({"link_list":[{"external_service_id":"a","link_status":"1"}]})",
         "ERROR: ExternalLinkCheckThread: link_list[0].link_status is invalid.\n"},
    };
    for (const auto& f : failures) {
        log.Clear();
        picojson::value bad = Parse(f.answer);
        EXPECT_EQ(ReadLinkList(bad, links), R::DataInvalid) << f.answer;
        EXPECT_TRUE(log.HasLine(f.line)) << log.All();
        EXPECT_EQ(links.size(), 2u);
    }
    picojson::value none = Parse(R"({"other":1})");
    EXPECT_EQ(ReadLinkList(none, links), R::Success);
    EXPECT_TRUE(links.empty());
}

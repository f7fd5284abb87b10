// The demo: plays a game session against the library, the way a game's
// script code drives it, against the local mock token, log and account
// servers: it links the player's account, logs a session, logs the player in
// by device code, fetches and grants rewards, checks the linked external
// accounts, logs the player out, then prints what the log-collection server
// received, as it decoded it.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/norvo_account.h"
#include "include/norvo_services.h"
#include "include/norvo_upload.h"
#include "tests/host/qr_terminal.h"
#include "tests/host/test_host.h"
#include "tests/session/session_support.h"

#define NV(name) host.Fn<decltype(&name)>(#name)

namespace {
void PrintLines(TestHost& host) {
    for (const LogLine& line : host.Lines()) std::printf("  [library, level %d] %s", line.level, line.text.c_str());
    host.ClearLines();
}

bool WaitFor(TestHost& host, bool (*done)(TestHost&), int frames) {
    return host.RunFrames([&] { return done(host); }, frames);
}

// The login's status callbacks may run on the library's worker thread.
std::mutex gStatusLock;
std::vector<int> gStatuses;
void OnLoginStatus(int32_t status) {
    std::lock_guard<std::mutex> g(gStatusLock);
    gStatuses.push_back(status);
}
void OnMailLoginRefresh() { std::printf("demo: the user code was renewed\n"); }

// A device-code login: the verification address as a QR code, the user code
// on the terminal, the player's approval at the mock after a few frames, then
// the host's verdict. The token itself is never printed.
bool DeviceCodeLogin(TestHost& host) {
    session::MockHttp(true, "/account/idp", "{\"device_interval\":1}");
    NV(Norvo_SetLoginStatusCallback)(&OnLoginStatus);
    if (!NV(Norvo_StartLoginSequence)()) return false;
    if (!host.RunFrames([&] { return NV(Norvo_GetLoginStatus)() == 2; }, 600)) return false;
    const std::string uri = NV(Norvo_GetMailLoginURI)() ? NV(Norvo_GetMailLoginURI)() : "";
    const std::string code = NV(Norvo_GetMailLoginUserCode)() ? NV(Norvo_GetMailLoginUserCode)() : "";
    std::printf("demo: open this address (or scan it) and enter the code %s\n", code.c_str());
    PrintQRCodeForTerminal(host, uri.c_str());
    int frames = 0;
    host.RunFrames([&] { return ++frames >= 30; }, 30);
    session::MockHttp(true, "/account/approve", "{\"user_code\":" + picojson::value(code).serialize() + "}");
    std::printf("demo: the player approved the code at the verification page\n");
    if (!host.RunFrames([&] { return NV(Norvo_GetLoginStatus)() == 5; }, 900)) return false;
    std::printf("demo: logged in; the access token lives %d s more\n", NV(Norvo_GetLoginAccessTokenExpireSeconds)());
    NV(Norvo_NotifyLoginAppResult)(0);
    host.RunFrames([&] { return !NV(Norvo_IsLoginSequencePending)(); }, 600);
    NV(Norvo_FinishLoginSequence)();
    std::string sequence;
    {
        std::lock_guard<std::mutex> g(gStatusLock);
        for (int s : gStatuses) sequence += (sequence.empty() ? "" : " ") + std::to_string(s);
    }
    std::printf("demo: login status sequence: %s; final %d\n", sequence.c_str(), NV(Norvo_GetLoginStatus)());
    return true;
}

// The rewards waiting for the linked player, those the game grants, and the
// player's linked external accounts, each polled once a frame.
bool Services(TestHost& host) {
    if (!NV(Norvo_SetServiceClientParam)("norvo-svc-client", "norvo-svc-client-secret")) return false;
    if (!NV(Norvo_StartRewardFetchApi)()) return false;
    host.RunFrames([&] { return !NV(Norvo_WaitRewardApi)(); }, 600);
    std::printf("demo: reward fetch result %d: %d general reward(s), %d Twitch reward(s)\n",
                NV(Norvo_GetRewardFetchApiResult)(), static_cast<int>(NV(Norvo_GetGeneralRewards_Size)()),
                static_cast<int>(NV(Norvo_GetTwitchRewards_Size)()));
    for (int32_t i = 0; i < static_cast<int32_t>(NV(Norvo_GetGeneralRewards_Size)()); ++i) {
        GeneralRewardInfo reward{};
        NV(Norvo_GetGeneralRewards_At)(i, &reward);
        std::printf("demo:   general reward %s, granted by the game\n", reward.incentiveId);
        NV(Norvo_AddGrantedGeneralReward)(reward.incentiveId);
    }
    if (!NV(Norvo_StartRewardSubmitApi)()) return false;
    host.RunFrames([&] { return !NV(Norvo_WaitRewardApi)(); }, 600);
    std::printf("demo: granted rewards reported, result %d\n", NV(Norvo_GetRewardSubmitApiResult)());
    if (!NV(Norvo_StartExternalLinkCheckApi)()) return false;
    host.RunFrames([&] { return !NV(Norvo_WaitExternalLinkApi)(); }, 600);
    std::printf("demo: external-link check result %d: steam %d, twitch %d\n", NV(Norvo_GetExternalLinkCheckApiResult)(),
                NV(Norvo_GetExternalLinkStatus)("steam"), NV(Norvo_GetExternalLinkStatus)("twitch"));
    return NV(Norvo_GetRewardFetchApiResult)() == 1 && NV(Norvo_GetRewardSubmitApiResult)() == 1 &&
           NV(Norvo_GetExternalLinkCheckApiResult)() == 1;
}

std::vector<int> gLogoutStatuses;
void OnLogoutStatus(int32_t status) {
    std::lock_guard<std::mutex> g(gStatusLock);
    gLogoutStatuses.push_back(status);
}

// The player logs out: the library ends the login at the account service and
// forgets the credentials.
bool Logout(TestHost& host) {
    NV(Norvo_SetLogoutStatusCallback)(&OnLogoutStatus);
    if (!NV(Norvo_CanStartLogoutSequence)() || !NV(Norvo_StartLogoutSequence)()) return false;
    host.RunFrames([&] { return NV(Norvo_GetLogoutStatus)() >= 2; }, 600);
    NV(Norvo_FinishLogoutSequence)();
    std::string sequence;
    {
        std::lock_guard<std::mutex> g(gStatusLock);
        for (int s : gLogoutStatuses) sequence += (sequence.empty() ? "" : " ") + std::to_string(s);
    }
    std::printf("demo: logged out; logout status sequence: %s; credentials left: %s\n", sequence.c_str(),
                NV(Norvo_GetLoginRefreshToken)() ? "yes" : "none");
    return NV(Norvo_GetLogoutStatus)() == 2;
}
}  // namespace

int main() {
    TestHost host;
    if (!host.Load()) {
        std::fprintf(stderr, "demo: cannot load norvoUpload.dll\n");
        return 1;
    }
    std::printf("demo: norvoUpload %s loaded\n", NV(Norvo_GetLibraryVersion)());

    // 1. Thread functions and the log callback.
    host.InstallThreadFunctions();
    host.InstallLogCallback(TestHost::CallbackMode::ReturnTrue);
    NV(Norvo_SetLogCategoryThreshold)(1);
    NV(Norvo_Log)("Hello from the game host.\n");

    // 2. Settings before initialization.
    const std::string userId = session::NewUserId();
    NV(Norvo_SetAppInformations)("norvo-demo", "Windows", "en", "GB");
    NV(Norvo_SetUserID)(userId.c_str());
    NV(Norvo_SetAppVersion)("0.9.1");
    NV(Norvo_SetSaveSlot)(2);
    NV(Norvo_SetMailLoginRefreshCallback)(&OnMailLoginRefresh);

    // The account client's parameters, and the account link on Windows. The
    // mock account service starts from its defaults: a test before may have
    // left its identity provider scripted.
    session::MockHttp(true, "/account/reset", "{}");
    NV(Norvo_SetDruxAccountClientParam)("norvo-test-client", "norvo-test-client-secret");
    NV(Norvo_UseDruxAccountOnWindows)(true);

    // 3 and 4. The auth-initialization sequence, phase 1 (link the player),
    // once a frame. The address is shown as a QR code; a few frames later the
    // player "links" (the mock is told so) and the game asks for a check.
    if (!NV(Norvo_PreInitializeAuthSeq)(1)) {
        PrintLines(host);
        std::fprintf(stderr, "demo: Norvo_PreInitializeAuthSeq(1) failed\n");
        return 1;
    }
    static std::string linkAddress;
    static std::string crmId;
    auto onAddress = [](const char* uri) { linkAddress = uri; };
    auto onAccount = [](const char* id) { crmId = id; };
    int frames = 0, result = 0, shownAt = -1;
    bool asked = false;
    while ((result = NV(Norvo_LoopInitializeAuthSeq)(onAddress, onAccount)) == 0 && frames < 1200) {
        ++frames;
        if (shownAt < 0 && !linkAddress.empty()) {
            shownAt = frames;
            std::printf("demo: link your account at %s\n", linkAddress.c_str());
            PrintQRCodeForTerminal(host, linkAddress.c_str());
        }
        if (!asked && shownAt >= 0 && frames - shownAt >= 30) {
            asked = true;
            session::MockHttp(true, "/account/link",
                              "{\"user\":\"" + userId + "\",\"state\":\"linked\",\"crmid\":\"crm-demo-" +
                                  userId.substr(0, 8) + "\",\"account_type\":\"1\"}");
            std::printf("demo: the player linked on another device; asking for a check: %s\n",
                        NV(Norvo_CheckDruxAccountLinkStatus)() ? "accepted" : "refused");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("demo: auth-initialization loop returned %d after %d frame(s)\n", result, frames + 1);
    if (result != 1) {
        PrintLines(host);
        std::fprintf(stderr, "demo: the account was not linked\n");
        return 1;
    }
    const char* accountId = NV(Norvo_GetDruxAccountID)();
    std::printf("demo: linked: CRM ID %s (told %s), account type %d\n", accountId ? accountId : "(none)",
                crmId.c_str(), NV(Norvo_GetDruxAccountType)());

    // 5. Logging.
    if (!NV(Norvo_StartLogging)()) {
        PrintLines(host);
        std::fprintf(stderr, "demo: Norvo_StartLogging failed\n");
        return 1;
    }
    std::printf("demo: logging started for user %s\n", NV(Norvo_GetUserID)());

    // 6. A few events with every kind of parameter.
    NV(Norvo_AddUserParameterStrings)("nickname", "Demo Player");
    NV(Norvo_AddUserParameterInteger)("level", 12);
    NV(Norvo_AddEventParameterInteger)("stage", 3);
    NV(Norvo_AddEventParameterFloat)("clear_time", 73.25f);
    NV(Norvo_AddEventParameterStrings)("difficulty", "hard");
    NV(Norvo_PushMessage)("stage_clear");

    const int32_t combo[] = {4, 8, 15};
    const float splits[] = {12.5f, 30.75f};
    const char* items[] = {"sword", "shield"};
    NV(Norvo_AddEventParameterArrayInteger)("combo", combo, 3);
    NV(Norvo_AddEventParameterArrayFloat)("splits", splits, 2);
    NV(Norvo_AddEventParameterArrayStrings)("items", items, 2);
    NV(Norvo_PushMessage)("inventory");

    const NorvoIntegerMapEntry wallet[] = {{"gold", 250}, {"gems", 3}};
    const NorvoFloatMapEntry position[] = {{"x", 1.5f}, {"y", -2.0f}};
    const NorvoStringMapEntry place[] = {{"zone", "north"}, {"room", "hall"}};
    NV(Norvo_AddEventParameterMapInteger)("wallet", wallet, 2);
    NV(Norvo_AddEventParameterMapFloat)("position", position, 2);
    NV(Norvo_AddEventParameterMapStrings)("place", place, 2);
    JSONTableRow* rows[2];
    for (int i = 0; i < 2; ++i) {
        rows[i] = NV(Norvo_JSONTableRow_New)();
        NV(Norvo_JSONTableRow_AddInt)(rows[i], i + 1);
        NV(Norvo_JSONTableRow_AddFloat)(rows[i], 0.5f * (i + 1));
        NV(Norvo_JSONTableRow_AddString)(rows[i], i == 0 ? "first" : "second");
    }
    NV(Norvo_AddEventParameterTable)("ranking", rows, 2);
    for (JSONTableRow* row : rows) NV(Norvo_JSONTableRow_Delete)(row);
    NV(Norvo_PushMessage)("session_summary");

    // The game goes to the background and comes back.
    NV(Norvo_SetSuspended)(true);
    NV(Norvo_SetInFocus)(false);
    NV(Norvo_PushMessage)("paused");
    NV(Norvo_SetSuspended)(false);
    NV(Norvo_SetInFocus)(true);

    // Frames pass until everything has gone out.
    WaitFor(host, [](TestHost& h) {
        return h.Fn<decltype(&Norvo_GetMessagesNumInQueue)>("Norvo_GetMessagesNumInQueue")() == 0 &&
               h.Fn<decltype(&Norvo_GetSentMessagesNum)>("Norvo_GetSentMessagesNum")() >= 5;
    }, 600);
    std::printf("demo: counters: sent %u, queued %u, post NG %u, post errors %u, token NG %u, token errors %u, "
                "recovery waits %u\n",
                NV(Norvo_GetSentMessagesNum)(), NV(Norvo_GetMessagesNumInQueue)(), NV(Norvo_GetPostNgCount)(),
                NV(Norvo_GetPostErrorCount)(), NV(Norvo_GetAccessTokenNgCount)(), NV(Norvo_GetAccessTokenErrorCount)(),
                NV(Norvo_GetRecoveryWaitModeCount)());

    // The player logs in by device code.
    if (!DeviceCodeLogin(host)) {
        PrintLines(host);
        std::fprintf(stderr, "demo: the device-code login failed\n");
        return 1;
    }
    if (!Services(host)) {
        PrintLines(host);
        std::fprintf(stderr, "demo: the reward and external-link services failed\n");
        return 1;
    }
    if (!Logout(host)) {
        PrintLines(host);
        std::fprintf(stderr, "demo: the logout failed\n");
        return 1;
    }
    session::MockHttp(true, "/account/reset", "{}");

    // 7. Shutdown.
    NV(Norvo_ShutdownLogging)();
    std::printf("demo: the library's log of the session:\n");
    PrintLines(host);

    host.RemoveLogCallbacks();
    host.Unload();

    std::printf("demo: what the log-collection server received, decoded:\n");
    int count = 0;
    for (const picojson::object& message : session::MessagesOf(userId)) {
        std::printf("  message %d: %s\n", ++count, picojson::value(message).serialize(true).c_str());
    }
    if (count == 0) {
        std::fprintf(stderr, "demo: the log-collection server received nothing\n");
        return 1;
    }
    std::printf("demo: %d message(s) received; session over, library unloaded.\n", count);
    return 0;
}

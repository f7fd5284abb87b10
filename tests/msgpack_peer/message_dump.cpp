// Writes the messages the upload builds, as the send thread would encode them,
// for a peer decoder to check: a message pushed through the exports, the
// "login" message with the machine data collected here, and a heartbeat.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/global_values.h"
#include "include/norvo_upload.h"
#include "upload/machine_data.h"
#include "upload/message_builder.h"
#include "upload/message_data.h"
#include "upload/upload_state.h"

using namespace NorvoUpload;

namespace {
bool Write(const std::string& path, const MsgPack& message) {
    const MsgPack::binary bytes = message.Dump();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: upload_message_dump <output dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    NorvoLog::GlobalValues& g = *NorvoLog::GetGlobalValues();
    g.project = "dump-project";
    g.platform = "Windows";
    g.language = "en";
    g.region = "US";
    g.SetUserId("0123ABCD-4567-89EF-0123-456789ABCDEF");
    g.session_id = "SESSION-DUMP";
    g.app_hash = "APPHASH";
    MessageData& d = GetMessageData();
    d.sessionLock.reset(new NorvoCore::ZMutex);
    d.systemAttributesLock.reset(new NorvoCore::ZMutex);
    d.timezoneLock.reset(new NorvoCore::ZMutex);
    d.queueLock.reset(new NorvoCore::ZMutex);
    d.sendEvent.reset(new NorvoCore::ZEvent);
    d.appVersion = "2.3.4";
    LoggingStarted = true;
    LoggingAvailable = true;

    if (!SetupWindowsLoginMessageParams([] { return false; })) return 3;

    Norvo_AddUserParameterStrings("nickname", "Zoë");
    Norvo_AddUserParameterInteger("level", 42);
    Norvo_AddEventParameterInteger("score", 5);
    Norvo_AddEventParameterInteger("negative", -33);
    Norvo_AddEventParameterFloat("ratio", 1.5f);
    Norvo_AddEventParameterStrings("stage", "forest/1");
    const int32_t ints[] = {1, 2, 70000};
    Norvo_AddEventParameterArrayInteger("ints", ints, 3);
    const float floats[] = {0.25f, -2.0f};
    Norvo_AddEventParameterArrayFloat("floats", floats, 2);
    const char* strings[] = {"a", nullptr, "c"};
    Norvo_AddEventParameterArrayStrings("strings", strings, 3);
    const NorvoIntegerMapEntry items[] = {{"sword", 1}, {"axe", 2}, {"sword", 9}};
    Norvo_AddEventParameterMapInteger("items", items, 3);
    const NorvoStringMapEntry names[] = {{"b", "B"}, {"a", nullptr}};
    Norvo_AddEventParameterMapStrings("names", names, 2);
    JSONTableRow* r1 = Norvo_JSONTableRow_New();
    JSONTableRow* r2 = Norvo_JSONTableRow_New();
    Norvo_JSONTableRow_AddInt(r1, 1);
    Norvo_JSONTableRow_AddFloat(r1, 0.5f);
    Norvo_JSONTableRow_AddString(r1, "x");
    JSONTableRow* rows[] = {r1, r2};
    Norvo_AddEventParameterTable("table", rows, 2);
    Norvo_JSONTableRow_Delete(r1);
    Norvo_JSONTableRow_Delete(r2);
    if (!Norvo_PushMessage("stage_clear")) return 4;
    if (d.queue.size() != 1) return 5;
    if (!Write(dir + "/pushed.msgpack", d.queue.back())) return 6;

    MsgPack login;
    MakeLoginMessage(login, 1700000000123456ull);
    if (!Write(dir + "/login.msgpack", login)) return 7;

    AppSuspended = true;
    AppInFocus = false;
    MsgPack heartbeat;
    MakeHeartbeatMessage(heartbeat, false);
    if (!Write(dir + "/heartbeat.msgpack", heartbeat)) return 8;
    MsgPack second;
    MakeHeartbeatMessage(second, false);
    if (!Write(dir + "/heartbeat2.msgpack", second)) return 9;

    LoggingAvailable = false;
    LoggingStarted = false;
    return 0;
}

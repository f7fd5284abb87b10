// The upload family's exports for parameters, table rows and pushes. Each is
// thin: it forwards, and no exception leaves it.
#include "core/export_guard.h"
#include "core/log.h"
#include "include/norvo_upload.h"
#include "upload/message_builder.h"
#include "upload/message_params.h"

using NorvoUpload::ParamTarget;

namespace {
constexpr ParamTarget kUser = ParamTarget::User;
constexpr ParamTarget kEvent = ParamTarget::Event;
}  // namespace

#define NORVO_PARAMETER_EXPORTS(Who, target)                                                                      \
    void Norvo_Add##Who##ParameterInteger(const char* key, int32_t value) {                                       \
        Guarded("Add" #Who "ParameterInteger",                                                                    \
                [&] { NorvoUpload::AddParameterInteger(target, "Add" #Who "ParameterInteger", key, value); });   \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterFloat(const char* key, float value) {                                           \
        Guarded("Add" #Who "ParameterFloat",                                                                      \
                [&] { NorvoUpload::AddParameterFloat(target, "Add" #Who "ParameterFloat", key, value); });       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterStrings(const char* key, const char* value) {                                   \
        Guarded("Add" #Who "ParameterStrings",                                                                    \
                [&] { NorvoUpload::AddParameterStrings(target, "Add" #Who "ParameterStrings", key, value); });   \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterArrayInteger(const char* key, const int32_t* values, int32_t count) {           \
        Guarded("Add" #Who "ParameterArrayInteger", [&] {                                                         \
            NorvoUpload::AddParameterArrayInteger(target, "Add" #Who "ParameterArrayInteger", key, values, count); \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterArrayFloat(const char* key, const float* values, int32_t count) {               \
        Guarded("Add" #Who "ParameterArrayFloat", [&] {                                                           \
            NorvoUpload::AddParameterArrayFloat(target, "Add" #Who "ParameterArrayFloat", key, values, count);   \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterArrayStrings(const char* key, const char* const* values, int32_t count) {       \
        Guarded("Add" #Who "ParameterArrayStrings", [&] {                                                         \
            NorvoUpload::AddParameterArrayStrings(target, "Add" #Who "ParameterArrayStrings", key, values, count); \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterMapInteger(const char* key, const NorvoIntegerMapEntry* entries, int32_t count) { \
        Guarded("Add" #Who "ParameterMapInteger", [&] {                                                           \
            NorvoUpload::AddParameterMapIntegerFromRecords(target, "Add" #Who "ParameterMapInteger", key, entries, \
                                                           count);                                                \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterMapFloat(const char* key, const NorvoFloatMapEntry* entries, int32_t count) {   \
        Guarded("Add" #Who "ParameterMapFloat", [&] {                                                             \
            NorvoUpload::AddParameterMapFloatFromRecords(target, "Add" #Who "ParameterMapFloat", key, entries,   \
                                                         count);                                                  \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterMapStrings(const char* key, const NorvoStringMapEntry* entries, int32_t count) { \
        Guarded("Add" #Who "ParameterMapStrings", [&] {                                                           \
            NorvoUpload::AddParameterMapStringsFromRecords(target, "Add" #Who "ParameterMapStrings", key, entries, \
                                                           count);                                                \
        });                                                                                                       \
    }                                                                                                             \
    void Norvo_Add##Who##ParameterTable(const char* key, JSONTableRow* const* rows, int32_t count) {              \
        Guarded("Add" #Who "ParameterTable", [&] {                                                                \
            NorvoUpload::AddParameterTableFromRows(target, "Add" #Who "ParameterTable", key, rows, count);       \
        });                                                                                                       \
    }

NORVO_PARAMETER_EXPORTS(User, kUser)
NORVO_PARAMETER_EXPORTS(Event, kEvent)
#undef NORVO_PARAMETER_EXPORTS

JSONTableRow* Norvo_JSONTableRow_New(void) {
    try {
        return NorvoUpload::NewJSONTableRow();
    } catch (...) {
        Log("JSONTableRow_New", LogError, "Exception occurred.\n");
        return nullptr;
    }
}

void Norvo_JSONTableRow_Delete(JSONTableRow* row) {
    Guarded("JSONTableRow_Delete", [&] { NorvoUpload::DeleteJSONTableRow(row); });
}

void Norvo_JSONTableRow_AddInt(JSONTableRow* row, int32_t value) {
    Guarded("JSONTableRow_AddInt", [&] { NorvoUpload::JSONTableRowAddInt(row, value); });
}

void Norvo_JSONTableRow_AddFloat(JSONTableRow* row, float value) {
    Guarded("JSONTableRow_AddFloat", [&] { NorvoUpload::JSONTableRowAddFloat(row, value); });
}

void Norvo_JSONTableRow_AddString(JSONTableRow* row, const char* value) {
    Guarded("JSONTableRow_AddString", [&] { NorvoUpload::JSONTableRowAddString(row, value); });
}


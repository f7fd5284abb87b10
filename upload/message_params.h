#pragma once
// User and event parameters collected between two pushes. Each parameter is a
// key mapped to a one-entry map {type tag: data}; a later parameter with the
// same key replaces the earlier one, whatever its kind.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/norvo_upload.h"
#include "upload/message_data.h"

// A host-owned row of tagged cells; tables copy its cells and never take it.
struct JSONTableRow {
    JSONTableRow() : cells(new std::vector<NorvoCore::msgpack11::MsgPack>) {}
    std::unique_ptr<std::vector<NorvoCore::msgpack11::MsgPack>> cells;
};

namespace NorvoUpload {

enum class ParamTarget { User, Event };

ParameterMap& TargetMap(ParamTarget target);

// {tag: data}, the form of every parameter and table cell.
MsgPack MakeTagged(const char* tag, MsgPack data);

// The common bodies; logName is the adder's log name.
void AddParameterInteger(ParamTarget target, const char* logName, const char* key, int32_t value);
void AddParameterFloat(ParamTarget target, const char* logName, const char* key, float value);
void AddParameterStrings(ParamTarget target, const char* logName, const char* key, const char* value);
void AddParameterArray(ParamTarget target, const char* tag, const char* logName, const char* key,
                       const int32_t* first, const int32_t* last);
void AddParameterArray(ParamTarget target, const char* tag, const char* logName, const char* key,
                       const float* first, const float* last);
void AddParameterArrayInteger(ParamTarget target, const char* logName, const char* key, const int32_t* values,
                              int32_t count);
void AddParameterArrayFloat(ParamTarget target, const char* logName, const char* key, const float* values,
                            int32_t count);
void AddParameterArrayStrings(ParamTarget target, const char* logName, const char* key, const char* const* values,
                              int32_t count);
void AddParameterMapInteger(ParamTarget target, const char* logName, const char* key,
                            const std::map<std::string, int32_t>& values);
void AddParameterMapFloat(ParamTarget target, const char* logName, const char* key,
                          const std::map<std::string, float>& values);
void AddParameterMapStrings(ParamTarget target, const char* logName, const char* key,
                            const std::map<std::string, std::string>& values);
void AddParameterTable(ParamTarget target, const char* logName, const char* key,
                       const std::vector<std::vector<MsgPack>>& rows);

// What the map and table exports do before the adder runs: they turn the
// host's records and row handles into the adder's arguments, refusing null
// record arrays, names and row handles (which are never read through).
void AddParameterMapIntegerFromRecords(ParamTarget target, const char* logName, const char* key,
                                       const NorvoIntegerMapEntry* entries, int32_t count);
void AddParameterMapFloatFromRecords(ParamTarget target, const char* logName, const char* key,
                                     const NorvoFloatMapEntry* entries, int32_t count);
void AddParameterMapStringsFromRecords(ParamTarget target, const char* logName, const char* key,
                                       const NorvoStringMapEntry* entries, int32_t count);
void AddParameterTableFromRows(ParamTarget target, const char* logName, const char* key,
                               JSONTableRow* const* rows, int32_t count);

// Row operations; an append that fails leaves the row as it was.
JSONTableRow* NewJSONTableRow();
void DeleteJSONTableRow(JSONTableRow* row);
void JSONTableRowAddInt(JSONTableRow* row, int32_t value);
void JSONTableRowAddFloat(JSONTableRow* row, float value);
void JSONTableRowAddString(JSONTableRow* row, const char* value);

}  // namespace NorvoUpload

// The twenty adders by name, each logging under its own name.
namespace NorvoUpload {
#define NORVO_PARAMETER_ADDERS(Who, target)                                                                    \
    inline void Add##Who##ParameterInteger(const char* key, int32_t value) {                                   \
        AddParameterInteger(target, "Add" #Who "ParameterInteger", key, value);                                \
    }                                                                                                          \
    inline void Add##Who##ParameterFloat(const char* key, float value) {                                       \
        AddParameterFloat(target, "Add" #Who "ParameterFloat", key, value);                                    \
    }                                                                                                          \
    inline void Add##Who##ParameterStrings(const char* key, const char* value) {                               \
        AddParameterStrings(target, "Add" #Who "ParameterStrings", key, value);                                \
    }                                                                                                          \
    inline void Add##Who##ParameterArrayInteger(const char* key, const int32_t* values, int32_t count) {       \
        AddParameterArrayInteger(target, "Add" #Who "ParameterArrayInteger", key, values, count);              \
    }                                                                                                          \
    inline void Add##Who##ParameterArrayFloat(const char* key, const float* values, int32_t count) {           \
        AddParameterArrayFloat(target, "Add" #Who "ParameterArrayFloat", key, values, count);                  \
    }                                                                                                          \
    inline void Add##Who##ParameterArrayStrings(const char* key, const char* const* values, int32_t count) {   \
        AddParameterArrayStrings(target, "Add" #Who "ParameterArrayStrings", key, values, count);              \
    }                                                                                                          \
    inline void Add##Who##ParameterMapInteger(const char* key, const std::map<std::string, int32_t>& values) { \
        AddParameterMapInteger(target, "Add" #Who "ParameterMapInteger", key, values);                         \
    }                                                                                                          \
    inline void Add##Who##ParameterMapFloat(const char* key, const std::map<std::string, float>& values) {     \
        AddParameterMapFloat(target, "Add" #Who "ParameterMapFloat", key, values);                             \
    }                                                                                                          \
    inline void Add##Who##ParameterMapStrings(const char* key,                                                 \
                                              const std::map<std::string, std::string>& values) {              \
        AddParameterMapStrings(target, "Add" #Who "ParameterMapStrings", key, values);                         \
    }                                                                                                          \
    inline void Add##Who##ParameterTable(const char* key, const std::vector<std::vector<MsgPack>>& rows) {     \
        AddParameterTable(target, "Add" #Who "ParameterTable", key, rows);                                     \
    }
NORVO_PARAMETER_ADDERS(User, ParamTarget::User)
NORVO_PARAMETER_ADDERS(Event, ParamTarget::Event)
#undef NORVO_PARAMETER_ADDERS
}  // namespace NorvoUpload

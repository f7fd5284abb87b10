#include "upload/message_params.h"

#include <utility>

#include "core/log.h"
#include "upload/upload_state.h"

namespace NorvoUpload {
namespace {

constexpr const char* kNotRunning = "Cannot add message. SendQueueThread is not running.\n";

bool RefusedNotRunning(const char* logName) {
    if (LoggingAvailable.load()) return false;
    Log(logName, LogWarning, "%s", kNotRunning);
    return true;
}

// The first checks of the scalar, map and table adders.
bool PassesCommonChecks(const char* logName, const char* key) {
    if (RefusedNotRunning(logName)) return false;
    if (!key) {
        Log(logName, LogError, "Key is null.\n");
        return false;
    }
    return true;
}

// The common last step: the map changes only once the value is whole, so a
// failure anywhere before leaves it as it was.
void Store(ParamTarget target, const char* key, MsgPack value) {
    TargetMap(target).insert_or_assign(MsgPack(key), std::move(value));
}

void LogException(const char* logName) { Log(logName, LogError, "Exception occurred.\n"); }

template <class T>
void AddArrayBody(ParamTarget target, const char* tag, const char* logName, const char* key, const T* first,
                  const T* last) {
    try {
        MsgPack::array items;
        items.reserve(static_cast<size_t>(last - first));
        for (const T* p = first; p != last; ++p) items.emplace_back(*p);
        Store(target, key, MakeTagged(tag, MsgPack(std::move(items))));
    } catch (...) {
        LogException(logName);
    }
}

template <class T>
void AddNumberArray(ParamTarget target, const char* tag, const char* logName, const char* key, const T* values,
                    int32_t count) {
    if (!key) {
        Log(logName, LogError, "Key is null.\n");
        return;
    }
    if (count != 0 && !values) {
        Log(logName, LogError, "Values is null.\n");
        return;
    }
    if (RefusedNotRunning(logName)) return;
    if (count < 0) {
        LogException(logName);
        return;
    }
    AddParameterArray(target, tag, logName, key, values, values + count);
}

// One-entry maps {name: value}, in the map's (bytewise) order.
template <class T>
void AddNameMap(ParamTarget target, const char* tag, const char* logName, const char* key,
                const std::map<std::string, T>& values) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        MsgPack::array items;
        items.reserve(values.size());
        for (const auto& entry : values) {
            MsgPack::object one;
            one.emplace(MsgPack(entry.first), MsgPack(entry.second));
            items.emplace_back(std::move(one));
        }
        Store(target, key, MakeTagged(tag, MsgPack(std::move(items))));
    } catch (...) {
        LogException(logName);
    }
}

// Builds the name map from the host's records: of two records with the same
// name the first wins. Null record arrays and names are refused.
template <class Record, class T, class Convert>
void AddNameMapFromRecords(ParamTarget target, const char* tag, const char* logName, const char* key,
                           const Record* entries, int32_t count, Convert convert) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        std::map<std::string, T> values;
        if (count > 0) {
            if (!entries) {
                Log(logName, LogError, "Some arguments are null.\n");
                return;
            }
            for (int32_t i = 0; i < count; ++i) {
                if (!entries[i].name) {
                    Log(logName, LogError, "Some arguments are null.\n");
                    return;
                }
            }
            for (int32_t i = 0; i < count; ++i) values.emplace(entries[i].name, convert(entries[i]));
        }
        AddNameMap<T>(target, tag, logName, key, values);
    } catch (...) {
        LogException(logName);
    }
}

}  // namespace

ParameterMap& TargetMap(ParamTarget target) {
    MessageData& data = GetMessageData();
    return target == ParamTarget::User ? data.userParams : data.eventParams;
}

MsgPack MakeTagged(const char* tag, MsgPack data) {
    MsgPack::object one;
    one.emplace(MsgPack(tag), std::move(data));
    return MsgPack(std::move(one));
}

void AddParameterInteger(ParamTarget target, const char* logName, const char* key, int32_t value) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        Store(target, key, MakeTagged("int", MsgPack(value)));
    } catch (...) {
        LogException(logName);
    }
}

void AddParameterFloat(ParamTarget target, const char* logName, const char* key, float value) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        Store(target, key, MakeTagged("float", MsgPack(value)));
    } catch (...) {
        LogException(logName);
    }
}

void AddParameterStrings(ParamTarget target, const char* logName, const char* key, const char* value) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        Store(target, key, MakeTagged("string", MsgPack(value ? value : "")));
    } catch (...) {
        LogException(logName);
    }
}

void AddParameterArray(ParamTarget target, const char* tag, const char* logName, const char* key,
                       const int32_t* first, const int32_t* last) {
    AddArrayBody(target, tag, logName, key, first, last);
}

void AddParameterArray(ParamTarget target, const char* tag, const char* logName, const char* key, const float* first,
                       const float* last) {
    AddArrayBody(target, tag, logName, key, first, last);
}

void AddParameterArrayInteger(ParamTarget target, const char* logName, const char* key, const int32_t* values,
                              int32_t count) {
    AddNumberArray(target, "int", logName, key, values, count);
}

void AddParameterArrayFloat(ParamTarget target, const char* logName, const char* key, const float* values,
                            int32_t count) {
    AddNumberArray(target, "float", logName, key, values, count);
}

void AddParameterArrayStrings(ParamTarget target, const char* logName, const char* key, const char* const* values,
                              int32_t count) {
    if (RefusedNotRunning(logName)) return;
    if (!key || (count != 0 && !values)) {
        Log(logName, LogError, "Some arguments are null.\n");
        return;
    }
    if (count < 0) {
        LogException(logName);
        return;
    }
    try {
        MsgPack::array items;
        items.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) items.emplace_back(values[i] ? values[i] : "");
        Store(target, key, MakeTagged("string", MsgPack(std::move(items))));
    } catch (...) {
        LogException(logName);
    }
}

void AddParameterMapInteger(ParamTarget target, const char* logName, const char* key,
                            const std::map<std::string, int32_t>& values) {
    AddNameMap(target, "int", logName, key, values);
}

void AddParameterMapFloat(ParamTarget target, const char* logName, const char* key,
                          const std::map<std::string, float>& values) {
    AddNameMap(target, "float", logName, key, values);
}

void AddParameterMapStrings(ParamTarget target, const char* logName, const char* key,
                            const std::map<std::string, std::string>& values) {
    AddNameMap(target, "string", logName, key, values);
}

void AddParameterTable(ParamTarget target, const char* logName, const char* key,
                       const std::vector<std::vector<MsgPack>>& rows) {
    if (!PassesCommonChecks(logName, key)) return;
    try {
        MsgPack::array table;
        table.reserve(rows.size());
        for (const std::vector<MsgPack>& row : rows) table.emplace_back(row);
        Store(target, key, MakeTagged("table", MsgPack(std::move(table))));
    } catch (...) {
        LogException(logName);
    }
}

void AddParameterMapIntegerFromRecords(ParamTarget target, const char* logName, const char* key,
                                       const NorvoIntegerMapEntry* entries, int32_t count) {
    AddNameMapFromRecords<NorvoIntegerMapEntry, int32_t>(target, "int", logName, key, entries, count,
                                                         [](const NorvoIntegerMapEntry& e) { return e.value; });
}

void AddParameterMapFloatFromRecords(ParamTarget target, const char* logName, const char* key,
                                     const NorvoFloatMapEntry* entries, int32_t count) {
    AddNameMapFromRecords<NorvoFloatMapEntry, float>(target, "float", logName, key, entries, count,
                                                     [](const NorvoFloatMapEntry& e) { return e.value; });
}

void AddParameterMapStringsFromRecords(ParamTarget target, const char* logName, const char* key,
                                       const NorvoStringMapEntry* entries, int32_t count) {
    AddNameMapFromRecords<NorvoStringMapEntry, std::string>(
        target, "string", logName, key, entries, count,
        [](const NorvoStringMapEntry& e) { return std::string(e.value ? e.value : ""); });
}

void AddParameterTableFromRows(ParamTarget target, const char* logName, const char* key, JSONTableRow* const* rows,
                               int32_t count) {
    if (!PassesCommonChecks(logName, key)) return;
    if (count < 0) {
        LogException(logName);
        return;
    }
    if (count > 0) {
        bool missing = !rows;
        for (int32_t i = 0; !missing && i < count; ++i) missing = !rows[i] || !rows[i]->cells;
        if (missing) {
            Log(logName, LogError, "Some arguments are null.\n");
            return;
        }
    }
    try {
        std::vector<std::vector<MsgPack>> copies;
        copies.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) copies.push_back(*rows[i]->cells);
        AddParameterTable(target, logName, key, copies);
    } catch (...) {
        LogException(logName);
    }
}

JSONTableRow* NewJSONTableRow() {
    try {
        return new JSONTableRow;
    } catch (...) {
        Log("JSONTableRow_New", LogError, "Exception occurred.\n");
        return nullptr;
    }
}

void DeleteJSONTableRow(JSONTableRow* row) { delete row; }

namespace {
void AppendCell(JSONTableRow* row, const char* logName, const char* tag, MsgPack value) {
    if (!row || !row->cells) {
        Log(logName, LogError, "Argument is null.\n");
        return;
    }
    try {
        // push_back gives the strong guarantee: a failed append leaves the row.
        row->cells->push_back(MakeTagged(tag, std::move(value)));
    } catch (...) {
        LogException(logName);
    }
}
}  // namespace

void JSONTableRowAddInt(JSONTableRow* row, int32_t value) {
    try {
        AppendCell(row, "JSONTableRow_AddInt", "int", MsgPack(value));
    } catch (...) {
        LogException("JSONTableRow_AddInt");
    }
}

void JSONTableRowAddFloat(JSONTableRow* row, float value) {
    try {
        AppendCell(row, "JSONTableRow_AddFloat", "float", MsgPack(value));
    } catch (...) {
        LogException("JSONTableRow_AddFloat");
    }
}

void JSONTableRowAddString(JSONTableRow* row, const char* value) {
    try {
        AppendCell(row, "JSONTableRow_AddString", "string", MsgPack(value ? value : ""));
    } catch (...) {
        LogException("JSONTableRow_AddString");
    }
}

}  // namespace NorvoUpload

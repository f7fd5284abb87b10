#include "core/codec/msgpack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/static_heaps.h"

namespace NorvoCore {
namespace msgpack11 {

struct Statics {
    const MsgPack null;
    const MsgPack t;
    const MsgPack f;
    const std::string emptyString;
    const MsgPack::array emptyVector;
    const MsgPack::object emptyMap;
    const MsgPack::binary emptyBinary;
    const MsgPack::extension emptyExtension;
    Statics();
};

namespace {

using NorvoLog::StaticHeaps;

std::unique_ptr<StaticHeaps::HolderBase> MakeStaticsHolder() { return NorvoLog::MakeHolder<Statics>(); }

const Statics& GetMsgPackStatics() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<Statics>(slot, MakeStaticsHolder);
}

// Fetches the statics from inside its own factory; the registry lock is recursive.
std::unique_ptr<StaticHeaps::HolderBase> MakeStaticNullHolder() {
    return NorvoLog::MakeHolder<MsgPack>(GetMsgPackStatics().null);
}

const MsgPack& GetMsgPackStaticNull() {
    static const uint32_t slot = NorvoLog::TakeHolderSlot();
    return *NorvoLog::GetHeld<MsgPack>(slot, MakeStaticNullHolder);
}

bool IsNumber(MsgPack::Type type) { return (static_cast<int>(type) & 1) != 0; }

// Float to integer truncates toward zero; NaN gives 0 and values outside the
// target's range give its nearest limit (a plain cast would be undefined).
template <class I>
I Saturate(double d) {
    if (std::isnan(d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
    if (d <= lo) return std::numeric_limits<I>::min();
    // hi rounds up to a power of two for 64-bit types, so >= also catches it.
    if (d >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

inline void PutHead(MsgPack::binary& out, uint8_t lead, uint32_t value, int bytes) {
    uint8_t buf[5];
    buf[0] = lead;
    for (int i = 0; i < bytes; ++i) buf[1 + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    out.insert(out.end(), buf, buf + 1 + bytes);
}

// Length headers: the short form, then 8-bit (strings only), 16-bit and 32-bit forms.
inline void PutLength(MsgPack::binary& out, size_t n, uint8_t fix, size_t fixMax, uint8_t lead8, uint8_t lead16,
                      uint8_t lead32, const char* tooLong) {
    if (n <= fixMax) {
        out.push_back(static_cast<uint8_t>(fix + n));
    } else if (lead8 && n <= 0xff) {
        PutHead(out, lead8, static_cast<uint32_t>(n), 1);
    } else if (n <= 0xffff) {
        PutHead(out, lead16, static_cast<uint32_t>(n), 2);
    } else if (static_cast<uint64_t>(n) <= 0xffffffffu) {
        PutHead(out, lead32, static_cast<uint32_t>(n), 4);
    } else {
        throw std::runtime_error(tooLong);
    }
}

template <MsgPack::Type tag, class T>
class Value : public MsgPackValue {
protected:
    explicit Value(const T& v) : value(v) {}
    explicit Value(T&& v) : value(std::move(v)) {}

    MsgPack::Type GetType() const override { return tag; }
    bool Equals(const MsgPackValue* other) const override {
        return other->GetType() == tag && value == static_cast<const Value*>(other)->value;
    }
    bool Less(const MsgPackValue* other) const override {
        const MsgPack::Type otherTag = other->GetType();
        if (otherTag != tag) return otherTag > tag;
        return LessSameType(static_cast<const Value*>(other)->value);
    }
    virtual bool LessSameType(const T& other) const { return value < other; }

    const T value;
};

template <MsgPack::Type tag, class T>
class NumberValue : public Value<tag, T> {
protected:
    explicit NumberValue(T v) : Value<tag, T>(v) {}

    bool Equals(const MsgPackValue* other) const override {
        // Compared as doubles: a NaN is never equal, Int32 3 equals Float 3.0.
        return IsNumber(other->GetType()) && this->AsFloat64() == other->AsFloat64();
    }
    bool Less(const MsgPackValue* other) const override {
        if (IsNumber(other->GetType())) return this->AsFloat64() < other->AsFloat64();
        return other->GetType() > tag;
    }
    double AsNumber() const override { return static_cast<double>(this->value); }
    float AsFloat32() const override { return static_cast<float>(this->value); }
    double AsFloat64() const override { return static_cast<double>(this->value); }
};

struct NullStruct {
    bool operator==(NullStruct) const { return true; }
    bool operator<(NullStruct) const { return false; }
};

class MsgPackNull final : public Value<MsgPack::Null, NullStruct> {
public:
    MsgPackNull() : Value({}) {}
    void Dump(MsgPack::binary& out) const override { out.push_back(0xc0); }
};

class MsgPackBoolean final : public Value<MsgPack::Bool, bool> {
public:
    explicit MsgPackBoolean(bool v) : Value(v) {}
    void Dump(MsgPack::binary& out) const override { out.push_back(value ? 0xc3 : 0xc2); }
    bool AsBool() const override { return value; }
};

class MsgPackInt32 final : public NumberValue<MsgPack::Int32, int32_t> {
public:
    explicit MsgPackInt32(int32_t v) : NumberValue(v) {}
    void Dump(MsgPack::binary& out) const override {
        const int32_t v = value;
        if (v > 0) {
            // Positive values always take the unsigned forms.
            if (v < 128) {
                out.push_back(static_cast<uint8_t>(v));
            } else if (v < 256) {
                PutHead(out, 0xcc, static_cast<uint32_t>(v), 1);
            } else if (v < 65536) {
                PutHead(out, 0xcd, static_cast<uint32_t>(v), 2);
            } else {
                PutHead(out, 0xce, static_cast<uint32_t>(v), 4);
            }
        } else if (v >= -32) {
            out.push_back(static_cast<uint8_t>(v));
        } else if (v >= -128) {
            PutHead(out, 0xd0, static_cast<uint32_t>(v), 1);
        } else if (v >= -32768) {
            PutHead(out, 0xd1, static_cast<uint32_t>(v), 2);
        } else {
            PutHead(out, 0xd2, static_cast<uint32_t>(v), 4);
        }
    }
    int AsInt() const override { return value; }
    int8_t AsInt8() const override { return static_cast<int8_t>(value); }
    int16_t AsInt16() const override { return static_cast<int16_t>(value); }
    int32_t AsInt32() const override { return value; }
    int64_t AsInt64() const override { return value; }
    uint8_t AsUint8() const override { return static_cast<uint8_t>(value); }
    uint16_t AsUint16() const override { return static_cast<uint16_t>(value); }
    uint32_t AsUint32() const override { return static_cast<uint32_t>(value); }
    uint64_t AsUint64() const override { return static_cast<uint64_t>(static_cast<int64_t>(value)); }
};

class MsgPackFloat final : public NumberValue<MsgPack::Float32, float> {
public:
    explicit MsgPackFloat(float v) : NumberValue(v) {}
    void Dump(MsgPack::binary& out) const override {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        PutHead(out, 0xca, bits, 4);
    }
    int AsInt() const override { return Saturate<int>(value); }
    int8_t AsInt8() const override { return Saturate<int8_t>(value); }
    int16_t AsInt16() const override { return Saturate<int16_t>(value); }
    int32_t AsInt32() const override { return Saturate<int32_t>(value); }
    int64_t AsInt64() const override { return Saturate<int64_t>(value); }
    uint8_t AsUint8() const override { return Saturate<uint8_t>(value); }
    uint16_t AsUint16() const override { return Saturate<uint16_t>(value); }
    uint32_t AsUint32() const override { return Saturate<uint32_t>(value); }
    uint64_t AsUint64() const override { return Saturate<uint64_t>(value); }
};

class MsgPackString final : public Value<MsgPack::String, std::string> {
public:
    explicit MsgPackString(std::string&& v) : Value(std::move(v)) {}
    explicit MsgPackString(const std::string& v) : Value(v) {}
    void Dump(MsgPack::binary& out) const override {
        PutLength(out, value.size(), 0xa0, 31, 0xd9, 0xda, 0xdb, "exceeded maximum data length");
        const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
        out.insert(out.end(), bytes, bytes + value.size());
    }
    bool LessSameType(const std::string& other) const override {
        // Bytewise, as unsigned bytes, then the shorter first.
        const size_t n = std::min(value.size(), other.size());
        const int c = n ? std::memcmp(value.data(), other.data(), n) : 0;
        return c != 0 ? c < 0 : value.size() < other.size();
    }
    const std::string& AsString() const override { return value; }
};

class MsgPackArray final : public Value<MsgPack::Array, MsgPack::array> {
public:
    explicit MsgPackArray(MsgPack::array&& v) : Value(std::move(v)) {}
    explicit MsgPackArray(const MsgPack::array& v) : Value(v) {}
    void Dump(MsgPack::binary& out) const override {
        PutLength(out, value.size(), 0x90, 15, 0, 0xdc, 0xdd, "exceeded maximum data length");
        for (const MsgPack& item : value) item.Dump(out);
    }
    const MsgPack::array& AsArray() const override { return value; }
    const MsgPack& operator[](size_t index) const override {
        return index < value.size() ? value[index] : GetMsgPackStaticNull();
    }
};

class MsgPackObject final : public Value<MsgPack::Object, MsgPack::object> {
public:
    explicit MsgPackObject(MsgPack::object&& v) : Value(std::move(v)) {}
    explicit MsgPackObject(const MsgPack::object& v) : Value(v) {}
    void Dump(MsgPack::binary& out) const override {
        PutLength(out, value.size(), 0x80, 15, 0, 0xde, 0xdf, "too long value.");
        for (const auto& member : value) {
            member.first.Dump(out);
            member.second.Dump(out);
        }
    }
    const MsgPack::object& AsObject() const override { return value; }
    const MsgPack& operator[](const std::string& key) const override {
        const auto it = value.find(MsgPack(key));
        return it == value.end() ? GetMsgPackStaticNull() : it->second;
    }
};

}  // namespace

Statics::Statics()
    : null(std::make_shared<MsgPackNull>()),
      t(std::make_shared<MsgPackBoolean>(true)),
      f(std::make_shared<MsgPackBoolean>(false)) {}

// Defaults of the value interface: what a value of another type answers.
double MsgPackValue::AsNumber() const { return 0.0; }
float MsgPackValue::AsFloat32() const { return 0.0f; }
double MsgPackValue::AsFloat64() const { return 0.0; }
int MsgPackValue::AsInt() const { return 0; }
int8_t MsgPackValue::AsInt8() const { return 0; }
int16_t MsgPackValue::AsInt16() const { return 0; }
int32_t MsgPackValue::AsInt32() const { return 0; }
int64_t MsgPackValue::AsInt64() const { return 0; }
uint8_t MsgPackValue::AsUint8() const { return 0; }
uint16_t MsgPackValue::AsUint16() const { return 0; }
uint32_t MsgPackValue::AsUint32() const { return 0; }
uint64_t MsgPackValue::AsUint64() const { return 0; }
bool MsgPackValue::AsBool() const { return false; }
const std::string& MsgPackValue::AsString() const { return GetMsgPackStatics().emptyString; }
const MsgPack::array& MsgPackValue::AsArray() const { return GetMsgPackStatics().emptyVector; }
const MsgPack::binary& MsgPackValue::AsBinary() const { return GetMsgPackStatics().emptyBinary; }
const MsgPack& MsgPackValue::operator[](const std::string&) const { return GetMsgPackStaticNull(); }
const MsgPack& MsgPackValue::operator[](size_t) const { return GetMsgPackStaticNull(); }
const MsgPack::object& MsgPackValue::AsObject() const { return GetMsgPackStatics().emptyMap; }
const MsgPack::extension& MsgPackValue::AsExtension() const { return GetMsgPackStatics().emptyExtension; }

MsgPack::MsgPack() : ptr(GetMsgPackStatics().null.ptr) {}
MsgPack::MsgPack(int32_t value) : ptr(std::make_shared<MsgPackInt32>(value)) {}
MsgPack::MsgPack(float value) : ptr(std::make_shared<MsgPackFloat>(value)) {}
MsgPack::MsgPack(bool value) : ptr(value ? GetMsgPackStatics().t.ptr : GetMsgPackStatics().f.ptr) {}
MsgPack::MsgPack(std::string&& value) : ptr(std::make_shared<MsgPackString>(std::move(value))) {}
MsgPack::MsgPack(const std::string& value) : ptr(std::make_shared<MsgPackString>(value)) {}
MsgPack::MsgPack(const char* value) : ptr(std::make_shared<MsgPackString>(std::string(value))) {}
MsgPack::MsgPack(array&& items) : ptr(std::make_shared<MsgPackArray>(std::move(items))) {}
MsgPack::MsgPack(const array& items) : ptr(std::make_shared<MsgPackArray>(items)) {}
MsgPack::MsgPack(object&& members) : ptr(std::make_shared<MsgPackObject>(std::move(members))) {}
MsgPack::MsgPack(const object& members) : ptr(std::make_shared<MsgPackObject>(members)) {}

const MsgPack& MsgPack::SharedNull() { return GetMsgPackStaticNull(); }

MsgPack::Type MsgPack::GetType() const { return ptr->GetType(); }
double MsgPack::AsNumber() const { return ptr->AsNumber(); }
float MsgPack::AsFloat32() const { return ptr->AsFloat32(); }
double MsgPack::AsFloat64() const { return ptr->AsFloat64(); }
int MsgPack::AsInt() const { return ptr->AsInt(); }
int8_t MsgPack::AsInt8() const { return ptr->AsInt8(); }
int16_t MsgPack::AsInt16() const { return ptr->AsInt16(); }
int32_t MsgPack::AsInt32() const { return ptr->AsInt32(); }
int64_t MsgPack::AsInt64() const { return ptr->AsInt64(); }
uint8_t MsgPack::AsUint8() const { return ptr->AsUint8(); }
uint16_t MsgPack::AsUint16() const { return ptr->AsUint16(); }
uint32_t MsgPack::AsUint32() const { return ptr->AsUint32(); }
uint64_t MsgPack::AsUint64() const { return ptr->AsUint64(); }
bool MsgPack::AsBool() const { return ptr->AsBool(); }
const std::string& MsgPack::AsString() const { return ptr->AsString(); }
const MsgPack::array& MsgPack::AsArray() const { return ptr->AsArray(); }
const MsgPack::binary& MsgPack::AsBinary() const { return ptr->AsBinary(); }
const MsgPack::object& MsgPack::AsObject() const { return ptr->AsObject(); }
const MsgPack::extension& MsgPack::AsExtension() const { return ptr->AsExtension(); }
const MsgPack& MsgPack::operator[](const std::string& key) const { return (*ptr)[key]; }
const MsgPack& MsgPack::operator[](size_t index) const { return (*ptr)[index]; }

void MsgPack::Dump(binary& out) const { ptr->Dump(out); }
MsgPack::binary MsgPack::Dump() const {
    binary out;
    ptr->Dump(out);
    return out;
}

// No shortcut on shared pointers for equality: a NaN is not equal even to itself.
bool MsgPack::operator==(const MsgPack& other) const { return ptr->Equals(other.ptr.get()); }
bool MsgPack::operator<(const MsgPack& other) const { return ptr != other.ptr && ptr->Less(other.ptr.get()); }

}  // namespace msgpack11
}  // namespace NorvoCore

#pragma once
// MessagePack values and the encoder. Telemetry messages are built as trees of
// immutable, shared values and written in the standard MessagePack forms; the
// library only ever writes MessagePack, so there is no decoder.
//
// The public interface below is relied on by the upload code and stays stable:
//   - constructors: default (the shared null), int32_t, float, bool,
//     std::string (&& and const&), const char* (not null), MsgPack::array and
//     MsgPack::object (&& and const&);
//   - MsgPack::SharedNull() (the shared null that failed lookups return);
//   - Dump(out) appends the encoding to a byte vector, Dump() returns it;
//     both throw std::runtime_error beyond the format's 32-bit length limits;
//   - GetType() and the As* accessors, operator[] by key and by index;
//   - ==, !=, <, <=, >, >= (maps order their string keys bytewise).
// Values are immutable and their reference counts atomic: handles may be
// copied, read and dumped on several threads at once.
// No windows.h here: this code also builds natively for the sanitizer tests.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace NorvoCore {
namespace msgpack11 {

class MsgPackValue;
struct Statics;

class MsgPack final {
public:
    // Type tags: bit 0 marks a number, bit 1 an integer.
    enum Type : int {
        Null = 4,
        Float32 = 9,
        Float64 = 13,
        Int8 = 19,
        Int16 = 23,
        Int32 = 27,
        Int64 = 31,
        Uint8 = 35,
        Uint16 = 39,
        Uint32 = 43,
        Uint64 = 47,
        Bool = 48,
        String = 52,
        Array = 60,
        Object = 64,
    };

    using array = std::vector<MsgPack>;
    using object = std::map<MsgPack, MsgPack>;
    using binary = std::vector<uint8_t>;
    using extension = std::tuple<int8_t, binary>;

    MsgPack();  // the shared null
    MsgPack(int32_t value);
    MsgPack(float value);
    MsgPack(bool value);
    MsgPack(std::string&& value);
    MsgPack(const std::string& value);
    MsgPack(const char* value);  // must not be null
    MsgPack(array&& items);
    MsgPack(const array& items);
    MsgPack(object&& members);
    MsgPack(const object& members);
    // Any other pointer would silently become a bool.
    MsgPack(void*) = delete;

    // The shared null value (what failed lookups return).
    static const MsgPack& SharedNull();

    Type GetType() const;

    double AsNumber() const;
    float AsFloat32() const;
    double AsFloat64() const;
    int AsInt() const;
    int8_t AsInt8() const;
    int16_t AsInt16() const;
    int32_t AsInt32() const;
    int64_t AsInt64() const;
    uint8_t AsUint8() const;
    uint16_t AsUint16() const;
    uint32_t AsUint32() const;
    uint64_t AsUint64() const;
    bool AsBool() const;
    const std::string& AsString() const;
    const array& AsArray() const;
    const binary& AsBinary() const;
    const object& AsObject() const;
    const extension& AsExtension() const;

    // Member by key / item by index; the shared null when absent.
    const MsgPack& operator[](const std::string& key) const;
    const MsgPack& operator[](size_t index) const;

    // Appends the MessagePack bytes of the value to out.
    void Dump(binary& out) const;
    binary Dump() const;

    bool operator==(const MsgPack& other) const;
    bool operator<(const MsgPack& other) const;
    bool operator!=(const MsgPack& other) const { return !(*this == other); }
    bool operator<=(const MsgPack& other) const { return !(other < *this); }
    bool operator>(const MsgPack& other) const { return other < *this; }
    bool operator>=(const MsgPack& other) const { return !(*this < other); }

private:
    friend struct Statics;
    explicit MsgPack(std::shared_ptr<MsgPackValue> value) : ptr(std::move(value)) {}
    std::shared_ptr<MsgPackValue> ptr;
};

// The value interface; the concrete value classes live in msgpack.cpp.
class MsgPackValue {
public:
    virtual bool Equals(const MsgPackValue* other) const = 0;
    virtual bool Less(const MsgPackValue* other) const = 0;
    virtual void Dump(MsgPack::binary& out) const = 0;
    virtual MsgPack::Type GetType() const = 0;
    virtual double AsNumber() const;
    virtual float AsFloat32() const;
    virtual double AsFloat64() const;
    virtual int AsInt() const;
    virtual int8_t AsInt8() const;
    virtual int16_t AsInt16() const;
    virtual int32_t AsInt32() const;
    virtual int64_t AsInt64() const;
    virtual uint8_t AsUint8() const;
    virtual uint16_t AsUint16() const;
    virtual uint32_t AsUint32() const;
    virtual uint64_t AsUint64() const;
    virtual bool AsBool() const;
    virtual const std::string& AsString() const;
    virtual const MsgPack::array& AsArray() const;
    virtual const MsgPack::binary& AsBinary() const;
    virtual const MsgPack& operator[](const std::string& key) const;
    virtual const MsgPack& operator[](size_t index) const;
    virtual const MsgPack::object& AsObject() const;
    virtual const MsgPack::extension& AsExtension() const;
    virtual ~MsgPackValue() = default;
};

}  // namespace msgpack11
}  // namespace NorvoCore

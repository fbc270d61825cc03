#pragma once
// A WMI value with its CIM type: null, scalars, date-time texts, references, embedded objects
// and arrays of these. Values are immutable and cheap to copy.
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace wmi {

struct ObjectData;

// The scripting API's CIMTYPE numbers.
enum class CimType : int {
    Empty = 0,
    SInt16 = 2,
    SInt32 = 3,
    Real32 = 4,
    Real64 = 5,
    String = 8,
    Boolean = 11,
    Object = 13,
    SInt8 = 16,
    UInt8 = 17,
    UInt16 = 18,
    UInt32 = 19,
    SInt64 = 20,
    UInt64 = 21,
    DateTime = 101,
    Reference = 102,
    Char16 = 103,
};
constexpr int kCimArrayFlag = 0x2000;

bool isSignedInteger(CimType t);
bool isUnsignedInteger(CimType t);
bool isReal(CimType t);
QString cimTypeName(CimType t);            // "uint16", "string", "datetime", "ref", "object", ...
CimType cimTypeFromName(const QString &);  // the inverse; Empty for an unknown name

class Value {
public:
    Value() = default;  // a null of type Empty

    static Value null(CimType type, bool isArray = false);
    static Value boolean(bool b);
    static Value sint(CimType type, int64_t v);   // SInt8..SInt64
    static Value uint(CimType type, uint64_t v);  // UInt8..UInt64, Char16
    static Value sint32(int32_t v) { return sint(CimType::SInt32, v); }
    static Value uint16(uint16_t v) { return uint(CimType::UInt16, v); }
    static Value uint32(uint32_t v) { return uint(CimType::UInt32, v); }
    static Value uint64(uint64_t v) { return uint(CimType::UInt64, v); }
    static Value real(CimType type, double v);    // Real32, Real64
    static Value string(const QString &s);
    static Value dateTime(const QString &cimText); // "yyyymmddHHMMSS.mmmmmmsUUU" or an interval
    static Value reference(const QString &objectPath);
    static Value object(ObjectData embedded);
    static Value object(std::shared_ptr<const ObjectData> embedded);   // shares it; null for none
    static Value array(CimType elementType, std::vector<Value> elements);

    CimType type() const { return m_type; }
    bool isArray() const { return m_isArray; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_data); }

    bool toBool() const;         // false when null or not Boolean
    int64_t toInt64() const;     // integers, Booleans (1/0) and reals (truncated); 0 otherwise
    uint64_t toUInt64() const;
    double toDouble() const;
    QString toString() const;    // the text of a string, date-time or reference; empty otherwise
    const ObjectData *toObject() const;     // nullptr unless an embedded object
    std::shared_ptr<const ObjectData> sharedObject() const;   // the same, for a holder of its own
    const std::vector<Value> &elements() const;  // empty unless an array

    bool operator==(const Value &other) const;

private:
    using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, QString,
                              std::shared_ptr<const ObjectData>, std::shared_ptr<const std::vector<Value>>>;
    Value(CimType type, bool isArray, Data data) : m_type(type), m_isArray(isArray), m_data(std::move(data)) {}

    CimType m_type = CimType::Empty;
    bool m_isArray = false;
    Data m_data;
};

} // namespace wmi

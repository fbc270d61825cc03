/*
 * Builds, converts and compares typed values held in a variant. The factories bring a number to
 * the width of its type before storing it, so the conversions and operator== work on data already
 * in range. Signed integers are kept as int64_t, unsigned ones and Char16 as uint64_t, and each
 * conversion tries the alternatives it understands before falling back to zero, an empty result or
 * nullptr. Embedded objects and arrays sit behind shared pointers to const data, so copies of a
 * value share them, and comparing them recurses through the values inside.
 */
#include "wmi/CimValue.h"

#include "wmi/ObjectData.h"

namespace wmi {

bool isSignedInteger(CimType t)
{
    return t == CimType::SInt8 || t == CimType::SInt16 || t == CimType::SInt32 || t == CimType::SInt64;
}

// Char16 counts as unsigned here, so code that wants the character instead of its number has to
// test for Char16 first.
bool isUnsignedInteger(CimType t)
{
    return t == CimType::UInt8 || t == CimType::UInt16 || t == CimType::UInt32 || t == CimType::UInt64
        || t == CimType::Char16;
}

bool isReal(CimType t)
{
    return t == CimType::Real32 || t == CimType::Real64;
}

namespace {
struct TypeName {
    CimType type;
    const char *name;
};
// Both name lookups scan this table, so a type added to CimType needs a row here; without one
// cimTypeName returns an empty string for it.
constexpr TypeName kTypeNames[] = {
    {CimType::Boolean, "boolean"},   {CimType::String, "string"},     {CimType::Char16, "char16"},
    {CimType::UInt8, "uint8"},       {CimType::SInt8, "sint8"},       {CimType::UInt16, "uint16"},
    {CimType::SInt16, "sint16"},     {CimType::UInt32, "uint32"},     {CimType::SInt32, "sint32"},
    {CimType::UInt64, "uint64"},     {CimType::SInt64, "sint64"},     {CimType::DateTime, "datetime"},
    {CimType::Real32, "real32"},     {CimType::Real64, "real64"},     {CimType::Reference, "ref"},
    {CimType::Object, "object"},     {CimType::Empty, "empty"},
};

// Integers hold the range of their width, as the property they are written to does.
int64_t narrowSigned(CimType type, int64_t v)
{
    // The casts keep the low bits: 200 stored as SInt8 becomes -56.
    switch (type) {
    case CimType::SInt8: return int8_t(v);
    case CimType::SInt16: return int16_t(v);
    case CimType::SInt32: return int32_t(v);
    default: return v;
    }
}

uint64_t narrowUnsigned(CimType type, uint64_t v)
{
    // 300 stored as UInt8 becomes 44, which is 300 - 256. Char16 holds a single UTF-16 unit.
    switch (type) {
    case CimType::UInt8: return uint8_t(v);
    case CimType::UInt16:
    case CimType::Char16: return uint16_t(v);
    case CimType::UInt32: return uint32_t(v);
    default: return v;
    }
}

// Properties are compared position by position, so the same properties in another order make the
// objects unequal. Names are compared case-sensitively. The size test comes before the loop, which
// indexes both lists with one counter.
bool sameObject(const ObjectData &a, const ObjectData &b)
{
    if (a.className != b.className || a.server != b.server || a.nameSpace != b.nameSpace
        || a.relPath != b.relPath || a.derivation != b.derivation || a.isClass != b.isClass
        || a.properties.size() != b.properties.size())
        return false;
    for (size_t i = 0; i < a.properties.size(); ++i) {
        if (a.properties[i].name != b.properties[i].name || !(a.properties[i].value == b.properties[i].value))
            return false;
    }
    return true;
}
} // namespace

QString cimTypeName(CimType t)
{
    for (const TypeName &n : kTypeNames) {
        if (n.type == t)
            return QString::fromLatin1(n.name);
    }
    return QString();
}

CimType cimTypeFromName(const QString &name)
{
    for (const TypeName &n : kTypeNames) {
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
            return n.type;
    }
    // The table spells this type "ref"; the longer word is accepted as input only.
    if (name.compare(QLatin1String("reference"), Qt::CaseInsensitive) == 0)
        return CimType::Reference;
    return CimType::Empty;
}

Value Value::null(CimType type, bool isArray)
{
    return Value(type, isArray, std::monostate{});
}

Value Value::boolean(bool b)
{
    return Value(CimType::Boolean, false, b);
}

Value Value::sint(CimType type, int64_t v)
{
    return Value(type, false, narrowSigned(type, v));
}

Value Value::uint(CimType type, uint64_t v)
{
    return Value(type, false, narrowUnsigned(type, v));
}

Value Value::real(CimType type, double v)
{
    // Rounding through float makes Real32 values that are the same float compare equal: 0.1 is
    // kept as about 0.1000000015.
    return Value(type, false, type == CimType::Real32 ? double(float(v)) : v);
}

Value Value::string(const QString &s)
{
    return Value(CimType::String, false, s);
}

Value Value::dateTime(const QString &cimText)
{
    return Value(CimType::DateTime, false, cimText);
}

Value Value::reference(const QString &objectPath)
{
    return Value(CimType::Reference, false, objectPath);
}

Value Value::object(ObjectData embedded)
{
    return Value(CimType::Object, false, std::make_shared<const ObjectData>(std::move(embedded)));
}

Value Value::object(std::shared_ptr<const ObjectData> embedded)
{
    // A null pointer becomes a null value, so operator== can dereference a stored object pointer
    // without checking it.
    if (!embedded)
        return null(CimType::Object);
    return Value(CimType::Object, false, std::move(embedded));
}

Value Value::array(CimType elementType, std::vector<Value> elements)
{
    // The elements' own types are not compared with elementType; the caller keeps them in step. An
    // empty vector gives an empty array, which is not null.
    return Value(elementType, true, std::make_shared<const std::vector<Value>>(std::move(elements)));
}

bool Value::toBool() const
{
    if (const bool *b = std::get_if<bool>(&m_data))
        return *b;
    return false;
}

int64_t Value::toInt64() const
{
    if (const int64_t *i = std::get_if<int64_t>(&m_data))
        return *i;
    // Values above the signed maximum wrap: the largest uint64_t gives -1.
    if (const uint64_t *u = std::get_if<uint64_t>(&m_data))
        return int64_t(*u);
    if (const bool *b = std::get_if<bool>(&m_data))
        return *b ? 1 : 0;
    if (const double *d = std::get_if<double>(&m_data)) {
        // Out of range (and NaN) has no integer; say 0 rather than invoke undefined behaviour.
        if (!(*d > -9223372036854775808.0 && *d < 9223372036854775808.0))
            return 0;
        return int64_t(*d);
    }
    return 0;
}

uint64_t Value::toUInt64() const
{
    if (const uint64_t *u = std::get_if<uint64_t>(&m_data))
        return *u;
    if (const int64_t *i = std::get_if<int64_t>(&m_data))
        return uint64_t(*i);
    if (const bool *b = std::get_if<bool>(&m_data))
        return *b ? 1 : 0;
    if (const double *d = std::get_if<double>(&m_data)) {
        // Converting a negative double straight to an unsigned type is undefined, so it goes
        // through int64_t: -1.0 gives 18446744073709551615, the same as a stored integer -1.
        if (*d > -9223372036854775808.0 && *d < 9223372036854775808.0)
            return uint64_t(int64_t(*d));
        // The upper half of the unsigned range does not fit int64_t and is converted directly. NaN
        // and anything from 2^64 up fail both tests and give 0.
        if (*d >= 9223372036854775808.0 && *d < 18446744073709551616.0)
            return uint64_t(*d);
        return 0;
    }
    return 0;
}

double Value::toDouble() const
{
    if (const double *d = std::get_if<double>(&m_data))
        return *d;
    if (const int64_t *i = std::get_if<int64_t>(&m_data))
        return double(*i);
    if (const uint64_t *u = std::get_if<uint64_t>(&m_data))
        return double(*u);
    if (const bool *b = std::get_if<bool>(&m_data))
        return *b ? 1.0 : 0.0;
    return 0.0;
}

QString Value::toString() const
{
    if (const QString *s = std::get_if<QString>(&m_data))
        return *s;
    return QString();
}

const ObjectData *Value::toObject() const
{
    // The pointer is good only while some value or shared pointer still holds the object;
    // sharedObject is for callers that outlive this value.
    if (const auto *o = std::get_if<std::shared_ptr<const ObjectData>>(&m_data))
        return o->get();
    return nullptr;
}

std::shared_ptr<const ObjectData> Value::sharedObject() const
{
    if (const auto *o = std::get_if<std::shared_ptr<const ObjectData>>(&m_data))
        return *o;
    return nullptr;
}

const std::vector<Value> &Value::elements() const
{
    // Returning a reference needs a vector that outlives the call, so values that are not arrays
    // share this empty one.
    static const std::vector<Value> none;
    if (const auto *a = std::get_if<std::shared_ptr<const std::vector<Value>>>(&m_data))
        return **a;
    return none;
}

bool Value::operator==(const Value &other) const
{
    // Comparing the variant index makes a null differ from a non-null of the same type, and it
    // guarantees that the std::get calls below find the alternative they ask for.
    if (m_type != other.m_type || m_isArray != other.m_isArray || m_data.index() != other.m_data.index())
        return false;
    if (const auto *o = std::get_if<std::shared_ptr<const ObjectData>>(&m_data)) {
        const auto &p = std::get<std::shared_ptr<const ObjectData>>(other.m_data);
        // Two values sharing one object are equal without a look inside; otherwise the contents
        // decide.
        return *o == p || sameObject(**o, *p);
    }
    if (const auto *a = std::get_if<std::shared_ptr<const std::vector<Value>>>(&m_data)) {
        const auto &b = std::get<std::shared_ptr<const std::vector<Value>>>(other.m_data);
        return *a == b || **a == *b;
    }
    return m_data == other.m_data;
}

} // namespace wmi

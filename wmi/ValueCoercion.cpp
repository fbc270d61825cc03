#include "wmi/ValueCoercion.h"

#include "wmi/ValueText.h"
#include "wmi/WbemError.h"

#include <cmath>
#include <limits>
#include <optional>

namespace wmi {

namespace {

[[noreturn]] void mismatch()
{
    throw WbemError::typeMismatch();
}

bool isInteger(CimType t)
{
    return isSignedInteger(t) || isUnsignedInteger(t);
}

bool isText(CimType t)
{
    return t == CimType::String || t == CimType::DateTime || t == CimType::Reference;
}

int64_t signedMin(CimType t)
{
    switch (t) {
    case CimType::SInt8: return INT8_MIN;
    case CimType::SInt16: return INT16_MIN;
    case CimType::SInt32: return INT32_MIN;
    default: return INT64_MIN;
    }
}

int64_t signedMax(CimType t)
{
    switch (t) {
    case CimType::SInt8: return INT8_MAX;
    case CimType::SInt16: return INT16_MAX;
    case CimType::SInt32: return INT32_MAX;
    default: return INT64_MAX;
    }
}

uint64_t unsignedMax(CimType t)
{
    switch (t) {
    case CimType::UInt8: return UINT8_MAX;
    case CimType::UInt16:
    case CimType::Char16: return UINT16_MAX;
    case CimType::UInt32: return UINT32_MAX;
    default: return UINT64_MAX;
    }
}

// An integer of any source, as sign and magnitude so that both 64-bit ranges fit.
struct Integer {
    bool negative = false;
    uint64_t magnitude = 0;
};

Value makeInteger(CimType t, Integer n)
{
    if (isSignedInteger(t)) {
        if (n.negative) {
            if (n.magnitude > uint64_t(-(signedMin(t) + 1)) + 1)
                mismatch();
            return Value::sint(t, int64_t(0 - n.magnitude));
        }
        if (n.magnitude > uint64_t(signedMax(t)))
            mismatch();
        return Value::sint(t, int64_t(n.magnitude));
    }
    if (n.negative && n.magnitude != 0)
        mismatch();
    if (n.magnitude > unsignedMax(t))
        mismatch();
    return Value::uint(t, n.magnitude);
}

Integer fromReal(double d)
{
    if (!std::isfinite(d))
        mismatch();
    // Conversions of reals to integers round half to even, as variants do.
    const double r = std::nearbyint(d);
    if (r >= 18446744073709551616.0 || r <= -9223372036854775809.0)
        mismatch();
    if (r < 0)
        return {true, uint64_t(-(r + 1)) + 1};
    return {false, uint64_t(r)};
}

std::optional<Integer> integerFromText(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(QLatin1Char('-'))) {
        const qint64 v = t.toLongLong(&ok, 10);
        if (ok)
            return Integer{v < 0, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v)};
    } else {
        const quint64 v = (t.startsWith(QLatin1Char('+')) ? t.mid(1) : t).toULongLong(&ok, 10);
        if (ok)
            return Integer{false, v};
    }
    const double d = t.toDouble(&ok);
    if (ok)
        return fromReal(d);
    return std::nullopt;
}

Integer integerOf(const Value &v)
{
    const CimType s = v.type();
    if (isSignedInteger(s)) {
        const int64_t i = v.toInt64();
        return {i < 0, i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i)};
    }
    if (isUnsignedInteger(s))
        return {false, v.toUInt64()};
    if (s == CimType::Boolean)
        return {false, v.toBool() ? 1u : 0u};
    if (isReal(s))
        return fromReal(v.toDouble());
    mismatch();
}

double realOf(const Value &v)
{
    const CimType s = v.type();
    if (isReal(s) || isInteger(s) || s == CimType::Boolean)
        return v.toDouble();
    if (s == CimType::String) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    mismatch();
}

Value coerceScalar(const Value &v, CimType t)
{
    if (v.isNull())
        return Value::null(t);
    const CimType s = v.type();
    if (s == t || t == CimType::Empty)
        return v;
    switch (t) {
    case CimType::Object:
        mismatch();
    case CimType::Reference:
        if (isText(s))
            return Value::reference(v.toString());
        mismatch();
    case CimType::DateTime:
        if (s == CimType::String || s == CimType::Reference)
            return Value::dateTime(v.toString());
        mismatch();
    case CimType::String:
        if (isText(s))
            return Value::string(v.toString());
        if (s == CimType::Object)
            mismatch();
        return Value::string(VariantToText(v));
    case CimType::Boolean:
        if (s == CimType::String) {
            const QString text = v.toString().trimmed();
            if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                return Value::boolean(true);
            if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                return Value::boolean(false);
            if (const auto n = integerFromText(text))
                return Value::boolean(n->magnitude != 0);
            mismatch();
        }
        if (isInteger(s))
            return Value::boolean(v.toUInt64() != 0);
        if (isReal(s))
            return Value::boolean(v.toDouble() != 0);
        mismatch();
    case CimType::Real32:
    case CimType::Real64: {
        const double d = realOf(v);
        if (t == CimType::Real32 && std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            mismatch();
        return Value::real(t, d);
    }
    default:
        break;
    }
    if (isInteger(t)) {
        if (s == CimType::String) {
            const QString text = v.toString();
            if (const auto n = integerFromText(text))
                return makeInteger(t, *n);
            if (t == CimType::Char16 && text.size() == 1)
                return Value::uint(t, text.at(0).unicode());
            mismatch();
        }
        return makeInteger(t, integerOf(v));
    }
    mismatch();
}

} // namespace

Value coerceValue(const Value &value, CimType type, bool isArray)
{
    if (value.isNull())
        return Value::null(type == CimType::Empty ? value.type() : type, isArray);
    if (type == CimType::Empty)
        return value;
    if (value.isArray() != isArray)
        mismatch();
    if (!isArray)
        return coerceScalar(value, type);
    if (value.type() == type)
        return value;
    std::vector<Value> elements;
    elements.reserve(value.elements().size());
    for (const Value &e : value.elements())
        elements.push_back(coerceScalar(e, type));
    return Value::array(type, std::move(elements));
}

} // namespace wmi

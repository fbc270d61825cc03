#include "lab/wql/Condition.h"

#include "wmi/WbemError.h"

namespace lab::wql {

namespace {

// A comparison with a null property is neither true nor false; NOT keeps it unknown, so a null
// property matches no comparison, negated or not, and only IS NULL finds it.
enum class Truth { False, True, Unknown };

Truth truth(bool b)
{
    return b ? Truth::True : Truth::False;
}

template<typename T>
int order(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool holds(CompareOp op, int order)
{
    switch (op) {
    case CompareOp::Equal: return order == 0;
    case CompareOp::NotEqual: return order != 0;
    case CompareOp::Less: return order < 0;
    case CompareOp::Greater: return order > 0;
    case CompareOp::LessOrEqual: return order <= 0;
    case CompareOp::GreaterOrEqual: return order >= 0;
    case CompareOp::Like: break;
    }
    return false;
}

// The literal as a number for a numeric or Boolean property; a string must read as one.
Number numberOf(const Literal &literal)
{
    switch (literal.kind) {
    case Literal::Kind::Number:
        return literal.number;
    case Literal::Kind::Boolean: {
        Number n;
        n.integer = literal.boolean ? 1 : 0;
        return n;
    }
    case Literal::Kind::String:
        if (std::optional<Number> n = parseNumber(literal.text))
            return *n;
        break;
    case Literal::Kind::Null:
        break;
    }
    throw wmi::WbemError::invalidQuery();
}

Truth compareBoolean(const wmi::Value &value, const Condition &c)
{
    if (c.op != CompareOp::Equal && c.op != CompareOp::NotEqual)
        throw wmi::WbemError::invalidQuery();
    Number n;
    if (c.literal.kind == Literal::Kind::String
        && c.literal.text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        n.integer = 1;
    else if (c.literal.kind == Literal::Kind::String
             && c.literal.text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        n.integer = 0;
    else
        n = numberOf(c.literal);
    if (value.isNull())
        return Truth::Unknown;
    const WideInt b = value.toBool() ? 1 : 0;
    return truth(holds(c.op, n.isReal ? order<long double>(b, n.real) : order<WideInt>(b, n.integer)));
}

Truth compareNumber(const wmi::Value &value, const Condition &c)
{
    if (c.op == CompareOp::Like)
        throw wmi::WbemError::invalidQuery();
    const Number n = numberOf(c.literal);
    if (value.isNull())
        return Truth::Unknown;
    const wmi::CimType t = value.type();
    if (wmi::isReal(t)) {
        // A real32 holds the literal rounded to its own precision, so "Load = 0.1" finds 0.1f.
        const double literal = t == wmi::CimType::Real32 ? double(float(n.toDouble())) : n.toDouble();
        return truth(holds(c.op, order<long double>(value.toDouble(), literal)));
    }
    const WideInt v = wmi::isSignedInteger(t) ? WideInt(value.toInt64()) : WideInt(value.toUInt64());
    if (n.isReal)
        return truth(holds(c.op, order<long double>(v, n.real)));
    return truth(holds(c.op, order(v, n.integer)));
}

Truth compareText(const wmi::Value &value, const Condition &c)
{
    if (c.literal.kind != Literal::Kind::String)
        throw wmi::WbemError::invalidQuery();
    if (value.isNull())
        return Truth::Unknown;
    if (c.op == CompareOp::Like)
        return truth(c.pattern->matches(value.toString()));
    return truth(holds(c.op, QString::compare(value.toString(), c.literal.text, Qt::CaseInsensitive)));
}

Truth compare(const wmi::Value &value, const Condition &c)
{
    const wmi::CimType t = value.type();
    if (t == wmi::CimType::Empty)
        return Truth::Unknown;  // an untyped null: nothing to check it against
    if (t == wmi::CimType::Boolean)
        return compareBoolean(value, c);
    if (wmi::isSignedInteger(t) || wmi::isUnsignedInteger(t) || wmi::isReal(t))
        return compareNumber(value, c);
    if (t == wmi::CimType::String || t == wmi::CimType::DateTime || t == wmi::CimType::Reference)
        return compareText(value, c);
    throw wmi::WbemError::invalidQuery();  // embedded objects are not comparable
}

wmi::Value fetch(const QString &name, const PropertyLookup &property)
{
    std::optional<wmi::Value> value = property(name);
    if (!value || value->isArray())
        throw wmi::WbemError::invalidQuery();
    return *value;
}

// Both sides of AND and OR are always evaluated, so an unknown property or a literal of the
// wrong type makes the query invalid whatever the other side holds, as on a host.
Truth evaluate(const Condition &c, const PropertyLookup &property)
{
    switch (c.kind) {
    case Condition::Kind::And: {
        const Truth a = evaluate(c.operands[0], property);
        const Truth b = evaluate(c.operands[1], property);
        if (a == Truth::False || b == Truth::False)
            return Truth::False;
        return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
    }
    case Condition::Kind::Or: {
        const Truth a = evaluate(c.operands[0], property);
        const Truth b = evaluate(c.operands[1], property);
        if (a == Truth::True || b == Truth::True)
            return Truth::True;
        return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
    }
    case Condition::Kind::Not: {
        const Truth a = evaluate(c.operands[0], property);
        return a == Truth::Unknown ? a : truth(a == Truth::False);
    }
    case Condition::Kind::IsNull:
        return truth(fetch(c.property, property).isNull());
    case Condition::Kind::IsNotNull:
        return truth(!fetch(c.property, property).isNull());
    case Condition::Kind::Compare:
        return compare(fetch(c.property, property), c);
    }
    return Truth::Unknown;
}

void collect(const Condition &c, QStringList &names)
{
    if (!c.property.isEmpty() && !names.contains(c.property, Qt::CaseInsensitive))
        names.append(c.property);
    for (const Condition &operand : c.operands)
        collect(operand, names);
}

} // namespace

bool matches(const Condition &where, const PropertyLookup &property)
{
    return evaluate(where, property) == Truth::True;
}

QStringList referencedProperties(const Condition &where)
{
    QStringList names;
    collect(where, names);
    return names;
}

} // namespace lab::wql

#include "wmi/ObjectData.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace wmi {

const PropertyDef *ClassDef::property(const QString &name) const
{
    for (const PropertyDef &p : properties) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

const MethodDef *ClassDef::method(const QString &name) const
{
    for (const MethodDef &m : methods) {
        if (m.name.compare(name, Qt::CaseInsensitive) == 0)
            return &m;
    }
    return nullptr;
}

QStringList ClassDef::keys() const
{
    QStringList result;
    for (const PropertyDef &p : properties) {
        if (p.isKey)
            result << p.name;
    }
    return result;
}

const PropertyData *ObjectData::property(const QString &name) const
{
    // Callers spell a name nearly always as the class does: an exact match first, which compares
    // the characters as they are. Case folding keeps a name's length, so the length rules most
    // names out before the case-insensitive comparison, which folds every character.
    for (const PropertyData &p : properties) {
        if (p.name == name)
            return &p;
    }
    for (const PropertyData &p : properties) {
        if (p.name.size() == name.size() && p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

PropertyData *ObjectData::property(const QString &name)
{
    return const_cast<PropertyData *>(std::as_const(*this).property(name));
}

QString ObjectData::path() const
{
    if (relPath.isEmpty())
        return QString();
    if (server.isEmpty() && nameSpace.isEmpty())
        return relPath;
    // Built in one piece: a path is read for every object of a refresh.
    const QString &host = server.isEmpty() ? QStringLiteral(".") : server;
    QString text;
    text.reserve(2 + host.size() + 1 + nameSpace.size() + 1 + relPath.size());
    text += QLatin1String("\\\\");
    text += host;
    text += QLatin1Char('\\');
    text += nameSpace;
    text += QLatin1Char(':');
    text += relPath;
    return text;
}

// ---- JSON ---------------------------------------------------------------------------------------
// Values keep their CIM type by name; 64-bit integers travel as decimal texts and reals that JSON
// cannot carry (NaN, infinities) as texts, so every value reads back exactly.

namespace {
const QString kType = QStringLiteral("type");
const QString kArray = QStringLiteral("array");
const QString kValue = QStringLiteral("value");

QJsonValue realToJson(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return d;
}

double realFromJson(const QJsonValue &v)
{
    if (v.isString()) {
        const QString s = v.toString();
        if (s == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        if (s == QLatin1String("Infinity"))
            return std::numeric_limits<double>::infinity();
        if (s == QLatin1String("-Infinity"))
            return -std::numeric_limits<double>::infinity();
        return s.toDouble();
    }
    return v.toDouble();
}

QJsonArray stringsToJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QStringList stringsFromJson(const QJsonValue &v)
{
    QStringList result;
    for (const QJsonValue &e : v.toArray())
        result << e.toString();
    return result;
}

QJsonObject toJson(const PropertyDef &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), p.name);
    o.insert(kType, cimTypeName(p.type));
    o.insert(kArray, p.isArray);
    o.insert(QStringLiteral("key"), p.isKey);
    o.insert(QStringLiteral("refClass"), p.refClass);
    return o;
}

PropertyDef propertyDefFromJson(const QJsonObject &o)
{
    PropertyDef p;
    p.name = o.value(QStringLiteral("name")).toString();
    p.type = cimTypeFromName(o.value(kType).toString());
    p.isArray = o.value(kArray).toBool();
    p.isKey = o.value(QStringLiteral("key")).toBool();
    p.refClass = o.value(QStringLiteral("refClass")).toString();
    return p;
}

QJsonArray propertyDefsToJson(const std::vector<PropertyDef> &defs)
{
    QJsonArray a;
    for (const PropertyDef &p : defs)
        a.append(toJson(p));
    return a;
}

std::vector<PropertyDef> propertyDefsFromJson(const QJsonValue &v)
{
    std::vector<PropertyDef> defs;
    for (const QJsonValue &e : v.toArray())
        defs.push_back(propertyDefFromJson(e.toObject()));
    return defs;
}
} // namespace

QJsonObject toJson(const Value &value)
{
    QJsonObject o;
    o.insert(kType, cimTypeName(value.type()));
    if (value.isArray())
        o.insert(kArray, true);
    if (value.isNull())
        return o;
    if (value.isArray()) {
        QJsonArray elements;
        for (const Value &e : value.elements())
            elements.append(toJson(e));
        o.insert(kValue, elements);
        return o;
    }
    const CimType t = value.type();
    if (t == CimType::Boolean)
        o.insert(kValue, value.toBool());
    else if (t == CimType::SInt64)
        o.insert(kValue, QString::number(value.toInt64()));
    else if (t == CimType::UInt64)
        o.insert(kValue, QString::number(value.toUInt64()));
    else if (isSignedInteger(t))
        o.insert(kValue, double(value.toInt64()));
    else if (isUnsignedInteger(t))
        o.insert(kValue, double(value.toUInt64()));
    else if (isReal(t))
        o.insert(kValue, realToJson(value.toDouble()));
    else if (t == CimType::Object)
        o.insert(kValue, toJson(*value.toObject()));
    else
        o.insert(kValue, value.toString());
    return o;
}

Value valueFromJson(const QJsonObject &o)
{
    const CimType t = cimTypeFromName(o.value(kType).toString());
    const bool isArray = o.value(kArray).toBool();
    const QJsonValue v = o.value(kValue);
    if (v.isUndefined() || v.isNull())
        return Value::null(t, isArray);
    if (isArray) {
        std::vector<Value> elements;
        for (const QJsonValue &e : v.toArray())
            elements.push_back(valueFromJson(e.toObject()));
        return Value::array(t, std::move(elements));
    }
    switch (t) {
    case CimType::Boolean: return Value::boolean(v.toBool());
    case CimType::SInt64: return Value::sint(t, v.isString() ? v.toString().toLongLong() : qint64(v.toDouble()));
    case CimType::UInt64: return Value::uint(t, v.isString() ? v.toString().toULongLong() : quint64(v.toDouble()));
    case CimType::Object: return Value::object(objectFromJson(v.toObject()));
    case CimType::String: return Value::string(v.toString());
    case CimType::DateTime: return Value::dateTime(v.toString());
    case CimType::Reference: return Value::reference(v.toString());
    default: break;
    }
    if (isSignedInteger(t))
        return Value::sint(t, qint64(v.toDouble()));
    if (isUnsignedInteger(t))
        return Value::uint(t, quint64(v.toDouble()));
    if (isReal(t))
        return Value::real(t, realFromJson(v));
    return Value::null(t, false);
}

QJsonObject toJson(const ObjectData &object)
{
    QJsonObject o;
    o.insert(QStringLiteral("class"), object.className);
    o.insert(QStringLiteral("server"), object.server);
    o.insert(QStringLiteral("namespace"), object.nameSpace);
    o.insert(QStringLiteral("relpath"), object.relPath);
    o.insert(QStringLiteral("derivation"), stringsToJson(object.derivation));
    o.insert(QStringLiteral("isClass"), object.isClass);
    QJsonArray properties;
    for (const PropertyData &p : object.properties) {
        QJsonObject jp;
        jp.insert(QStringLiteral("name"), p.name);
        jp.insert(kValue, toJson(p.value));
        properties.append(jp);
    }
    o.insert(QStringLiteral("properties"), properties);
    return o;
}

ObjectData objectFromJson(const QJsonObject &o)
{
    ObjectData object;
    object.className = o.value(QStringLiteral("class")).toString();
    object.server = o.value(QStringLiteral("server")).toString();
    object.nameSpace = o.value(QStringLiteral("namespace")).toString();
    object.relPath = o.value(QStringLiteral("relpath")).toString();
    object.derivation = stringsFromJson(o.value(QStringLiteral("derivation")));
    object.isClass = o.value(QStringLiteral("isClass")).toBool();
    for (const QJsonValue &e : o.value(QStringLiteral("properties")).toArray()) {
        const QJsonObject jp = e.toObject();
        object.properties.push_back({jp.value(QStringLiteral("name")).toString(),
                                     valueFromJson(jp.value(kValue).toObject())});
    }
    return object;
}

QJsonObject toJson(const ClassDef &c)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), c.name);
    o.insert(QStringLiteral("superclass"), c.superclass);
    o.insert(QStringLiteral("derivation"), stringsToJson(c.derivation));
    o.insert(QStringLiteral("properties"), propertyDefsToJson(c.properties));
    QJsonArray methods;
    for (const MethodDef &m : c.methods) {
        QJsonObject jm;
        jm.insert(QStringLiteral("name"), m.name);
        jm.insert(QStringLiteral("in"), propertyDefsToJson(m.in));
        jm.insert(QStringLiteral("out"), propertyDefsToJson(m.out));
        jm.insert(QStringLiteral("static"), m.isStatic);
        methods.append(jm);
    }
    o.insert(QStringLiteral("methods"), methods);
    o.insert(QStringLiteral("association"), c.isAssociation);
    return o;
}

ClassDef classFromJson(const QJsonObject &o)
{
    ClassDef c;
    c.name = o.value(QStringLiteral("name")).toString();
    c.superclass = o.value(QStringLiteral("superclass")).toString();
    c.derivation = stringsFromJson(o.value(QStringLiteral("derivation")));
    c.properties = propertyDefsFromJson(o.value(QStringLiteral("properties")));
    for (const QJsonValue &e : o.value(QStringLiteral("methods")).toArray()) {
        const QJsonObject jm = e.toObject();
        MethodDef m;
        m.name = jm.value(QStringLiteral("name")).toString();
        m.in = propertyDefsFromJson(jm.value(QStringLiteral("in")));
        m.out = propertyDefsFromJson(jm.value(QStringLiteral("out")));
        m.isStatic = jm.value(QStringLiteral("static")).toBool();
        c.methods.push_back(std::move(m));
    }
    c.isAssociation = o.value(QStringLiteral("association")).toBool();
    return c;
}

QJsonObject toJson(const QueryResult &r)
{
    QJsonObject o;
    QJsonArray objects;
    for (const ObjectData &object : r.objects)
        objects.append(toJson(object));
    o.insert(QStringLiteral("objects"), objects);
    if (r.failureCode)
        o.insert(QStringLiteral("failureCode"), double(*r.failureCode));
    o.insert(QStringLiteral("failureText"), r.failureText);
    return o;
}

QueryResult queryResultFromJson(const QJsonObject &o)
{
    QueryResult r;
    for (const QJsonValue &e : o.value(QStringLiteral("objects")).toArray())
        r.objects.push_back(objectFromJson(e.toObject()));
    const QJsonValue code = o.value(QStringLiteral("failureCode"));
    if (code.isDouble())
        r.failureCode = uint32_t(code.toDouble());
    r.failureText = o.value(QStringLiteral("failureText")).toString();
    return r;
}

QJsonObject toJson(const ConnectRequest &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("server"), r.server);
    o.insert(QStringLiteral("namespace"), r.nameSpace);
    o.insert(QStringLiteral("user"), r.user);
    o.insert(QStringLiteral("password"), r.password);
    o.insert(QStringLiteral("locale"), r.locale);
    o.insert(QStringLiteral("authority"), r.authority);
    o.insert(QStringLiteral("securityFlags"), r.securityFlags);
    o.insert(QStringLiteral("authenticationLevel"), r.authenticationLevel);
    o.insert(QStringLiteral("impersonationLevel"), r.impersonationLevel);
    return o;
}

ConnectRequest connectRequestFromJson(const QJsonObject &o)
{
    ConnectRequest r;
    r.server = o.value(QStringLiteral("server")).toString();
    r.nameSpace = o.value(QStringLiteral("namespace")).toString();
    r.user = o.value(QStringLiteral("user")).toString();
    r.password = o.value(QStringLiteral("password")).toString();
    r.locale = o.value(QStringLiteral("locale")).toString();
    r.authority = o.value(QStringLiteral("authority")).toString();
    r.securityFlags = o.value(QStringLiteral("securityFlags")).toInt();
    r.authenticationLevel = o.value(QStringLiteral("authenticationLevel")).toInt();
    r.impersonationLevel = o.value(QStringLiteral("impersonationLevel")).toInt();
    return r;
}

} // namespace wmi

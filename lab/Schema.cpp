#include "lab/Schema.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <map>
#include <mutex>
#include <stdexcept>

static void initLabResources()
{
    Q_INIT_RESOURCE(lab);
}

namespace lab {

void initResources()
{
    static std::once_flag once;
    std::call_once(once, initLabResources);
}

namespace {

[[noreturn]] void fail(const QString &origin, const QString &where, const QString &what)
{
    throw std::runtime_error(QStringLiteral("%1: %2: %3").arg(origin, where, what).toStdString());
}

// "[key] type[:Class] Name[[]]", e.g. "key ref:Msvm_ComputerSystem ManagedElement", "uint16 BootOrder[]".
wmi::PropertyDef parseProperty(const QString &text, const QString &origin, const QString &where)
{
    QStringList words = text.simplified().split(QLatin1Char(' '));
    wmi::PropertyDef p;
    if (!words.isEmpty() && words.first() == QLatin1String("key")) {
        p.isKey = true;
        words.removeFirst();
    }
    if (words.size() != 2)
        fail(origin, where, QStringLiteral("property \"%1\" is not \"[key] type Name\"").arg(text));
    QString type = words[0];
    QString name = words[1];
    const qsizetype colon = type.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        p.refClass = type.mid(colon + 1);
        type = type.left(colon);
    }
    p.type = wmi::cimTypeFromName(type);
    if (p.type == wmi::CimType::Empty)
        fail(origin, where, QStringLiteral("unknown CIM type \"%1\"").arg(type));
    if (name.endsWith(QLatin1String("[]"))) {
        p.isArray = true;
        name.chop(2);
    }
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(name).hasMatch())
        fail(origin, where, QStringLiteral("bad property name \"%1\"").arg(name));
    p.name = name;
    return p;
}

std::vector<wmi::PropertyDef> parseProperties(const QJsonValue &list, const QString &origin, const QString &where)
{
    std::vector<wmi::PropertyDef> result;
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isString())
            fail(origin, where, QStringLiteral("a property must be a text"));
        result.push_back(parseProperty(v.toString(), origin, where));
    }
    return result;
}

// Own properties override inherited ones of the same name in place; new ones follow.
void mergeProperties(std::vector<wmi::PropertyDef> &into, const std::vector<wmi::PropertyDef> &own)
{
    for (const wmi::PropertyDef &p : own) {
        bool replaced = false;
        for (wmi::PropertyDef &q : into) {
            if (q.name.compare(p.name, Qt::CaseInsensitive) == 0) {
                q = p;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            into.push_back(p);
    }
}

// The classes of the files in "<name>.d/" appended to the namespace's own, in file-name order. A
// class that is declared already gains the properties and methods it lacks, so that each area of
// a namespace can keep its classes in a file of its own.
QJsonObject withParts(QJsonObject json, const QString &name)
{
    const QDir parts(QStringLiteral(":/lab/schema/%1.d").arg(name));
    const QStringList files = parts.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return json;
    QJsonArray classes = json.value(QLatin1String("classes")).toArray();
    auto merged = [](QJsonArray into, const QJsonArray &more) {
        for (const QJsonValue &m : more) {
            const QString name = m.toObject().value(QLatin1String("name")).toString();
            bool found = false;
            for (const QJsonValue &i : std::as_const(into))
                found = found || i.toObject().value(QLatin1String("name")).toString().compare(name, Qt::CaseInsensitive) == 0;
            if (!found)
                into.append(m);
        }
        return into;
    };
    for (const QString &file : files) {
        QFile f(parts.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("%1: cannot be read").arg(f.fileName()).toStdString());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
        if (doc.isNull())
            throw std::runtime_error(QStringLiteral("%1: %2").arg(f.fileName(), error.errorString()).toStdString());
        for (const QJsonValue &entry : doc.object().value(QLatin1String("classes")).toArray()) {
            QJsonObject c = entry.toObject();
            const QString className = c.value(QLatin1String("name")).toString();
            qsizetype at = -1;
            for (qsizetype i = 0; i < classes.size() && at < 0; ++i)
                if (classes.at(i).toObject().value(QLatin1String("name")).toString().compare(className, Qt::CaseInsensitive) == 0)
                    at = i;
            if (at < 0) {
                classes.append(c);
                continue;
            }
            QJsonObject existing = classes.at(at).toObject();
            for (const char *list : {"properties", "methods"}) {
                const QString key = QLatin1String(list);
                QJsonArray have = existing.value(key).toArray();
                if (key == QLatin1String("properties")) {
                    for (const QJsonValue &p : c.value(key).toArray()) {
                        const QString pname = p.toString().simplified().section(QLatin1Char(' '), -1).remove(QStringLiteral("[]"));
                        bool present = false;
                        for (const QJsonValue &q : std::as_const(have))
                            present = present
                                || q.toString().simplified().section(QLatin1Char(' '), -1).remove(QStringLiteral("[]")).compare(pname, Qt::CaseInsensitive) == 0;
                        if (!present)
                            have.append(p);
                    }
                } else {
                    have = merged(have, c.value(key).toArray());
                }
                if (!have.isEmpty())
                    existing.insert(key, have);
            }
            classes.replace(at, existing);
        }
    }
    json.insert(QStringLiteral("classes"), classes);
    return json;
}

} // namespace

Schema Schema::fromJson(const QJsonObject &json, const QString &origin)
{
    Schema schema;
    schema.m_nameSpace = json.value(QLatin1String("namespace")).toString();
    if (schema.m_nameSpace.isEmpty())
        fail(origin, QStringLiteral("top level"), QStringLiteral("\"namespace\" is missing"));

    for (const QJsonValue &entry : json.value(QLatin1String("classes")).toArray()) {
        const QJsonObject c = entry.toObject();
        ClassInfo info;
        info.def.name = c.value(QLatin1String("name")).toString();
        const QString where = QStringLiteral("class \"%1\"").arg(info.def.name);
        if (info.def.name.isEmpty())
            fail(origin, where, QStringLiteral("\"name\" is missing"));
        if (schema.find(info.def.name))
            fail(origin, where, QStringLiteral("declared twice"));
        info.def.superclass = c.value(QLatin1String("superclass")).toString();
        info.def.isAssociation = c.value(QLatin1String("association")).toBool();
        info.singleton = c.value(QLatin1String("singleton")).toBool();

        if (!info.def.superclass.isEmpty()) {
            const ClassInfo *base = schema.find(info.def.superclass);
            if (!base)
                fail(origin, where, QStringLiteral("superclass \"%1\" is not declared before it").arg(info.def.superclass));
            info.def.superclass = base->def.name;
            info.def.derivation = QStringList{base->def.name} + base->def.derivation;
            info.def.properties = base->def.properties;
            info.def.methods = base->def.methods;
            info.singleton = info.singleton || base->singleton;
        }
        mergeProperties(info.def.properties, parseProperties(c.value(QLatin1String("properties")), origin, where));

        for (const QJsonValue &mv : c.value(QLatin1String("methods")).toArray()) {
            const QJsonObject m = mv.toObject();
            wmi::MethodDef method;
            method.name = m.value(QLatin1String("name")).toString();
            method.isStatic = m.value(QLatin1String("static")).toBool();
            const QString mwhere = where + QStringLiteral(", method \"%1\"").arg(method.name);
            method.in = parseProperties(m.value(QLatin1String("in")), origin, mwhere);
            // A method declared void (the cluster's) answers no ReturnValue; it refuses by an error.
            if (!m.value(QLatin1String("void")).toBool())
                method.out.push_back({QStringLiteral("ReturnValue"), wmi::CimType::UInt32, false, false, QString()});
            for (const wmi::PropertyDef &p : parseProperties(m.value(QLatin1String("out")), origin, mwhere))
                method.out.push_back(p);
            bool replaced = false;
            for (wmi::MethodDef &existing : info.def.methods) {
                if (existing.name.compare(method.name, Qt::CaseInsensitive) == 0) {
                    existing = method;
                    replaced = true;
                }
            }
            if (!replaced)
                info.def.methods.push_back(method);
        }

        if (info.def.isAssociation) {
            int refs = 0;
            for (const wmi::PropertyDef &p : info.def.properties)
                refs += p.type == wmi::CimType::Reference ? 1 : 0;
            if (refs < 2)
                fail(origin, where, QStringLiteral("an association needs two references"));
        }
        schema.m_index.insert(info.def.name.toLower(), schema.m_classes.size());
        schema.m_classes.push_back(std::move(info));
    }
    return schema;
}

std::shared_ptr<const Schema> Schema::embedded(const QString &name)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const Schema>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;

    initResources();
    const QString path = QStringLiteral(":/lab/schema/%1.json").arg(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: cannot be read").arg(path).toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, error.errorString()).toStdString());
    auto schema = std::make_shared<const Schema>(fromJson(withParts(doc.object(), name), path));
    cache.emplace(name, schema);
    return schema;
}

std::shared_ptr<const Schema> Schema::without(const QString &className, const QString &property) const
{
    auto copy = std::make_shared<Schema>(*this);
    for (ClassInfo &info : copy->m_classes) {
        if (!isA(info.def.name, className))
            continue;
        auto &properties = info.def.properties;
        properties.erase(std::remove_if(properties.begin(), properties.end(),
                                        [&](const wmi::PropertyDef &p) { return p.name.compare(property, Qt::CaseInsensitive) == 0; }),
                         properties.end());
    }
    return copy;
}

std::shared_ptr<const Schema> Schema::without(const QStringList &classNames) const
{
    auto reduced = std::make_shared<Schema>();
    reduced->m_nameSpace = m_nameSpace;
    for (const ClassInfo &info : m_classes) {
        bool dropped = classNames.contains(info.def.name, Qt::CaseInsensitive);
        for (const QString &base : info.def.derivation)
            dropped = dropped || classNames.contains(base, Qt::CaseInsensitive);
        if (dropped)
            continue;
        reduced->m_index.insert(info.def.name.toLower(), reduced->m_classes.size());
        reduced->m_classes.push_back(info);
    }
    return reduced;
}

const ClassInfo *Schema::find(const QString &className) const
{
    const auto it = m_index.constFind(className.toLower());
    return it == m_index.constEnd() ? nullptr : &m_classes[*it];
}

bool Schema::isA(const QString &className, const QString &ancestor) const
{
    const ClassInfo *c = find(className);
    if (!c || !find(ancestor))
        return false;
    if (c->def.name.compare(ancestor, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &base : c->def.derivation) {
        if (base.compare(ancestor, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace lab

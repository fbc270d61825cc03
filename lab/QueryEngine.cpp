#include "lab/QueryEngine.h"

#include "lab/wql/Wql.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemError.h"

#include <algorithm>
#include <set>

namespace lab {

namespace {

bool isSystemName(const QString &name)
{
    return name.startsWith(QLatin1String("__"));
}

wmi::Value stringArray(const QStringList &list)
{
    std::vector<wmi::Value> elements;
    for (const QString &s : list)
        elements.push_back(wmi::Value::string(s));
    return wmi::Value::array(wmi::CimType::String, std::move(elements));
}

std::optional<wmi::Value> propertyOf(const wmi::ObjectData &object, const QString &name)
{
    if (isSystemName(name))
        return systemProperty(object, name);
    if (const wmi::PropertyData *p = object.property(name))
        return p->value;
    return std::nullopt;
}

void checkProperties(const wmi::ClassDef &def, const QStringList &names)
{
    for (const QString &name : names) {
        if (name == QLatin1String("*"))
            continue;
        if (isSystemName(name) ? !systemProperty(wmi::ObjectData{}, name).has_value() : def.property(name) == nullptr)
            throw wmi::WbemError::invalidQuery();
    }
}

// Only the selected properties, but always the keys, so that the row keeps its path.
wmi::ObjectData project(const Repository &repository, wmi::ObjectData object, const QStringList &selected)
{
    if (selected.isEmpty() || selected.contains(QStringLiteral("*")))
        return object;
    const ClassInfo *info = repository.schema().find(object.className);
    const QStringList keys = info ? info->def.keys() : QStringList();
    std::vector<wmi::PropertyData> kept;
    for (wmi::PropertyData &p : object.properties) {
        if (selected.contains(p.name, Qt::CaseInsensitive) || keys.contains(p.name, Qt::CaseInsensitive))
            kept.push_back(std::move(p));
    }
    object.properties = std::move(kept);
    return object;
}

wmi::QueryResult runSelect(const Repository &repository, const wql::SelectQuery &q)
{
    const ClassInfo *info = repository.schema().find(q.className);
    if (!info)
        throw wmi::WbemError::invalidClass();
    checkProperties(info->def, q.properties);
    if (q.where)
        checkProperties(info->def, wql::referencedProperties(*q.where));

    // A condition on keys alone is tested before the object is refreshed, so that looking one
    // object up by its keys does not refresh every instance of the class.
    bool keysOnly = false;
    if (q.where) {
        const QStringList keys = info->def.keys();
        const QStringList referenced = wql::referencedProperties(*q.where);
        keysOnly = !referenced.isEmpty() && std::all_of(referenced.begin(), referenced.end(), [&](const QString &name) {
            return keys.contains(name, Qt::CaseInsensitive);
        });
    }

    wmi::QueryResult result;
    for (InstanceId id : repository.instancesOf(info->def.name)) {
        if (keysOnly) {
            const wmi::ObjectData &stored = repository.stored(id);
            if (!wql::matches(*q.where, [&](const QString &name) { return propertyOf(stored, name); }))
                continue;
        }
        wmi::ObjectData object = repository.object(id);
        if (q.where) {
            const bool hit = wql::matches(*q.where, [&](const QString &name) { return propertyOf(object, name); });
            if (!hit)
                continue;
        }
        result.objects.push_back(project(repository, std::move(object), q.properties));
    }
    return result;
}

InstanceId sourceOf(const Repository &repository, const QString &objectPath)
{
    if (!wmi::ObjectPath::tryParse(objectPath))
        throw wmi::WbemError::invalidQuery();
    const std::optional<InstanceId> id = repository.find(objectPath);
    if (!id)
        throw wmi::WbemError::notFound();
    return *id;
}

bool nameIs(const QString &filter, const QString &name)
{
    return filter.isEmpty() || filter.compare(name, Qt::CaseInsensitive) == 0;
}

bool classIs(const Repository &repository, const QString &filter, const QString &className)
{
    return filter.isEmpty() || repository.schema().isA(className, filter);
}

struct Link {
    InstanceId association;
    QString role;          // the reference that names the source
};

// Every association instance that refers to the source, with the role it refers through, in
// creation order of the associations, as a host enumerates them.
std::vector<Link> linksOf(const Repository &repository, InstanceId source)
{
    std::vector<Link> links;
    for (const auto &[association, role] : repository.referrersOf(source))
        links.push_back({association, role});
    return links;
}

wmi::ObjectData classDefinition(const Repository &repository, const QString &className)
{
    return repository.classObject(className);
}

wmi::QueryResult runAssociators(const Repository &repository, const wql::AssociatorsQuery &q)
{
    const InstanceId source = sourceOf(repository, q.objectPath);
    wmi::QueryResult result;
    if (!q.requiredQualifier.isEmpty() || !q.requiredAssocQualifier.isEmpty())
        return result;   // the lab's classes carry no qualifiers
    std::set<InstanceId> seen;
    std::set<QString> classesSeen;
    for (const Link &link : linksOf(repository, source)) {
        const wmi::ObjectData assoc = repository.object(link.association);
        if (!classIs(repository, q.assocClass, assoc.className) || !nameIs(q.role, link.role))
            continue;
        for (const wmi::PropertyData &p : assoc.properties) {
            if (p.value.type() != wmi::CimType::Reference || p.value.isNull() || p.name == link.role)
                continue;
            if (!nameIs(q.resultRole, p.name))
                continue;
            const std::optional<InstanceId> other = repository.find(p.value.toString());
            if (!other || *other == source)
                continue;
            wmi::ObjectData object = repository.object(*other);
            if (!classIs(repository, q.resultClass, object.className))
                continue;
            if (q.classDefsOnly) {
                if (classesSeen.insert(object.className).second)
                    result.objects.push_back(classDefinition(repository, object.className));
            } else if (seen.insert(*other).second) {
                result.objects.push_back(std::move(object));
            }
        }
    }
    return result;
}

wmi::QueryResult runReferences(const Repository &repository, const wql::ReferencesQuery &q)
{
    const InstanceId source = sourceOf(repository, q.objectPath);
    wmi::QueryResult result;
    if (!q.requiredQualifier.isEmpty())
        return result;
    std::set<InstanceId> seen;
    std::set<QString> classesSeen;
    for (const Link &link : linksOf(repository, source)) {
        wmi::ObjectData assoc = repository.object(link.association);
        if (!classIs(repository, q.resultClass, assoc.className) || !nameIs(q.role, link.role))
            continue;
        if (q.classDefsOnly) {
            if (classesSeen.insert(assoc.className).second)
                result.objects.push_back(classDefinition(repository, assoc.className));
        } else if (seen.insert(link.association).second) {
            result.objects.push_back(std::move(assoc));
        }
    }
    return result;
}

} // namespace

std::optional<wmi::Value> systemProperty(const wmi::ObjectData &object, const QString &name)
{
    const QString n = name.toUpper();
    if (n == QLatin1String("__CLASS"))
        return wmi::Value::string(object.className);
    if (n == QLatin1String("__SERVER"))
        return object.server.isEmpty() ? wmi::Value::null(wmi::CimType::String) : wmi::Value::string(object.server);
    if (n == QLatin1String("__NAMESPACE"))
        return object.nameSpace.isEmpty() ? wmi::Value::null(wmi::CimType::String) : wmi::Value::string(object.nameSpace);
    if (n == QLatin1String("__RELPATH"))
        return object.relPath.isEmpty() ? wmi::Value::null(wmi::CimType::String) : wmi::Value::string(object.relPath);
    if (n == QLatin1String("__PATH"))
        return object.relPath.isEmpty() ? wmi::Value::null(wmi::CimType::String) : wmi::Value::string(object.path());
    if (n == QLatin1String("__DERIVATION"))
        return stringArray(object.derivation);
    if (n == QLatin1String("__SUPERCLASS"))
        return object.derivation.isEmpty() ? wmi::Value::null(wmi::CimType::String) : wmi::Value::string(object.derivation.first());
    if (n == QLatin1String("__DYNASTY"))
        return wmi::Value::string(object.derivation.isEmpty() ? object.className : object.derivation.last());
    if (n == QLatin1String("__GENUS"))
        return wmi::Value::sint32(object.isClass ? 1 : 2);
    if (n == QLatin1String("__PROPERTY_COUNT"))
        return wmi::Value::sint32(int32_t(object.properties.size()));
    return std::nullopt;
}

wmi::QueryResult executeQuery(const Repository &repository, const QString &wql)
{
    const wql::Query query = wql::parse(wql);
    if (const auto *select = std::get_if<wql::SelectQuery>(&query))
        return runSelect(repository, *select);
    if (const auto *assoc = std::get_if<wql::AssociatorsQuery>(&query))
        return runAssociators(repository, *assoc);
    return runReferences(repository, std::get<wql::ReferencesQuery>(query));
}

} // namespace lab

#include "wmi/SWbemServices.h"

#include "wmi/ObjectPath.h"
#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

namespace {
void addCondition(QString &where, const char *keyword, const QString &value)
{
    if (!value.isEmpty())
        where += QLatin1Char(' ') + QLatin1String(keyword) + QStringLiteral(" = ") + value;
}

void addFlag(QString &where, const char *keyword, bool set)
{
    if (set)
        where += QLatin1Char(' ') + QLatin1String(keyword);
}

QString withWhere(QString query, const QString &where)
{
    if (!where.isEmpty())
        query += QStringLiteral(" WHERE") + where;
    return query;
}
} // namespace

detail::ServicesCore &SWbemServices::core() const
{
    if (!m_core)
        throw WbemError::invalidOperation();
    return *m_core;
}

const SWbemSecurity &SWbemServices::Security_() const
{
    return core().security;
}

SWbemObjectSet SWbemServices::ExecQuery(const QString &query, const QString &queryLanguage, int flags) const
{
    detail::ServicesCore &c = core();
    if (queryLanguage.compare(QLatin1String("WQL"), Qt::CaseInsensitive) != 0)
        throw WbemError::invalidQueryType();
    std::shared_ptr<const QueryResult> result;
    try {
        result = std::make_shared<const QueryResult>(c.call([&](Session &s) { return s.execQuery(query, flags); }));
    } catch (const WbemError &e) {
        // A call that returns at once hands its failure to the enumeration.
        if (!(flags & wbemFlagReturnImmediately))
            throw;
        QueryResult failed;
        failed.failureCode = e.code();
        failed.failureText = e.description();
        result = std::make_shared<const QueryResult>(std::move(failed));
    }
    return SWbemObjectSet(std::move(result), m_core);
}

SWbemObject SWbemServices::Get(const QString &objectPath, int) const
{
    detail::ServicesCore &c = core();
    if (objectPath.isEmpty()) {
        ObjectData empty;
        empty.isClass = true;
        return SWbemObject(std::move(empty)).withServices(m_core);
    }
    const ObjectPath path = ObjectPath::parse(objectPath);
    if (path.isClass()) {
        auto def = std::make_shared<const ClassDef>(c.call([&](Session &s) { return s.getClass(path.className); }));
        SWbemObject object(detail::classObjectData(*def, c.server, c.nameSpace), def);
        return object.withServices(m_core);
    }
    return SWbemObject(c.call([&](Session &s) { return s.getObject(objectPath); })).withServices(m_core);
}

SWbemObject SWbemServices::ExecMethod(const QString &objectPath, const QString &methodName,
                                      const SWbemObject &inParameters, int) const
{
    detail::ServicesCore &c = core();
    std::optional<ObjectData> in;
    if (inParameters)
        in = inParameters.data();
    return SWbemObject(c.call([&](Session &s) { return s.execMethod(objectPath, methodName, in); })).withServices(m_core);
}

SWbemObjectSet SWbemServices::InstancesOf(const QString &className, int flags) const
{
    return ExecQuery(QStringLiteral("SELECT * FROM ") + className, QStringLiteral("WQL"), flags);
}

QString SWbemServices::associatorsQuery(const QString &objectPath, const QString &assocClass,
                                        const QString &resultClass, const QString &resultRole, const QString &role,
                                        bool classesOnly, bool schemaOnly, const QString &requiredAssocQualifier,
                                        const QString &requiredQualifier)
{
    QString where;
    addCondition(where, "AssocClass", assocClass);
    addCondition(where, "ResultClass", resultClass);
    addCondition(where, "ResultRole", resultRole);
    addCondition(where, "Role", role);
    addFlag(where, "ClassDefsOnly", classesOnly);
    addFlag(where, "SchemaOnly", schemaOnly);
    addCondition(where, "RequiredAssocQualifier", requiredAssocQualifier);
    addCondition(where, "RequiredQualifier", requiredQualifier);
    return withWhere(QStringLiteral("ASSOCIATORS OF {") + objectPath + QLatin1Char('}'), where);
}

QString SWbemServices::referencesQuery(const QString &objectPath, const QString &resultClass, const QString &role,
                                       bool classesOnly, bool schemaOnly, const QString &requiredQualifier)
{
    QString where;
    addCondition(where, "ResultClass", resultClass);
    addCondition(where, "Role", role);
    addFlag(where, "ClassDefsOnly", classesOnly);
    addFlag(where, "SchemaOnly", schemaOnly);
    addCondition(where, "RequiredQualifier", requiredQualifier);
    return withWhere(QStringLiteral("REFERENCES OF {") + objectPath + QLatin1Char('}'), where);
}

SWbemObjectSet SWbemServices::AssociatorsOf(const QString &objectPath, const QString &assocClass,
                                            const QString &resultClass, const QString &resultRole,
                                            const QString &role, bool classesOnly, bool schemaOnly,
                                            const QString &requiredAssocQualifier,
                                            const QString &requiredQualifier, int flags) const
{
    return ExecQuery(associatorsQuery(objectPath, assocClass, resultClass, resultRole, role, classesOnly, schemaOnly,
                                      requiredAssocQualifier, requiredQualifier),
                     QStringLiteral("WQL"), flags);
}

SWbemObjectSet SWbemServices::ReferencesTo(const QString &objectPath, const QString &resultClass,
                                           const QString &role, bool classesOnly, bool schemaOnly,
                                           const QString &requiredQualifier, int flags) const
{
    return ExecQuery(referencesQuery(objectPath, resultClass, role, classesOnly, schemaOnly, requiredQualifier),
                     QStringLiteral("WQL"), flags);
}

void SWbemServices::Delete(const QString &objectPath, int) const
{
    core().call([&](Session &s) { s.deleteInstance(objectPath); });
}

} // namespace wmi

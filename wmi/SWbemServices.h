#pragma once
// A connection to one namespace of a host (what ConnectServer answers). Its operations go to the
// host's provider through the session it holds. One thread at a time uses a connection.
#include "wmi/SWbemObject.h"
#include "wmi/SWbemObjectSet.h"
#include "wmi/WbemConstants.h"

#include <memory>

namespace wmi {

class Session;

class SWbemServices {
public:
    SWbemServices() = default;   // not connected; its operations raise "Invalid operation"

    explicit operator bool() const { return bool(m_core); }

    // Only "WQL" is a query language. With wbemFlagReturnImmediately the host's refusal of the
    // query arrives with the enumeration, as it does from a host; otherwise ExecQuery raises it.
    SWbemObjectSet ExecQuery(const QString &query, const QString &queryLanguage = QStringLiteral("WQL"),
                             int flags = wbemFlagReturnImmediately) const;
    // A class name (or a path without keys) gives the class object; empty gives an empty class
    // object; a path with keys gives the instance.
    SWbemObject Get(const QString &objectPath = QString(), int flags = 0) const;
    SWbemObject ExecMethod(const QString &objectPath, const QString &methodName,
                           const SWbemObject &inParameters = SWbemObject(), int flags = 0) const;
    SWbemObjectSet InstancesOf(const QString &className, int flags = wbemFlagReturnImmediately) const;
    SWbemObjectSet AssociatorsOf(const QString &objectPath, const QString &assocClass = QString(),
                                 const QString &resultClass = QString(), const QString &resultRole = QString(),
                                 const QString &role = QString(), bool classesOnly = false, bool schemaOnly = false,
                                 const QString &requiredAssocQualifier = QString(),
                                 const QString &requiredQualifier = QString(),
                                 int flags = wbemFlagReturnImmediately) const;
    SWbemObjectSet ReferencesTo(const QString &objectPath, const QString &resultClass = QString(),
                                const QString &role = QString(), bool classesOnly = false, bool schemaOnly = false,
                                const QString &requiredQualifier = QString(),
                                int flags = wbemFlagReturnImmediately) const;
    void Delete(const QString &objectPath, int flags = 0) const;
    const SWbemSecurity &Security_() const;

    // The query texts AssociatorsOf and ReferencesTo send.
    static QString associatorsQuery(const QString &objectPath, const QString &assocClass, const QString &resultClass,
                                    const QString &resultRole, const QString &role, bool classesOnly,
                                    bool schemaOnly, const QString &requiredAssocQualifier,
                                    const QString &requiredQualifier);
    static QString referencesQuery(const QString &objectPath, const QString &resultClass, const QString &role,
                                   bool classesOnly, bool schemaOnly, const QString &requiredQualifier);

private:
    friend class SWbemLocator;
    friend class SWbemObject;
    explicit SWbemServices(std::shared_ptr<detail::ServicesCore> core) : m_core(std::move(core)) {}
    detail::ServicesCore &core() const;

    std::shared_ptr<detail::ServicesCore> m_core;
};

} // namespace wmi

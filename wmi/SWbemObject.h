#pragma once
// An object of a host (instance or class), or one made here (a spawned instance, parameters).
// A cheap handle: copies share the object's data, as references to one scripting object do;
// Clone_ makes a separate copy. One thread at a time uses an object.
#include "wmi/ObjectData.h"
#include "wmi/SWbemMethod.h"
#include "wmi/SWbemObjectPath.h"
#include "wmi/SWbemProperty.h"
#include "wmi/WbemConstants.h"

#include <memory>

namespace wmi {

class SWbemObjectSet;
namespace detail { struct ObjectCore; struct ServicesCore; }

class SWbemObject {
public:
    SWbemObject() = default;   // no object; its operations raise "Invalid operation"
    // An object of no host (a test's or a parameter built by hand); ExecMethod_, Put_, Delete_,
    // Associators_ and References_ raise "Invalid operation" on it.
    explicit SWbemObject(ObjectData data, std::shared_ptr<const ClassDef> classDef = nullptr);
    // The same over data held elsewhere too (an embedded object's), without a copy: the object's
    // first write copies it.
    explicit SWbemObject(std::shared_ptr<const ObjectData> data, std::shared_ptr<const ClassDef> classDef = nullptr);

    explicit operator bool() const { return bool(m_core); }

    SWbemPropertySet Properties_() const;
    SWbemMethodSet Methods_() const;
    SWbemObjectPath Path_() const;
    QStringList Derivation_() const;

    SWbemObject SpawnInstance_() const;   // of a class object: a new instance, every property null
    SWbemObject Clone_() const;
    // Runs a method of this instance (of this class, for a class object); answers the out-parameters.
    SWbemObject ExecMethod_(const QString &methodName, const SWbemObject &inParameters = SWbemObject()) const;
    SWbemObjectPath Put_(int flags = wbemChangeFlagCreateOrUpdate) const;
    void Delete_() const;
    QString GetText_(int format = wbemObjectTextFormatCIMDTD20) const;
    SWbemObjectSet Associators_(const QString &assocClass = QString(), const QString &resultClass = QString(),
                                const QString &resultRole = QString(), const QString &role = QString()) const;
    SWbemObjectSet References_(const QString &resultClass = QString(), const QString &role = QString()) const;

    // The plain data behind the object.
    const ObjectData &data() const;
    // This object bound to a connection (the host it came from).
    SWbemObject withServices(std::shared_ptr<detail::ServicesCore> services) const;

private:
    friend class SWbemServices;
    friend class SWbemObjectSet;
    friend class SWbemMethod;
    friend class SWbemProperty;
    explicit SWbemObject(std::shared_ptr<detail::ObjectCore> core) : m_core(std::move(core)) {}
    detail::ObjectCore &core() const;            // raises "Invalid operation" without an object
    detail::ServicesCore &services() const;      // raises "Invalid operation" without a host

    std::shared_ptr<detail::ObjectCore> m_core;
};

} // namespace wmi

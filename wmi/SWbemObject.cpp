#include "wmi/SWbemObject.h"

#include "wmi/CimXml.h"
#include "wmi/SWbemObjectSet.h"
#include "wmi/SWbemServices.h"
#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

ObjectData detail::classObjectData(const ClassDef &def, const QString &server, const QString &nameSpace)
{
    ObjectData data;
    data.className = def.name;
    // The host names itself, whatever name the connection used ("." for one).
    data.server = def.server.isEmpty() ? server : def.server;
    data.nameSpace = nameSpace;
    data.relPath = def.name;
    data.derivation = def.derivation;
    data.isClass = true;
    for (const PropertyDef &p : def.properties)
        data.properties.push_back({p.name, Value::null(p.type, p.isArray)});
    return data;
}

SWbemObject::SWbemObject(ObjectData data, std::shared_ptr<const ClassDef> classDef)
    : m_core(std::make_shared<detail::ObjectCore>(std::move(data), std::move(classDef), nullptr))
{
}

SWbemObject::SWbemObject(std::shared_ptr<const ObjectData> data, std::shared_ptr<const ClassDef> classDef)
    : m_core(data ? std::make_shared<detail::ObjectCore>(std::move(data), std::move(classDef), nullptr) : nullptr)
{
}

detail::ObjectCore &SWbemObject::core() const
{
    if (!m_core)
        throw WbemError::invalidOperation();
    return *m_core;
}

detail::ServicesCore &SWbemObject::services() const
{
    detail::ObjectCore &c = core();
    if (!c.services)
        throw WbemError::invalidOperation();
    return *c.services;
}

const ObjectData &SWbemObject::data() const
{
    return core().data();
}

SWbemObject SWbemObject::withServices(std::shared_ptr<detail::ServicesCore> services) const
{
    core().services = std::move(services);
    return *this;
}

SWbemPropertySet SWbemObject::Properties_() const
{
    core();
    return SWbemPropertySet(m_core);
}

SWbemMethodSet SWbemObject::Methods_() const
{
    detail::ObjectCore &c = core();
    const std::shared_ptr<const ClassDef> def = c.services ? c.classDef([&] {
        const QString className = c.data().className;
        return std::make_shared<const ClassDef>(c.services->call([&](Session &s) { return s.getClass(className); }));
    }) : c.classDef();
    static const std::vector<MethodDef> none;
    return SWbemMethodSet(def ? def->methods : none, c.services);
}

SWbemObjectPath SWbemObject::Path_() const
{
    return SWbemObjectPath::of(core().data());
}

QStringList SWbemObject::Derivation_() const
{
    return core().data().derivation;
}

SWbemObject SWbemObject::SpawnInstance_() const
{
    const detail::ObjectCore &c = core();
    const ObjectData &d = c.data();
    if (!d.isClass)
        throw WbemError::invalidOperation();
    ObjectData instance;
    instance.className = d.className;
    instance.derivation = d.derivation;
    instance.properties.reserve(d.properties.size());
    for (const PropertyData &p : d.properties)
        instance.properties.push_back({p.name, Value::null(p.value.type(), p.value.isArray())});
    return SWbemObject(std::make_shared<detail::ObjectCore>(std::move(instance), c.classDef(), c.services));
}

SWbemObject SWbemObject::Clone_() const
{
    // The clone and this object share the data until either writes.
    detail::ObjectCore &c = core();
    return SWbemObject(std::make_shared<detail::ObjectCore>(c.sharedData(), c.classDef(), c.services));
}

SWbemObject SWbemObject::ExecMethod_(const QString &methodName, const SWbemObject &inParameters) const
{
    const detail::ObjectCore &c = core();
    // A class runs its static methods by class name; an instance by its path.
    const QString target = c.data().isClass ? c.data().className : c.data().relPath;
    services();
    return SWbemServices(c.services).ExecMethod(target, methodName, inParameters);
}

SWbemObjectPath SWbemObject::Put_(int flags) const
{
    // Kept as it is now while the host reads it.
    const std::shared_ptr<const ObjectData> data = core().sharedData();
    const QString path = services().call([&](Session &s) { return s.putInstance(*data, flags); });
    return SWbemObjectPath::fromText(path);
}

void SWbemObject::Delete_() const
{
    const QString path = core().data().relPath;
    services().call([&](Session &s) { s.deleteInstance(path); });
}

QString SWbemObject::GetText_(int format) const
{
    if (format != wbemObjectTextFormatCIMDTD20 && format != wbemObjectTextFormatWMIDTD20)
        throw WbemError::invalidParameter();
    return toCimXml(core().data());
}

SWbemObjectSet SWbemObject::Associators_(const QString &assocClass, const QString &resultClass,
                                         const QString &resultRole, const QString &role) const
{
    const detail::ObjectCore &c = core();
    services();
    return SWbemServices(c.services).AssociatorsOf(c.data().relPath, assocClass, resultClass, resultRole, role);
}

SWbemObjectSet SWbemObject::References_(const QString &resultClass, const QString &role) const
{
    const detail::ObjectCore &c = core();
    services();
    return SWbemServices(c.services).ReferencesTo(c.data().relPath, resultClass, role);
}

} // namespace wmi

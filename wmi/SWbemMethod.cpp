#include "wmi/SWbemMethod.h"

#include "wmi/SWbemObject.h"
#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

namespace {
SWbemObject parametersObject(const std::vector<PropertyDef> &parameters)
{
    auto def = std::make_shared<ClassDef>();
    def->name = QStringLiteral("__PARAMETERS");
    def->properties = parameters;
    // Parameter objects belong to no namespace and have no path.
    ObjectData data = detail::classObjectData(*def, QString(), QString());
    data.relPath.clear();
    return SWbemObject(std::move(data), std::move(def));
}
} // namespace

SWbemObject SWbemMethod::InParameters() const
{
    return parametersObject(m_def.in);
}

SWbemObject SWbemMethod::OutParameters() const
{
    return parametersObject(m_def.out);
}

SWbemMethodSet::SWbemMethodSet(const std::vector<MethodDef> &defs,
                               const std::shared_ptr<detail::ServicesCore> &services)
{
    for (const MethodDef &def : defs)
        m_methods.push_back(SWbemMethod(def, services));
}

SWbemMethod SWbemMethodSet::Item(const QString &name, int) const
{
    for (const SWbemMethod &m : m_methods) {
        if (m.Name().compare(name, Qt::CaseInsensitive) == 0)
            return m;
    }
    throw WbemError::notFound();
}

} // namespace wmi

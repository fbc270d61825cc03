#include "wmi/SWbemObjectPath.h"

#include "wmi/ObjectData.h"

namespace wmi {

SWbemObjectPath SWbemObjectPath::fromText(const QString &path)
{
    SWbemObjectPath result;
    result.m_path = path;
    if (const auto parsed = ObjectPath::tryParse(path)) {
        result.m_relPath = parsed->relPath();
        result.m_class = parsed->className;
        result.m_server = parsed->server;
        result.m_nameSpace = parsed->nameSpace;
        result.m_isClass = parsed->isClass();
    }
    return result;
}

SWbemObjectPath SWbemObjectPath::of(const ObjectData &object)
{
    // The object names its pieces itself.
    SWbemObjectPath result;
    result.m_path = object.path();
    result.m_relPath = object.relPath;
    result.m_class = object.className;
    result.m_server = object.server;
    result.m_nameSpace = object.nameSpace;
    result.m_isClass = object.isClass;
    return result;
}

bool SWbemObjectPath::IsSingleton() const
{
    if (m_relPath.isEmpty())
        return false;
    const auto parsed = ObjectPath::tryParse(m_relPath);
    return parsed && parsed->singleton;
}

std::vector<ObjectPath::Key> SWbemObjectPath::Keys() const
{
    if (m_relPath.isEmpty())
        return {};
    auto parsed = ObjectPath::tryParse(m_relPath);
    return parsed ? std::move(parsed->keys) : std::vector<ObjectPath::Key>();
}

} // namespace wmi

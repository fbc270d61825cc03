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
        result.m_singleton = parsed->singleton;
        result.m_keys = parsed->keys;
    }
    return result;
}

SWbemObjectPath SWbemObjectPath::of(const ObjectData &object)
{
    // The object names its pieces itself; only the keys are read from the relative path.
    SWbemObjectPath result;
    if (!object.relPath.isEmpty()) {
        if (auto parsed = ObjectPath::tryParse(object.relPath)) {
            result.m_singleton = parsed->singleton;
            result.m_keys = std::move(parsed->keys);
        }
    }
    result.m_path = object.path();
    result.m_relPath = object.relPath;
    result.m_class = object.className;
    result.m_server = object.server;
    result.m_nameSpace = object.nameSpace;
    result.m_isClass = object.isClass;
    return result;
}

} // namespace wmi

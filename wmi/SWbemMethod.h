#pragma once
// The methods of an object's class (Methods_) and their parameter objects.
#include "wmi/ObjectData.h"

#include <QString>

#include <memory>
#include <vector>

namespace wmi {

class SWbemObject;
namespace detail { struct ServicesCore; }

class SWbemMethod {
public:
    QString Name() const { return m_def.name; }
    // A class object "__PARAMETERS" whose properties are the in-parameters, all null;
    // SpawnInstance_ gives the instance to fill. No in-parameters: an object without properties.
    SWbemObject InParameters() const;
    SWbemObject OutParameters() const;
    bool IsStatic() const { return m_def.isStatic; }

private:
    friend class SWbemMethodSet;
    SWbemMethod(MethodDef def, std::shared_ptr<detail::ServicesCore> services)
        : m_def(std::move(def)), m_services(std::move(services)) {}

    MethodDef m_def;
    std::shared_ptr<detail::ServicesCore> m_services;
};

class SWbemMethodSet {
public:
    // Case-insensitive; an unknown name raises WbemError "Not found".
    SWbemMethod Item(const QString &name, int flags = 0) const;
    int Count() const { return int(m_methods.size()); }
    std::vector<SWbemMethod>::const_iterator begin() const { return m_methods.begin(); }
    std::vector<SWbemMethod>::const_iterator end() const { return m_methods.end(); }

private:
    friend class SWbemObject;
    SWbemMethodSet(const std::vector<MethodDef> &defs, const std::shared_ptr<detail::ServicesCore> &services);
    std::vector<SWbemMethod> m_methods;
};

} // namespace wmi

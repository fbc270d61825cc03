#pragma once
// Method calls and property reads for the tests of root\CIMV2 and the registry provider.
#include "LabTestSupport.h"

#include "wmi/ValueText.h"

#include <utility>
#include <vector>

namespace labtest {

using Inputs = std::vector<std::pair<QString, wmi::Value>>;

inline wmi::ObjectData call(wmi::Session &session, const QString &path, const QString &method, const Inputs &inputs = {})
{
    wmi::ObjectData in;
    in.className = QStringLiteral("__PARAMETERS");
    for (const auto &[name, value] : inputs)
        in.properties.push_back({name, value});
    return session.execMethod(path, method, in);
}

// The display text of a property ("NULL" for a null, "a|b" for an array), "<none>" when absent.
inline QString textOf(const wmi::ObjectData &o, const QString &property)
{
    const wmi::PropertyData *p = o.property(property);
    return p ? wmi::VariantToText(p->value) : QStringLiteral("<none>");
}

inline uint32_t returnValue(const wmi::ObjectData &out)
{
    return uint32_t(out.property(QStringLiteral("ReturnValue"))->value.toUInt64());
}

} // namespace labtest

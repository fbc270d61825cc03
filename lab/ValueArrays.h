#pragma once
// The arrays that the providers write into their instances most often.
#include "wmi/CimValue.h"

#include <QStringList>

#include <initializer_list>
#include <vector>

namespace lab {

inline wmi::Value u16Array(std::initializer_list<uint16_t> values)
{
    std::vector<wmi::Value> e;
    for (uint16_t v : values)
        e.push_back(wmi::Value::uint16(v));
    return wmi::Value::array(wmi::CimType::UInt16, std::move(e));
}

inline wmi::Value textArray(const QStringList &values)
{
    std::vector<wmi::Value> e;
    for (const QString &v : values)
        e.push_back(wmi::Value::string(v));
    return wmi::Value::array(wmi::CimType::String, std::move(e));
}

} // namespace lab

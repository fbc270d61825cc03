#include "wmi/SWbemProperty.h"

#include "wmi/SWbemObject.h"
#include "wmi/ValueCoercion.h"
#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

QString SWbemProperty::Name() const
{
    return m_core->data().properties.at(m_index).name;
}

Value SWbemProperty::Value() const
{
    return m_core->data().properties.at(m_index).value;
}

CimType SWbemProperty::CIMType() const
{
    return Value().type();
}

bool SWbemProperty::IsArray() const
{
    return Value().isArray();
}

void SWbemProperty::SetValue(const wmi::Value &value) const
{
    // Converted before the write: the value may be one of the data that the write copies.
    const wmi::Value &current = m_core->data().properties.at(m_index).value;
    wmi::Value converted = coerceValue(value, current.type(), current.isArray());
    m_core->writableData().properties[m_index].value = std::move(converted);
}

void SWbemProperty::SetValue(const QString &text) const
{
    SetValue(wmi::Value::string(text));
}

void SWbemProperty::SetValue(bool b) const
{
    SetValue(wmi::Value::boolean(b));
}

void SWbemProperty::SetValue(double d) const
{
    SetValue(wmi::Value::real(CimType::Real64, d));
}

void SWbemProperty::SetValue(const QStringList &texts) const
{
    std::vector<wmi::Value> elements;
    elements.reserve(size_t(texts.size()));
    for (const QString &t : texts)
        elements.push_back(wmi::Value::string(t));
    SetValue(wmi::Value::array(CimType::String, std::move(elements)));
}

void SWbemProperty::SetValue(const SWbemObject &embedded) const
{
    if (!embedded)
        SetNull();
    else
        SetValue(wmi::Value::object(embedded.core().sharedData()));
}

void SWbemProperty::SetNull() const
{
    SetValue(wmi::Value());
}

SWbemProperty SWbemPropertySet::Item(const QString &name, int) const
{
    const ObjectData &data = m_core->data();
    if (const PropertyData *p = data.property(name))
        return SWbemProperty(m_core, size_t(p - data.properties.data()));
    throw WbemError::notFound();
}

int SWbemPropertySet::Count() const
{
    return int(m_core->data().properties.size());
}

SWbemPropertySet::iterator SWbemPropertySet::begin() const
{
    return iterator(m_core, 0);
}

SWbemPropertySet::iterator SWbemPropertySet::end() const
{
    return iterator(m_core, m_core->data().properties.size());
}

} // namespace wmi

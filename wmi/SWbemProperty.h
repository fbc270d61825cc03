#pragma once
// The properties of an object (Properties_): a set in the class's order, each property a handle
// into the object's data, so that a value written through it is the object's value.
#include "wmi/CimValue.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>

namespace wmi {

class SWbemObject;
namespace detail { struct ObjectCore; }

class SWbemProperty {
public:
    QString Name() const;
    wmi::Value Value() const;
    CimType CIMType() const;
    bool IsArray() const;

    // The value is converted into the property's CIM type (WbemError "Type mismatch" when it
    // has no conversion); a null value clears the property.
    void SetValue(const wmi::Value &value) const;
    void SetValue(const QString &text) const;
    void SetValue(const char *text) const { SetValue(QString::fromUtf8(text)); }
    void SetValue(bool b) const;
    void SetValue(double d) const;
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void SetValue(T n) const
    {
        if constexpr (std::is_signed_v<T>)
            setInteger(wmi::Value::sint(CimType::SInt64, int64_t(n)));
        else
            setInteger(wmi::Value::uint(CimType::UInt64, uint64_t(n)));
    }
    void SetValue(const QStringList &texts) const;   // an array property
    void SetValue(const SWbemObject &embedded) const;
    void SetNull() const;

private:
    friend class SWbemPropertySet;
    SWbemProperty(std::shared_ptr<detail::ObjectCore> core, size_t index) : m_core(std::move(core)), m_index(index) {}
    void setInteger(const wmi::Value &value) const { SetValue(value); }

    std::shared_ptr<detail::ObjectCore> m_core;
    size_t m_index = 0;
};

class SWbemPropertySet {
public:
    // Case-insensitive; an unknown name raises WbemError "Not found".
    SWbemProperty Item(const QString &name, int flags = 0) const;
    int Count() const;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = SWbemProperty;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SWbemProperty;

        SWbemProperty operator*() const { return SWbemProperty(m_core, m_index); }
        iterator &operator++() { ++m_index; return *this; }
        iterator operator++(int) { iterator old = *this; ++m_index; return old; }
        bool operator==(const iterator &other) const { return m_index == other.m_index; }

    private:
        friend class SWbemPropertySet;
        iterator(std::shared_ptr<detail::ObjectCore> core, size_t index) : m_core(std::move(core)), m_index(index) {}
        std::shared_ptr<detail::ObjectCore> m_core;
        size_t m_index = 0;
    };
    iterator begin() const;
    iterator end() const;

private:
    friend class SWbemObject;
    explicit SWbemPropertySet(std::shared_ptr<detail::ObjectCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::ObjectCore> m_core;
};

} // namespace wmi

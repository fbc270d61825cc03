#include "lab/Repository.h"

#include "wmi/ObjectPath.h"

#include <algorithm>

#include <stdexcept>

namespace lab {

namespace {

std::vector<wmi::PropertyData> typedNulls(const wmi::ClassDef &def)
{
    std::vector<wmi::PropertyData> props;
    props.reserve(def.properties.size());
    for (const wmi::PropertyDef &p : def.properties)
        props.push_back({p.name, wmi::Value::null(p.type, p.isArray)});
    return props;
}

// A key of this type matches a path's text as text, ignoring case (see matchesKey).
bool comparesAsText(wmi::CimType type)
{
    switch (type) {
    case wmi::CimType::Reference:
    case wmi::CimType::Boolean:
    case wmi::CimType::SInt8:
    case wmi::CimType::SInt16:
    case wmi::CimType::SInt32:
    case wmi::CimType::SInt64:
    case wmi::CimType::UInt8:
    case wmi::CimType::UInt16:
    case wmi::CimType::UInt32:
    case wmi::CimType::UInt64: return false;
    default: return true;
    }
}

[[noreturn]] void labFault(const QString &text)
{
    throw std::logic_error(text.toStdString());
}

} // namespace

wmi::Value MethodCall::input(const QString &name) const
{
    if (in) {
        if (const wmi::PropertyData *p = in->property(name))
            return p->value;
    }
    return {};
}

void MethodCall::setOutput(const QString &name, wmi::Value value)
{
    wmi::PropertyData *p = out.property(name);
    if (!p)
        labFault(QStringLiteral("method output \"%1\" is not declared").arg(name));
    p->value = std::move(value);
}

void MethodCall::setReturnValue(uint32_t code)
{
    setOutput(QStringLiteral("ReturnValue"), wmi::Value::uint32(code));
}

Repository::Repository(std::shared_ptr<const Schema> schema, QString server)
    : m_schema(std::move(schema)), m_server(std::move(server))
{
}

InstanceId Repository::add(const QString &className, const PropertyValues &values, Refresh refresh)
{
    const ClassInfo *info = m_schema->find(className);
    if (!info)
        labFault(QStringLiteral("%1: no class %2").arg(nameSpace(), className));
    Instance instance;
    wmi::ObjectData &d = instance.data;
    d.className = info->def.name;
    d.server = m_server;
    d.nameSpace = nameSpace();
    d.derivation = info->def.derivation;
    d.properties = typedNulls(info->def);
    for (const auto &[name, value] : values) {
        wmi::PropertyData *p = d.property(name);
        if (!p)
            labFault(QStringLiteral("%1: class %2 has no property %3").arg(nameSpace(), className, name));
        p->value = value;
    }
    // A host writes the keys of a path in alphabetical order.
    QStringList keys = info->singleton ? QStringList() : info->def.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    d.relPath = wmi::ObjectPath::relPathOf(d, keys);
    instance.refresh = std::move(refresh);
    const InstanceId id = m_instances.size();
    m_byPath.insert(d.path().toLower(), id);
    m_byPath.insert(d.relPath.toLower(), id);
    m_byClass[d.className.toLower()].push_back(id);
    for (const QString &key : keys)
        if (const wmi::PropertyData *p = d.property(key); p && !p->value.isNull() && comparesAsText(p->value.type()))
            m_byKeyText[p->value.toString().toCaseFolded()].push_back(id);
    if (info->def.isAssociation) {
        bool unresolved = false;
        for (const wmi::PropertyData &p : d.properties) {
            if (p.value.type() != wmi::CimType::Reference || p.value.isNull())
                continue;
            if (const std::optional<InstanceId> target = find(p.value.toString()))
                m_referrers[*target].push_back({id, p.name});
            else
                unresolved = true;
        }
        if (unresolved)
            m_unresolved.push_back(id);
    }
    m_instances.push_back(std::move(instance));
    ++m_changes;
    return id;
}

void Repository::remove(InstanceId id)
{
    if (id < m_instances.size()) {
        m_byPath.remove(m_instances[id].data.path().toLower());
        m_byPath.remove(m_instances[id].data.relPath.toLower());
        m_instances[id].live = false;
        m_instances[id].refresh = {};
        ++m_changes;
    }
}

void Repository::clear()
{
    m_instances.clear();
    m_byPath.clear();
    m_byClass.clear();
    m_byKeyText.clear();
    m_referrers.clear();
    m_unresolved.clear();
    m_unresolvedReferrers.clear();
    ++m_changes;
    m_methods.clear();
}

wmi::ObjectData Repository::object(InstanceId id) const
{
    const Instance &instance = m_instances.at(id);
    wmi::ObjectData copy = instance.data;
    if (instance.refresh)
        instance.refresh(copy);
    return copy;
}

QString Repository::path(InstanceId id) const
{
    return m_instances.at(id).data.path();
}

std::vector<InstanceId> Repository::instancesOf(const QString &className) const
{
    std::vector<InstanceId> ids;
    size_t classes = 0;
    for (const ClassInfo &c : m_schema->classes()) {
        if (!m_schema->isA(c.def.name, className))
            continue;
        const auto it = m_byClass.constFind(c.def.name.toLower());
        if (it == m_byClass.constEnd())
            continue;
        ++classes;
        for (InstanceId id : *it) {
            if (m_instances[id].live)
                ids.push_back(id);
        }
    }
    if (classes > 1)
        std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::pair<InstanceId, QString>> Repository::referrersOf(InstanceId target) const
{
    std::vector<std::pair<InstanceId, QString>> result;
    const auto it = m_referrers.constFind(target);
    if (it != m_referrers.constEnd()) {
        for (const auto &link : *it) {
            if (m_instances[link.first].live)
                result.push_back(link);
        }
    }
    if (!m_unresolved.empty()) {
        if (m_unresolvedIndexedAt != m_changes)
            indexUnresolved();
        const auto late = m_unresolvedReferrers.constFind(target);
        if (late != m_unresolvedReferrers.constEnd())
            result.insert(result.end(), late->begin(), late->end());
    }
    std::sort(result.begin(), result.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void Repository::indexUnresolved() const
{
    m_unresolvedReferrers.clear();
    for (InstanceId a : m_unresolved) {
        if (!m_instances[a].live)
            continue;
        for (const wmi::PropertyData &p : m_instances[a].data.properties) {
            if (p.value.type() != wmi::CimType::Reference || p.value.isNull())
                continue;
            if (const std::optional<InstanceId> target = find(p.value.toString()))
                m_unresolvedReferrers[*target].push_back({a, p.name});
        }
    }
    m_unresolvedIndexedAt = m_changes;
}

bool Repository::matchesKey(const wmi::Value &value, const QString &text) const
{
    switch (value.type()) {
    case wmi::CimType::Reference: {
        if (value.toString().compare(text, Qt::CaseInsensitive) == 0)
            return true;
        const auto a = find(value.toString());
        return a && a == find(text);
    }
    case wmi::CimType::Boolean:
        return value.toBool() == (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"));
    case wmi::CimType::SInt8:
    case wmi::CimType::SInt16:
    case wmi::CimType::SInt32:
    case wmi::CimType::SInt64: {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        return ok && !value.isNull() && n == value.toInt64();
    }
    case wmi::CimType::UInt8:
    case wmi::CimType::UInt16:
    case wmi::CimType::UInt32:
    case wmi::CimType::UInt64:
    case wmi::CimType::Char16: {
        bool ok = false;
        const qulonglong n = text.toULongLong(&ok);
        return ok && !value.isNull() && n == value.toUInt64();
    }
    default:
        return !value.isNull() && value.toString().compare(text, Qt::CaseInsensitive) == 0;
    }
}

std::optional<InstanceId> Repository::find(const QString &objectPath) const
{
    const auto known = m_byPath.constFind(objectPath.trimmed().toLower());
    if (known != m_byPath.constEnd() && m_instances[*known].live)
        return *known;
    const std::optional<wmi::ObjectPath> parsed = wmi::ObjectPath::tryParse(objectPath);
    if (!parsed)
        return std::nullopt;
    if (!parsed->nameSpace.isEmpty()) {
        if (parsed->nameSpace.compare(nameSpace(), Qt::CaseInsensitive) != 0)
            return std::nullopt;
    }
    const ClassInfo *named = m_schema->find(parsed->className);
    if (!named)
        return std::nullopt;
    auto matches = [&](InstanceId id) {
        const wmi::ObjectData &d = m_instances[id].data;
        const ClassInfo *info = m_schema->find(d.className);
        if (parsed->singleton)
            return info->singleton;
        const QStringList keys = info->def.keys();
        if (keys.isEmpty() || size_t(keys.size()) != parsed->keys.size())
            return false;
        for (const wmi::ObjectPath::Key &kv : parsed->keys) {
            const QString name = kv.name.isEmpty() && keys.size() == 1 ? keys.first() : kv.name;
            const wmi::PropertyData *p = keys.contains(name, Qt::CaseInsensitive) ? d.property(name) : nullptr;
            if (!p || !matchesKey(p->value, kv.value))
                return false;
        }
        return true;
    };
    // A key that compares as text names its candidates through the index: only they can match.
    if (!parsed->singleton) {
        for (const wmi::ObjectPath::Key &kv : parsed->keys) {
            const auto def = std::find_if(named->def.properties.begin(), named->def.properties.end(), [&](const wmi::PropertyDef &p) {
                return p.isKey && p.name.compare(kv.name, Qt::CaseInsensitive) == 0;
            });
            if (def == named->def.properties.end() || def->isArray || !comparesAsText(def->type))
                continue;
            const auto candidates = m_byKeyText.constFind(kv.value.toCaseFolded());
            if (candidates == m_byKeyText.constEnd())
                return std::nullopt;
            for (InstanceId id : *candidates)
                if (m_instances[id].live && m_schema->isA(m_instances[id].data.className, parsed->className) && matches(id))
                    return id;
            return std::nullopt;
        }
    }
    for (InstanceId id : instancesOf(parsed->className))
        if (matches(id))
            return id;
    return std::nullopt;
}

wmi::ObjectData Repository::classObject(const QString &className) const
{
    const ClassInfo *info = m_schema->find(className);
    if (!info)
        labFault(QStringLiteral("%1: no class %2").arg(nameSpace(), className));
    wmi::ObjectData d;
    d.className = info->def.name;
    d.server = m_server;
    d.nameSpace = nameSpace();
    d.relPath = info->def.name;
    d.derivation = info->def.derivation;
    d.isClass = true;
    d.properties = typedNulls(info->def);
    return d;
}

wmi::ObjectData Repository::spawn(const QString &className) const
{
    wmi::ObjectData d = classObject(className);
    d.server.clear();
    d.nameSpace.clear();
    d.relPath.clear();
    d.isClass = false;
    return d;
}

void Repository::bindMethod(const QString &className, const QString &method, MethodHandler handler)
{
    const ClassInfo *info = m_schema->find(className);
    if (!info || !info->def.method(method))
        labFault(QStringLiteral("%1: class %2 declares no method %3").arg(nameSpace(), className, method));
    m_methods.push_back({info->def.name, method, std::move(handler)});
}

const MethodHandler *Repository::handler(const QString &className, const QString &method) const
{
    const ClassInfo *info = m_schema->find(className);
    if (!info)
        return nullptr;
    QStringList chain = QStringList{info->def.name} + info->def.derivation;
    for (const QString &c : chain) {
        for (const Binding &b : m_methods) {
            if (b.className.compare(c, Qt::CaseInsensitive) == 0 && b.method.compare(method, Qt::CaseInsensitive) == 0)
                return &b.handler;
        }
    }
    return nullptr;
}

} // namespace lab

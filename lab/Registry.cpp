#include "lab/Registry.h"

#include "lab/Host.h"

#include <algorithm>

namespace lab {

struct Registry::Key {
    QString name;
    std::vector<std::unique_ptr<Key>> subKeys;          // sorted without regard to case
    std::vector<std::pair<QString, QString>> values;    // in order of creation

    Key *child(const QString &n) const
    {
        for (const auto &k : subKeys) {
            if (k->name.compare(n, Qt::CaseInsensitive) == 0)
                return k.get();
        }
        return nullptr;
    }

    Key *addChild(const QString &n)
    {
        auto key = std::make_unique<Key>();
        key->name = n;
        const auto at = std::lower_bound(subKeys.begin(), subKeys.end(), n, [](const std::unique_ptr<Key> &k, const QString &s) {
            return k->name.compare(s, Qt::CaseInsensitive) < 0;
        });
        return subKeys.insert(at, std::move(key))->get();
    }

    std::pair<QString, QString> *valueNamed(const QString &n)
    {
        for (auto &v : values) {
            if (v.first.compare(n, Qt::CaseInsensitive) == 0)
                return &v;
        }
        return nullptr;
    }
};

namespace {

const QString kComputerNameKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");
const QString kTcpipKey = QStringLiteral("SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters");

QStringList components(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

} // namespace

Registry::Registry() : m_root(std::make_unique<Key>()) {}

Registry::~Registry() = default;

std::shared_ptr<Registry> Registry::forHost(const HostDescription &description, const QString &netBiosName,
                                            const QString &dnsHostName)
{
    auto registry = std::make_shared<Registry>();
    const GenerationInfo &gen = generationInfo(description.generation);
    const QString version = QString::fromLatin1(gen.version);
    const QString windowsNt = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    registry->createKey(windowsNt);
    registry->setValue(windowsNt, QStringLiteral("ProductName"),
                       QString::fromUtf8(gen.caption).remove(QStringLiteral("Microsoft ")).remove(QChar(0x00AE)).trimmed());
    registry->setValue(windowsNt, QStringLiteral("CurrentVersion"), version.section(QLatin1Char('.'), 0, 1));
    registry->setValue(windowsNt, QStringLiteral("CurrentBuild"), QString::fromLatin1(gen.buildNumber));
    registry->setValue(windowsNt, QStringLiteral("CurrentBuildNumber"), QString::fromLatin1(gen.buildNumber));
    registry->setValue(windowsNt, QStringLiteral("InstallationType"), QStringLiteral("Server"));
    registry->setValue(windowsNt, QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows"));
    if (gen.csdVersion)
        registry->setValue(windowsNt, QStringLiteral("CSDVersion"), QString::fromLatin1(gen.csdVersion));
    registry->createKey(kComputerNameKey);
    registry->createKey(kTcpipKey);
    registry->renameComputer(netBiosName, dnsHostName);
    registry->setValue(kTcpipKey, QStringLiteral("Domain"), description.domain);
    if (gen.servesV1 || gen.servesV2) {
        const QString vmms = QStringLiteral("SYSTEM\\CurrentControlSet\\services\\vmms");
        registry->createKey(vmms);
        registry->setValue(vmms, QStringLiteral("DisplayName"), QStringLiteral("Hyper-V Virtual Machine Management"));
        registry->setValue(vmms, QStringLiteral("ObjectName"), QStringLiteral("LocalSystem"));
    }

    for (const RegistryKeyDescription &key : description.registry) {
        registry->createKey(key.path);
        for (const auto &[name, value] : key.values)
            registry->setValue(key.path, name, value);
    }
    registry->m_writesRefused = description.faults.registryWritesRefused;
    return registry;
}

void Registry::renameComputer(const QString &netBiosName, const QString &dnsHostName)
{
    setValue(kComputerNameKey, QStringLiteral("ComputerName"), netBiosName);
    setValue(kTcpipKey, QStringLiteral("Hostname"), dnsHostName);
}

Registry::Key *Registry::find(const QString &path) const
{
    Key *key = m_root.get();
    for (const QString &c : components(path)) {
        key = key->child(c);
        if (!key)
            return nullptr;
    }
    return key;
}

bool Registry::hasKey(const QString &path) const
{
    return find(path) != nullptr;
}

void Registry::createKey(const QString &path)
{
    Key *key = m_root.get();
    for (const QString &c : components(path)) {
        Key *next = key->child(c);
        key = next ? next : key->addChild(c);
    }
}

std::optional<QStringList> Registry::subKeys(const QString &path) const
{
    const Key *key = find(path);
    if (!key)
        return std::nullopt;
    QStringList names;
    for (const auto &k : key->subKeys)
        names << k->name;
    return names;
}

std::optional<QStringList> Registry::valueNames(const QString &path) const
{
    const Key *key = find(path);
    if (!key)
        return std::nullopt;
    QStringList names;
    for (const auto &v : key->values)
        names << v.first;
    return names;
}

std::optional<QString> Registry::value(const QString &path, const QString &name) const
{
    Key *key = find(path);
    if (!key)
        return std::nullopt;
    const auto *v = key->valueNamed(name);
    return v ? std::optional<QString>(v->second) : std::nullopt;
}

bool Registry::setValue(const QString &path, const QString &name, const QString &value)
{
    Key *key = find(path);
    if (!key)
        return false;
    if (auto *v = key->valueNamed(name))
        v->second = value;
    else
        key->values.emplace_back(name, value);
    return true;
}

bool Registry::deleteValue(const QString &path, const QString &name)
{
    Key *key = find(path);
    if (!key)
        return false;
    const auto it = std::find_if(key->values.begin(), key->values.end(),
                                 [&](const auto &v) { return v.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (it == key->values.end())
        return false;
    key->values.erase(it);
    return true;
}

std::optional<QString> registryValue(Host &host, const QString &path, const QString &name)
{
    return host.withState([&](HostState &s) { return s.registry().value(path, name); });
}

void setRegistryValue(Host &host, const QString &path, const QString &name, const QString &value)
{
    host.withState([&](HostState &s) {
        s.registry().createKey(path);
        s.registry().setValue(path, name, value);
    });
}

void setRegistryWritesRefused(Host &host, bool refused)
{
    host.withState([&](HostState &s) { s.registry().setWritesRefused(refused); });
}

} // namespace lab

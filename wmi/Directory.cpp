#include "wmi/Directory.h"

#include "wmi/WbemError.h"

#include <QSysInfo>

namespace wmi {

Directory::Directory(QString localComputerName)
    : m_localName(localComputerName.isEmpty() ? QSysInfo::machineHostName() : std::move(localComputerName))
{
}

QString Directory::key(const QString &serverName) const
{
    const QString name = serverName.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || name.compare(m_localName, Qt::CaseInsensitive) == 0)
        return QStringLiteral(".");
    return name.toLower();
}

void Directory::add(const QString &serverName, std::shared_ptr<Provider> provider)
{
    const QString k = key(serverName);
    std::lock_guard lock(m_mutex);
    m_providers[k] = std::move(provider);
}

void Directory::remove(const QString &serverName)
{
    const QString k = key(serverName);
    std::lock_guard lock(m_mutex);
    m_providers.erase(k);
}

void Directory::clear()
{
    std::lock_guard lock(m_mutex);
    m_providers.clear();
}

QStringList Directory::names() const
{
    std::lock_guard lock(m_mutex);
    QStringList r;
    for (const auto &[name, provider] : m_providers)
        r << name;
    return r;
}

std::shared_ptr<Provider> Directory::resolve(const QString &serverName) const
{
    const QString k = key(serverName);
    std::lock_guard lock(m_mutex);
    const auto it = m_providers.find(k);
    if (it == m_providers.end() || !it->second)
        throw WbemError::rpcUnavailable();
    return it->second;
}

namespace {
std::mutex g_globalMutex;
std::shared_ptr<Directory> g_global;
} // namespace

std::shared_ptr<Directory> Directory::global()
{
    std::lock_guard lock(g_globalMutex);
    if (!g_global)
        g_global = std::make_shared<Directory>();
    return g_global;
}

void Directory::installGlobal(std::shared_ptr<Directory> directory)
{
    std::lock_guard lock(g_globalMutex);
    g_global = std::move(directory);
}

} // namespace wmi

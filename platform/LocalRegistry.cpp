/*
 * Holds one process-wide registry behind a mutex, built on first use, and implements the in-memory
 * one that the system's version fills with a single value. Each access passes the key through
 * normalKey() first, so the map holds one spelling of a key.
 */
#include "platform/LocalRegistry.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<LocalRegistry> g_installed;

// Gives a key its one stored spelling: "Software/Abc\" becomes "SOFTWARE\ABC". A key name that
// skipped this step would not be found in m_keys.
QString normalKey(const QString &key)
{
    QString k = key.toUpper();
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    return k;
}
} // namespace

std::shared_ptr<LocalRegistry> LocalRegistry::current()
{
    std::lock_guard lock(g_mutex);
    if (!g_installed)
        g_installed = std::make_shared<SystemLocalRegistry>();
    return g_installed;
}

void LocalRegistry::install(std::shared_ptr<LocalRegistry> registry)
{
    std::lock_guard lock(g_mutex);
    g_installed = std::move(registry);
}

void MemoryRegistry::setString(const QString &key, const QString &valueName, const QString &value)
{
    std::vector<Value> &values = m_keys[normalKey(key)];
    // An existing value keeps its place and its first spelling; only the data changes.
    for (Value &v : values)
        if (v.name.compare(valueName, Qt::CaseInsensitive) == 0) {
            v.data = value;
            return;
        }
    values.push_back({valueName, value});
}

void MemoryRegistry::addKey(const QString &key)
{
    // The map's operator[] makes an empty entry when there is none and leaves an existing key's
    // values alone.
    m_keys[normalKey(key)];
}

bool MemoryRegistry::openKey(const QString &key) const
{
    return m_keys.count(normalKey(key)) > 0;
}

QString MemoryRegistry::readString(const QString &key, const QString &valueName) const
{
    auto k = m_keys.find(normalKey(key));
    if (k == m_keys.end())
        return {};
    for (const Value &v : k->second)
        if (v.name.compare(valueName, Qt::CaseInsensitive) == 0)
            return v.data;
    return {};
}

QStringList MemoryRegistry::valueNames(const QString &key) const
{
    QStringList names;
    auto k = m_keys.find(normalKey(key));
    if (k != m_keys.end())
        for (const Value &v : k->second)
            names << v.name;
    return names;
}

SystemLocalRegistry::SystemLocalRegistry()
{
    setString(QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick"), QStringLiteral("Version"), buildVersion());
}

QString buildVersion()
{
    return QStringLiteral(VANTRIX_VERSION);
}

} // namespace platform

/*
 * Keeps a process-wide table of published addresses behind one mutex. A lookup returns a copy, so
 * the result stays usable after the entry is replaced or withdrawn.
 */
#include "platform/rdp/RdpEndpoints.h"

#include <QHash>

#include <mutex>

namespace platform::rdp {

namespace {

std::mutex &endpointsMutex()
{
    static std::mutex m;
    return m;
}

QHash<QString, Endpoint> &endpoints()   // by key()
{
    static QHash<QString, Endpoint> e;
    return e;
}

// Host "lab1" with port 2179 becomes "LAB1:2179", so one host can publish its console and its
// desktop side by side.
QString key(const QString &hostName, quint16 servicePort)
{
    return hostName.toUpper() + QLatin1Char(':') + QString::number(servicePort);
}

} // namespace

void publishEndpoint(const QString &hostName, quint16 servicePort, const Endpoint &endpoint)
{
    std::lock_guard lock(endpointsMutex());
    endpoints().insert(key(hostName, servicePort), endpoint);
}

void withdrawEndpoint(const QString &hostName, quint16 servicePort)
{
    std::lock_guard lock(endpointsMutex());
    endpoints().remove(key(hostName, servicePort));
}

std::optional<Endpoint> findEndpoint(const QString &hostName, quint16 servicePort)
{
    std::lock_guard lock(endpointsMutex());
    const auto it = endpoints().constFind(key(hostName, servicePort));
    if (it == endpoints().constEnd())
        return std::nullopt;
    return *it;
}

} // namespace platform::rdp

#pragma once
// Where the remote-desktop service of a host listens when a name service cannot say: a simulated
// host's name does not resolve, so the lab that serves its console publishes the address here,
// and a console asks here before it asks DNS. Any thread.
#include <QString>

#include <optional>

namespace platform::rdp {

struct Endpoint {
    QString address;   // numeric, e.g. 127.0.0.1
    quint16 port = 0;
};

// By host name (without regard to case) and the port the service has on that host (2179 for the
// virtual-machine console, 3389 for the host's own desktop). A later publication replaces the earlier.
void publishEndpoint(const QString &hostName, quint16 servicePort, const Endpoint &endpoint);
void withdrawEndpoint(const QString &hostName, quint16 servicePort);
std::optional<Endpoint> findEndpoint(const QString &hostName, quint16 servicePort);

} // namespace platform::rdp

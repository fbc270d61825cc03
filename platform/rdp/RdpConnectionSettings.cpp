/*
 * Builds the settings of a console or host connection from the window's text. Both builders start
 * from baseSettings(), which reads the port and looks for an endpoint published under the server
 * name and that port; the console builder then adds the blob and service class.
 */
#include "platform/rdp/RdpConnectionSettings.h"

#include "platform/rdp/RdpEndpoints.h"

namespace platform::rdp {

// " 3389 " gives 3389, while an empty text, "abc", "0" and "70000" each give 2179.
quint16 rdpPortFromText(const QString &portText)
{
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    return ok && port >= 1 && port <= 65535 ? quint16(port) : kVmConsolePort;
}

namespace {

RdpConnectionSettings baseSettings(const QString &serverName, const QString &portText,
                                   const QString &userName, const QString &password)
{
    RdpConnectionSettings s;
    s.serverName = serverName;
    const quint16 port = rdpPortFromText(portText);
    // The lab first: its hosts' names do not resolve.
    if (const std::optional<Endpoint> endpoint = findEndpoint(serverName, port)) {
        // The endpoint supplies both address and port, so the port dialled may differ from the one
        // asked for.
        s.hostname = endpoint->address;
        s.port = endpoint->port;
        s.ignoreCertificate = true;
        s.nla = false;
    } else {
        // Certificate checking and CredSSP stay on here through the struct's defaults.
        s.hostname = serverName;
        s.port = port;
    }
    s.userName = userName;
    s.password = password;
    return s;
}

} // namespace

RdpConnectionSettings consoleConnectionSettings(const QString &serverName, const QString &portText,
                                                const QString &userName, const QString &password,
                                                const QString &machineName)
{
    RdpConnectionSettings s = baseSettings(serverName, portText, userName, password);
    s.vmConsole = true;
    s.preconnectionBlob = machineName;
    s.authenticationServiceClass = QString::fromLatin1(kVmConsoleServiceClass);
    return s;
}

RdpConnectionSettings hostConnectionSettings(const QString &serverName, const QString &portText,
                                             const QString &userName, const QString &password)
{
    return baseSettings(serverName, portText, userName, password);
}

} // namespace platform::rdp

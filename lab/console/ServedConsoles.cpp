#include "lab/console/ServedConsoles.h"

#include "platform/rdp/RdpConnectionSettings.h"
#include "platform/rdp/RdpEndpoints.h"

#include <QJsonObject>

namespace lab {

QJsonArray consoleEndpoints(const ConsoleService &service)
{
    QJsonArray r;
    for (const QStringList &names : service.publishedNames()) {
        if (names.isEmpty())
            continue;
        const quint16 port = service.port(names.front());
        for (const QString &name : names)
            for (quint16 servicePort : {platform::rdp::kVmConsolePort, platform::rdp::kHostDesktopPort})
                r.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("servicePort"), servicePort},
                                     {QStringLiteral("address"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), port}});
    }
    return r;
}

int publishConsoleEndpoints(const QJsonArray &endpoints)
{
    int published = 0;
    for (const QJsonValue &v : endpoints) {
        const QJsonObject e = v.toObject();
        const QString name = e.value(QStringLiteral("name")).toString();
        const int servicePort = e.value(QStringLiteral("servicePort")).toInt();
        const int port = e.value(QStringLiteral("port")).toInt();
        const QString address = e.value(QStringLiteral("address")).toString();
        // Only the loopback address: a served lab never sends a console elsewhere.
        if (name.isEmpty() || servicePort <= 0 || servicePort > 65535 || port <= 0 || port > 65535 ||
            !address.startsWith(QLatin1String("127.")))
            continue;
        platform::rdp::publishEndpoint(name, quint16(servicePort), {address, quint16(port)});
        ++published;
    }
    return published;
}

} // namespace lab

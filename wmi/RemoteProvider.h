#pragma once
// A provider whose hosts live in another process: a lab served on a local socket (lab::LabServer).
// Each session is a connection of its own, so the threads that each open their own sessions never
// share a socket. A host the socket cannot reach answers "The RPC server is unavailable.".
#include "wmi/Directory.h"
#include "wmi/Provider.h"

#include <QJsonArray>
#include <QString>

namespace wmi {

class RemoteProvider : public Provider {
public:
    RemoteProvider(QString socketPath, QString serverName);
    std::unique_ptr<Session> connect(const ConnectRequest &request) override;

private:
    const QString m_socketPath;
    const QString m_serverName;
};

struct ServedLab {
    QStringList serverNames;   // as the served directory holds them
    QJsonArray consoles;       // where the hosts' consoles listen: {name, servicePort, address, port}
};

// What the lab on the socket serves; throws WbemError::rpcUnavailable() when nothing answers.
ServedLab describeServedLab(const QString &socketPath);
// Adds a RemoteProvider for each server of the lab on the socket; answers what it serves.
ServedLab installServedLab(Directory &directory, const QString &socketPath);

} // namespace wmi

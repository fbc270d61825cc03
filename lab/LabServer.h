#pragma once
// Serves the hosts of a directory (a lab installed in it) to other processes on a local socket
// that only its user can open (mode 0600, in an owner-only folder). Each connection gets a thread
// of its own and carries the provider interface's calls as messages (wmi/LabSocket.h). A message
// that is too long or not a well-formed request is answered with an error and its connection is
// closed; the server goes on serving the others. A client that goes away mid-call loses only its
// own sessions.
#include "wmi/Directory.h"

#include <QJsonArray>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace lab {

class LabServer {
public:
    // Consoles: where the hosts' consoles listen, for the clients to publish ({name, servicePort,
    // address, port}); none: no consoles.
    LabServer(std::shared_ptr<wmi::Directory> directory, QString socketPath,
              std::function<QJsonArray()> consoles = {});
    ~LabServer();   // stops accepting, ends every connection and waits for their threads
    LabServer(const LabServer &) = delete;
    LabServer &operator=(const LabServer &) = delete;

    // Throws std::runtime_error when the socket cannot be made.
    void start();
    QString socketPath() const { return m_socketPath; }
    int connectionCount() const;   // connections being served now

private:
    struct Connection;
    void acceptLoop();
    void serve(Connection &connection);

    const std::shared_ptr<wmi::Directory> m_directory;
    const QString m_socketPath;
    const std::function<QJsonArray()> m_consoles;
    int m_listenFd = -1;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;   // guards m_connections and m_stopping
    std::list<std::unique_ptr<Connection>> m_connections;
    bool m_stopping = false;
};

} // namespace lab

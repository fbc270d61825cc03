#pragma once
// The local control port: a line protocol on TCP, reachable from this computer only. The
// connections are few and their lines short; a peer that goes past either limit is dropped.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;

class TControlPort : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 50192;
    static constexpr int MaxConnections = 8;
    static constexpr int MaxLineLength = 256;   // bytes, without the line end

    explicit TControlPort(QObject *parent = nullptr);
    ~TControlPort() override;

    // Listens on the loopback addresses (IPv4 and, where there is one, IPv6); port 0 picks a free
    // one, shared by both. True when at least one address listens.
    bool Activate(quint16 port = DefaultPort);
    quint16 Port() const;
    int ConnectionCount() const { return int(m_peers.size()); }

    // Called for each accepted connection, then for each line it sends (LF ends a line, a CR
    // before it is dropped).
    std::function<void(QTcpSocket *AContext)> OnConnect;
    std::function<void(QTcpSocket *AContext, const QByteArray &Line)> OnExecute;

private:
    void accept(QTcpServer *server);
    void readLines(QTcpSocket *socket);
    void drop(QTcpSocket *socket);

    std::vector<QTcpServer *> m_servers;
    QHash<QTcpSocket *, QByteArray> m_peers;   // each open connection with its unfinished line
};

#pragma once
// The local control port: a line protocol on TCP, reachable from this computer only. The
// connections are few and their lines short; a peer that goes past either limit is dropped.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>

class QTimer;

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
    static constexpr int DefaultIdleMs = 30000;

    explicit TControlPort(QObject *parent = nullptr);
    ~TControlPort() override;

    // Listens on the loopback addresses (IPv4 and, where there is one, IPv6); port 0 picks a free
    // one, shared by both. True when at least one address listens.
    bool Activate(quint16 port = DefaultPort);
    quint16 Port() const;
    int ConnectionCount() const { return int(m_peers.size()); }
    // A connection that sends nothing for this long is closed, so that idle peers cannot keep
    // the others out.
    void SetIdleMs(int ms) { m_idleMs = ms; }

    // Called for each accepted connection, then for each line it sends (LF ends a line, a CR
    // before it is dropped).
    std::function<void(QTcpSocket *AContext)> OnConnect;
    std::function<void(QTcpSocket *AContext, const QByteArray &Line)> OnExecute;

private:
    void accept(QTcpServer *server);
    void readLines(QTcpSocket *socket);
    void drop(QTcpSocket *socket);

    struct Peer {
        QByteArray pending;   // the unfinished line
        QTimer *idle = nullptr;
    };
    std::vector<QTcpServer *> m_servers;
    QHash<QTcpSocket *, Peer> m_peers;   // each open connection
    int m_idleMs = DefaultIdleMs;
};

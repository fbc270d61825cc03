#include "orsk/ControlPort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

TControlPort::TControlPort(QObject *parent) : QObject(parent)
{
}

TControlPort::~TControlPort()
{
    for (QTcpSocket *socket : m_peers.keys())
        socket->disconnect(this);
}

bool TControlPort::Activate(quint16 port)
{
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto *server = new QTcpServer(this);
        if (!server->listen(address, port)) {
            delete server;
            continue;
        }
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        m_servers.push_back(server);
    }
    return !m_servers.empty();
}

quint16 TControlPort::Port() const
{
    return m_servers.empty() ? 0 : m_servers.front()->serverPort();
}

void TControlPort::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        if (m_peers.size() >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
        idle->start(m_idleMs);
        m_peers.insert(socket, Peer{{}, idle});
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_peers.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readLines(socket); });
        if (OnConnect)
            OnConnect(socket);
        if (socket->bytesAvailable() > 0)
            readLines(socket);
    }
}

void TControlPort::readLines(QTcpSocket *socket)
{
    if (!m_peers.contains(socket))
        return;
    Peer &peer = m_peers[socket];
    peer.pending += socket->readAll();
    peer.idle->start(m_idleMs);
    for (;;) {
        QByteArray &pending = m_peers[socket].pending;
        const qsizetype end = pending.indexOf('\n');
        if (end < 0) {
            // Room for the CR that may still come before the LF.
            if (pending.size() > MaxLineLength + 1)
                drop(socket);
            return;
        }
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineLength) {
            drop(socket);
            return;
        }
        if (OnExecute)
            OnExecute(socket, line);
        if (!m_peers.contains(socket))
            return;
    }
}

void TControlPort::drop(QTcpSocket *socket)
{
    m_peers.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

/*
 * Drives the shell's control port over real loopback sockets. A peer is greeted on connecting, and
 * a line that is exactly QUIT, in any case, closes the program through its normal save. Other
 * lines are ignored, while over-long lines, idle peers and connections beyond the limit are
 * dropped. Client and server share the test's thread, so nothing moves unless the event loop runs;
 * the tests therefore wait with serveUntil and never block on a socket.
 */
#include "ShellFixture.h"

#include "orsk/ControlPort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <QElapsedTimer>

#include <memory>

class ControlPortTest : public ShellFixture {
protected:
    // Returns before the connection is made; it completes while serveUntil runs. The shell must
    // exist already, since the port number is read from it.
    std::unique_ptr<QTcpSocket> connectPeer()
    {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, shell->IdTCPServer1->Port());
        return peer;
    }
    // Also stops waiting when the peer is dropped, and then returns an empty line if no greeting
    // came.
    QByteArray greetingOf(QTcpSocket &peer)
    {
        serveUntil([&] { return peer.canReadLine() || peer.state() == QAbstractSocket::UnconnectedState; });
        return peer.readLine();
    }
    bool servedUntilDropped(QTcpSocket &peer)
    {
        return serveUntil([&] { return peer.state() == QAbstractSocket::UnconnectedState; });
    }
};

TEST_F(ControlPortTest, APeerIsGreetedAndQuitInAnyCaseClosesTheProgramThroughItsSave)
{
    startShell();
    ASSERT_NE(shell->IdTCPServer1->Port(), 0);
    auto peer = connectPeer();
    EXPECT_EQ(greetingOf(*peer), QByteArray("Vantrix Server Ready.\r\n"));
    peer->write("quit\r\n");
    // Once the window has closed, the log must show servers and settings saved and flushed before
    // the management is freed.
    ASSERT_TRUE(serveUntil([&] { return !shell->isVisible(); }));
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("SaveServers"), QStringLiteral("SaveSettings"),
                                       QStringLiteral("FlushSettings"), QStringLiteral("free management")}));
}

// The lines are near misses: QUIT with a space before, after or inside it, and QUITS. The command
// must match the whole line, and spaces are not trimmed.
TEST_F(ControlPortTest, OtherLinesGetNoAnswerAndChangeNothing)
{
    startShell();
    auto peer = connectPeer();
    greetingOf(*peer);
    // The over-long line at the end drops the peer, which shows that the lines before it were read.
    peer->write("QUIT \nhello\n QUIT\nQUITS\r\nQU IT\n" + QByteArray(TControlPort::MaxLineLength + 2, 'x'));
    ASSERT_TRUE(servedUntilDropped(*peer));
    QCoreApplication::processEvents();
    EXPECT_EQ(peer->readAll(), QByteArray()) << "no answer";
    EXPECT_TRUE(shell->isVisible());
    EXPECT_TRUE(log->calls.isEmpty());
}

TEST_F(ControlPortTest, ALineLongerThanTheLimitDropsItsPeer)
{
    startShell();
    auto peer = connectPeer();
    greetingOf(*peer);
    // No line end is sent, so the limit must act on what has piled up and not wait for the line to
    // finish.
    peer->write(QByteArray(TControlPort::MaxLineLength + 10, 'x'));
    EXPECT_TRUE(servedUntilDropped(*peer));
    auto other = connectPeer();
    greetingOf(*other);
    // One character over the limit is enough, and the QUIT that follows in the same data must not
    // be carried out.
    other->write(QByteArray(TControlPort::MaxLineLength + 1, 'y') + "\nQUIT\n");
    EXPECT_TRUE(servedUntilDropped(*other));
    EXPECT_TRUE(shell->isVisible()) << "nothing after the long line is read";
    EXPECT_TRUE(log->calls.isEmpty());
}

TEST_F(ControlPortTest, ConnectionsBeyondTheLimitAreDroppedUnGreeted)
{
    startShell();
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < TControlPort::MaxConnections; ++i) {
        peers.push_back(connectPeer());
        EXPECT_EQ(greetingOf(*peers.back()), QByteArray("Vantrix Server Ready.\r\n")) << i;
    }
    auto extra = connectPeer();
    EXPECT_TRUE(servedUntilDropped(*extra));
    EXPECT_EQ(extra->readAll(), QByteArray());
    peers.front()->disconnectFromHost();
    // The server learns of the disconnect only through the event loop, so the place counts as free
    // once ConnectionCount has fallen.
    ASSERT_TRUE(serveUntil([&] { return shell->IdTCPServer1->ConnectionCount() < TControlPort::MaxConnections; }));
    auto later = connectPeer();
    EXPECT_EQ(greetingOf(*later), QByteArray("Vantrix Server Ready.\r\n")) << "a freed place is taken again";
}

TEST_F(ControlPortTest, ThePortListensOnTheLoopbackOnly)
{
    TControlPort port;
    // Port 0 lets the system pick a free port, so the test cannot clash with a running program.
    ASSERT_TRUE(port.Activate(0));
    const auto servers = port.findChildren<QTcpServer *>();
    ASSERT_FALSE(servers.isEmpty());
    for (QTcpServer *server : servers)
        EXPECT_TRUE(server->serverAddress().isLoopback()) << server->serverAddress().toString().toStdString();
}

TEST_F(ControlPortTest, ATakenPortLeavesTheProgramWithoutOne)
{
    TControlPort first;
    ASSERT_TRUE(first.Activate(0));
    // The port number is static and is read while the shell starts, so it must be set before
    // startShell.
    THVManagementForm::ControlPortNumber = first.Port();
    startShell();
    EXPECT_TRUE(shell->isVisible());
    EXPECT_EQ(shell->IdTCPServer1->Port(), 0);
    EXPECT_EQ(shell->StatusPanel0->text(),
              QStringLiteral("The control port %1 is in use: this Orsk cannot be closed through it.").arg(first.Port()));
}

TEST_F(ControlPortTest, IdlePeersAreClosedSoThatOthersGetIn)
{
    startShell();
    // Set before the first peer connects, so that each of them is held to the 200 ms.
    shell->IdTCPServer1->SetIdleMs(200);
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < TControlPort::MaxConnections; ++i) {
        peers.push_back(connectPeer());
        EXPECT_EQ(greetingOf(*peers.back()), QByteArray("Vantrix Server Ready.\r\n")) << i;
    }
    // A peer that keeps talking stays; the silent ones go.
    QElapsedTimer talking;
    talking.start();
    // The first peer writes about every 100 ms, well within the idle time. Its line is no command
    // and gets no answer, but it counts as activity, so one connection remains.
    ASSERT_TRUE(serveUntil([&] {
        if (talking.elapsed() > 100) {
            peers.front()->write("noop\r\n");
            talking.restart();
        }
        return shell->IdTCPServer1->ConnectionCount() == 1;
    }));
    EXPECT_EQ(peers.front()->state(), QAbstractSocket::ConnectedState);
    auto later = connectPeer();
    EXPECT_EQ(greetingOf(*later), QByteArray("Vantrix Server Ready.\r\n"));
}

// createShell leaves the window unshown, yet the port already accepts peers. A QUIT in this state
// is only remembered, and showing the window carries it out.
TEST_F(ControlPortTest, AQuitDuringTheStartUpIsCarriedOutOnceItHasEnded)
{
    createShell();
    auto peer = connectPeer();
    EXPECT_EQ(greetingOf(*peer), QByteArray("Vantrix Server Ready.\r\n"));
    peer->write("QUIT\r\n");
    ASSERT_TRUE(serveUntil([&] { return shell->CloseDeferred(); }));
    EXPECT_TRUE(log->calls.isEmpty()) << "nothing closes before the window has shown";
    shell->show();
    ASSERT_TRUE(serveUntil([&] { return !shell->isVisible(); }));
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("SaveServers"), QStringLiteral("SaveSettings"),
                                       QStringLiteral("FlushSettings"), QStringLiteral("free management")}));
}

// The lab's console service reached by the console's own remote-desktop session: routing by the
// pre-connection blob, the host's credentials, the first frame, keys as scancodes.
#include "tests/dialogs/ConsoleLab.h"

#include "platform/rdp/RdpSession.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace consoletest;
using namespace platform::rdp;

namespace {

class ConsoleServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RdpSession::prepare(); }
    static void TearDownTestSuite() { RdpSession::waitForConnectionsToEnd(15000); }
    ConsoleLab lab;
};

RdpConnectionSettings console(const char *host, const char *machine, const QString &password = QString::fromLatin1(kPassword))
{
    return consoleConnectionSettings(QString::fromLatin1(host), QStringLiteral("2179"), QString::fromLatin1(kUser), password,
                                     QString::fromLatin1(machine));
}

} // namespace

TEST_F(ConsoleServiceTest, EachHostsEndpointIsPublishedUnderItsNames)
{
    for (const char *host : {kOldHost, kNewHost}) {
        const quint16 port = lab.service->port(QString::fromLatin1(host));
        ASSERT_NE(port, 0) << host;
        const RdpConnectionSettings s = console(host, kOldRunning);
        EXPECT_EQ(s.hostname, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(s.port, port);
        EXPECT_TRUE(s.ignoreCertificate);
    }
    EXPECT_NE(lab.service->port(QString::fromLatin1(kOldHost)), lab.service->port(QString::fromLatin1(kNewHost)));
}

TEST_F(ConsoleServiceTest, ConnectsToTheMachineOfTheBlobAndShowsItsScreen)
{
    for (auto [host, machine] : {std::pair{kOldHost, kOldRunning}, std::pair{kNewHost, kNewRunning}}) {
        RdpSession session;
        QSignalSpy connected(&session, &RdpSession::connected);
        QSignalSpy frames(&session, &RdpSession::frameUpdated);
        session.connectTo(console(host, machine));
        ASSERT_TRUE(frames.wait(10000) || !frames.isEmpty()) << host;
        EXPECT_EQ(connected.count(), 1);
        EXPECT_EQ(lab.service->routedBlobs(QString::fromLatin1(host)), QStringList{QString::fromLatin1(machine)});
        const QImage frame = session.frame();
        EXPECT_EQ(frame.size(), QSize(1024, 768));
    }
}

TEST_F(ConsoleServiceTest, CtrlAltDelArrivesAsScancodes)
{
    RdpSession session;
    QSignalSpy connected(&session, &RdpSession::connected);
    session.connectTo(console(kNewHost, kNewRunning));
    ASSERT_TRUE(connected.wait(10000));
    session.sendCtrlAltDel();
    QTRY_COMPARE_WITH_TIMEOUT(lab.service->keys(QString::fromLatin1(kNewHost)).size(), size_t(6), 5000);
    const auto keys = lab.service->keys(QString::fromLatin1(kNewHost));
    const std::vector<std::pair<quint32, bool>> expected{{kScancodeLeftControl, true}, {kScancodeLeftAlt, true}, {kScancodeDelete, true},
                                                         {kScancodeDelete, false}, {kScancodeLeftAlt, false}, {kScancodeLeftControl, false}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(keys[i].rdpScancode(), expected[i].first) << i;
        EXPECT_EQ(keys[i].down, expected[i].second) << i;
    }
}

TEST_F(ConsoleServiceTest, AWrongPasswordIsRefusedAsBadCredentials)
{
    RdpSession session;
    QSignalSpy ended(&session, &RdpSession::disconnected);
    session.connectTo(console(kOldHost, kOldRunning, QStringLiteral("wrong")));
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.first().at(0).toInt(), kReasonLogonFailed) << ended.first().at(1).toString().toStdString();
    // A client on a loaded machine may try once more before it gives up; every try is refused.
    EXPECT_GE(lab.service->refusedLogons(QString::fromLatin1(kOldHost)), 1);
}

TEST_F(ConsoleServiceTest, AnUnknownMachineIsClosed)
{
    RdpSession session;
    QSignalSpy ended(&session, &RdpSession::disconnected);
    session.connectTo(console(kNewHost, kOldRunning));   // a machine of the other host
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.first().at(0).toInt(), kReasonConnectFailed);
    EXPECT_EQ(lab.service->routedBlobs(QString::fromLatin1(kNewHost)), QStringList{QString::fromLatin1(kOldRunning)});
}

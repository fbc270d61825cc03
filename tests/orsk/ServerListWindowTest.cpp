// The management window's settings file: the registered hosts and clusters across runs, the local
// host's keys, an unreadable file, and the main window's placement.
#include "ManagementFixture.h"

#include "engine/core/WMIEventLogList.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Takes the list by value, so the caller's messages stay untouched, and drops those that start
// with prefix. The tests use it to compare the remaining messages exactly, because the keyring
// notice depends on the machine they run on.
QStringList without(QStringList messages, const QString &prefix)
{
    messages.removeIf([&](const QString &m) { return m.startsWith(prefix); });
    return messages;
}

const QString kNoKeyring = QStringLiteral("No desktop keyring answered");

} // namespace

using ServerListWindowTest = ManagementFixture;

// Checks the defaults of a first run, changes and adds entries, then restarts and compares both
// the file and the reloaded objects. Pointers such as local and hv1 belong to the first run, so
// after the restart each host is looked up again by name.
TEST_F(ServerListWindowTest, AFirstStartConnectsTheLocalHostAndTheNextStartShowsWhatTheCloseSaved)
{
    startShell();
    ASSERT_EQ(hostNames(), QStringList{QStringLiteral(".")});
    THyperVServerItem *local = window().LocalHost();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->Status(), ssConnected);
    EXPECT_FALSE(local->CSName().isEmpty());
    // Without a stored description the local host gets one built from its computer name: a CSName
    // of "PC1" gives "PC1 [LocalHost]".
    EXPECT_EQ(local->Description(), local->CSName() + QStringLiteral(" [LocalHost]"));
    EXPECT_EQ(local->RDPPort(), QStringLiteral("2179"));
    EXPECT_EQ(local->EventLogList()->PageSize(), 20);
    EXPECT_EQ(local->EventLogList()->UpdateIntervall(), 30000);
    EXPECT_EQ(window().CurrentServer(), local);
    EXPECT_EQ(window().Edit4->text(), local->Description());

    // Hosts with their own log values, a name and password outside ASCII, a host registered as
    // "localhost", a temporary one, and a cluster.
    local->SetDescription(QStringLiteral("My desk"));
    local->SetRDPPort(QStringLiteral("2200"));
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    hv1->EventLogList()->SetPageSize(50);
    hv1->EventLogList()->SetUpdateIntervall(60000);
    hv1->SetRDPPort(QStringLiteral("3389"));
    registerHost(QStringLiteral("hv-öst"), QStringLiteral("Jürgen"), QStringLiteral("päss€wört"));
    // This host is an ordinary registered entry beside ".", although its name matches the key
    // under which the local host is stored. Its "loopback" must not replace "My desk", and both
    // are checked after the restart.
    registerHost(QStringLiteral("LocalHost"))->SetDescription(QStringLiteral("loopback"));
    registerHost(QStringLiteral("TEMP1"))->Temporary = true;
    THyperVClusterItem *cluster = engine().HyperVClusterCollection()->Add();
    cluster->SetClusterNameOrIP(QStringLiteral("CLU1"));
    cluster->SetUserName(QStringLiteral("LAB\\clu"));
    cluster->SetPassword(QStringLiteral("clüster"));
    cluster->SetDescription(QStringLiteral("Cluster one"));

    restart();
    ASSERT_TRUE(QFile::exists(settingsPath()));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\LocalHost\\Description")), QStringLiteral("My desk"));
    // Five hosts exist at the close: ".", HV1, hv-öst, LocalHost and TEMP1. The local host has
    // keys of its own and the temporary one is not written, which leaves 3 numbered entries,
    // Server0 to Server2.
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("3"));
    // The file holds a password only where no keyring took it.
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Server0\\Password")).isEmpty(), keyringPresent());
    EXPECT_EQ(stored(QStringLiteral("RegisteredClusters\\Cluster0\\Password")).isEmpty(), keyringPresent());
    EXPECT_EQ(hostNames(), (QStringList{QStringLiteral("."), QStringLiteral("HV1"), QStringLiteral("hv-öst"), QStringLiteral("LocalHost")}));
    EXPECT_EQ(window().LocalHost()->Description(), QStringLiteral("My desk"));
    EXPECT_EQ(window().LocalHost()->RDPPort(), QStringLiteral("2200"));
    THyperVServerItem *back = host(QStringLiteral("HV1"));
    EXPECT_EQ(back->UserName(), QStringLiteral("LAB\\admin"));
    // The password has to come back the same whether it was kept in the file or in the keyring, so
    // this check does not ask keyringPresent().
    EXPECT_EQ(back->Password(), QStringLiteral("pw"));
    EXPECT_EQ(back->RDPPort(), QStringLiteral("3389"));
    EXPECT_EQ(back->EventLogList()->PageSize(), 50);
    EXPECT_EQ(back->EventLogList()->UpdateIntervall(), 60000);
    EXPECT_NE(back->Status(), ssConnected) << "stored hosts are not connected at start";
    EXPECT_FALSE(back->Active());
    EXPECT_EQ(host(QStringLiteral("hv-öst"))->UserName(), QStringLiteral("Jürgen"));
    EXPECT_EQ(host(QStringLiteral("hv-öst"))->Password(), QStringLiteral("päss€wört"));
    EXPECT_EQ(host(QStringLiteral("LocalHost"))->Description(), QStringLiteral("loopback"));
    // This host was never given log values, so it must show the default of 20. Together with the
    // 50 of HV1 this shows that the values are kept per host.
    EXPECT_EQ(host(QStringLiteral("hv-öst"))->EventLogList()->PageSize(), 20);
    ASSERT_EQ(engine().HyperVClusterCollection()->Count(), 1);
    THyperVClusterItem *clu = engine().HyperVClusterCollection()->GetItem(0);
    EXPECT_EQ(clu->ClusterNameOrIP(), QStringLiteral("CLU1"));
    EXPECT_EQ(clu->UserName(), QStringLiteral("LAB\\clu"));
    EXPECT_EQ(clu->Password(), QStringLiteral("clüster"));
    EXPECT_EQ(clu->Description(), QStringLiteral("Cluster one"));
    EXPECT_EQ(without(messages, kNoKeyring), QStringList{});
}

// A lab in which the local host "." is down while HV1 has no fault. The constructor sets labJson
// because gtest runs it before SetUp, so the description is in place before the fixture is
// prepared.
class LocalHostDownTest : public ManagementFixture {
protected:
    LocalHostDownTest()
    {
        labJson = R"({ "hosts": [ { "name": ".", "generation": "2012R2", "faults": { "down": true } },
                                  { "name": "HV1", "generation": "2012R2" } ] })";
    }
};

TEST_F(LocalHostDownTest, ALocalHostThatDoesNotConnectIsLeftOutAndItsStoredKeysStay)
{
    // Count is 1 because it covers the numbered entries only; the local host's keys stand outside
    // it. As no local host object will exist in this run, the close has nothing to write those
    // keys from, and they must survive from the file itself.
    store({{QStringLiteral("RegisteredServers\\LocalHost\\Description"), QStringLiteral("My desk")},
           {QStringLiteral("RegisteredServers\\LocalHost\\RDPPort"), QStringLiteral("2200")},
           {QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP"), QStringLiteral("HV1")},
           {QStringLiteral("RegisteredServers\\Count"), QStringLiteral("1")}});
    startShell();
    EXPECT_EQ(hostNames(), QStringList{QStringLiteral("HV1")});
    EXPECT_FALSE(window().LocalHost());
    // With the local host missing, the selection must fall on the host that remains instead of
    // staying empty.
    EXPECT_EQ(window().CurrentServer(), host(QStringLiteral("HV1")));
    shell->close();
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\LocalHost\\Description")), QStringLiteral("My desk"));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\LocalHost\\RDPPort")), QStringLiteral("2200"));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV1"));
}

TEST_F(ServerListWindowTest, AnUnreadableFileIsKeptAsideReportedAndTheCloseWritesAFreshOne)
{
    QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
    QFile garbage(settingsPath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The text breaks off inside the closing tag of Count, so it is not well-formed XML although
    // its beginning looks like a real settings file. The 2 it contains must not lead to any
    // registered hosts.
    garbage.write("<Configuration><RegisteredServers><Count>2</Cou");
    garbage.close();

    startShell();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("could not be read"))) << messages.first().toStdString();
    EXPECT_EQ(hostNames(), QStringList{QStringLiteral(".")}) << "the local host is still there";
    registerHost(QStringLiteral("HV1"));
    shell->close();
    // The file set aside lies in the same folder, and the wildcard leaves the end of its name
    // open. Exactly one match is required before first() is used. Comparing its bytes with the
    // garbage shows that it was kept unchanged, while the settings path now holds the new file
    // with HV1.
    const QStringList kept = QDir(QFileInfo(settingsPath()).absolutePath()).entryList({QStringLiteral("*.unreadable-*")});
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QFileInfo(settingsPath()).absolutePath() + QLatin1Char('/') + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), QByteArray("<Configuration><RegisteredServers><Count>2</Cou"));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV1"));
}

TEST_F(ServerListWindowTest, TheStoredPlacementIsAppliedOnAVisibleScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The two flags say which half of the stored rectangle must be used as it stands, since
    // position and size are judged separately. On a screen 1920 wide starting at 0, right() is
    // 1919, so the second case stores a left edge of 4919: the position is given up, but 700 by
    // 540 is kept. The third case is the reverse, with a usable position and a size of 0 by 0.
    struct Case {
        const char *what;
        QRect stored;
        bool keepsPosition;
        bool keepsSize;
    } cases[] = {
        {"on the screen", QRect(screen.left() + 20, screen.top() + 30, 700, 540), true, true},
        {"beyond every screen", QRect(screen.right() + 3000, screen.bottom() + 3000, 700, 540), false, true},
        {"without a size", QRect(screen.left() + 20, screen.top() + 30, 0, 0), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written before startShell() in each round, because the placement is applied
        // at the start. StartPanel is stored as 0, which the visibility check at the end of the
        // round relies on.
        store({{QStringLiteral("Settings\\WindowTop"), QString::number(c.stored.top())},
               {QStringLiteral("Settings\\WindowLeft"), QString::number(c.stored.left())},
               {QStringLiteral("Settings\\WindowWidth"), QString::number(c.stored.width())},
               {QStringLiteral("Settings\\WindowHeight"), QString::number(c.stored.height())},
               {QStringLiteral("Settings\\WindowState"), QStringLiteral("0")},
               {QStringLiteral("Settings\\StartPanel"), QStringLiteral("0")}});
        startShell();
        const QRect placed = shell->geometry();
        // This holds in all three cases, so a position that was not kept still has to be replaced
        // by one on the primary screen.
        EXPECT_TRUE(screen.intersects(placed)) << placed.x() << "," << placed.y();
        if (c.keepsPosition)
            EXPECT_EQ(placed.topLeft(), c.stored.topLeft());
        if (c.keepsSize)
            EXPECT_EQ(placed.size(), c.stored.size());
        else
            EXPECT_GT(placed.width(), 100);
        EXPECT_FALSE(shell->StartPanel->isVisible());
        // Frees this round's main window and splash form, so that the next startShell() does not
        // meet those of the round before.
        delete shell.data();
        delete SplashForm.data();
    }
}

// Maximising must not cost the user the normal placement: the rectangle stored before has to
// survive a close in the maximised state and a new start.
TEST_F(ServerListWindowTest, AMaximisedCloseWritesItsStateAndKeepsThePositionBefore)
{
    store({{QStringLiteral("Settings\\WindowTop"), QStringLiteral("40")},
           {QStringLiteral("Settings\\WindowLeft"), QStringLiteral("30")},
           {QStringLiteral("Settings\\WindowWidth"), QStringLiteral("520")},
           {QStringLiteral("Settings\\WindowHeight"), QStringLiteral("410")}});
    startShell();
    shell->setWindowState(Qt::WindowMaximized);
    restart();
    // The file records the maximised state as 2, while left and width stay at the 30 and 520
    // stored at first, not at the values of the window filling the screen.
    EXPECT_EQ(stored(QStringLiteral("Settings\\WindowState")), QStringLiteral("2"));
    EXPECT_EQ(stored(QStringLiteral("Settings\\WindowLeft")), QStringLiteral("30"));
    EXPECT_EQ(stored(QStringLiteral("Settings\\WindowWidth")), QStringLiteral("520"));
    EXPECT_TRUE(shell->windowState() & Qt::WindowMaximized);
    // normalGeometry() is the rectangle the window returns to when it is no longer maximised.
    // QPoint takes x first, so the stored left of 30 comes before the top of 40.
    EXPECT_EQ(shell->normalGeometry().topLeft(), QPoint(30, 40));
}

class DemoLabRunsTest : public ManagementFixture {
protected:
    DemoLabRunsTest() { labJson = lab::Lab::demoJson(); }
};

TEST_F(DemoLabRunsTest, TheFirstStartWritesTheFileAndTheSecondShowsTheSameHostsAndClusters)
{
    ASSERT_FALSE(QFile::exists(settingsPath()));
    startShell();
    ASSERT_TRUE(window().LocalHost());
    // The handler has to be in place before the action is triggered, because it fills in the
    // dialog and presses its button. It is set again for the second dialog, with the cluster's
    // values.
    onAddDialog([](TAdSrvForm &d) {
        fill(d, QStringLiteral("Legacy"), QStringLiteral("HV-LEGACY"), QStringLiteral("LAB\\Administrator"), QStringLiteral("Passw0rd!"));
        d.Button1->click();
    });
    window().AddServer1->trigger();
    onAddDialog([](TAdSrvForm &d) {
        fill(d, QStringLiteral("Nodes"), QStringLiteral("HVCLUSTER"), QStringLiteral("LAB\\hvadmin"), QStringLiteral("Cluster#1"));
        d.Button1->click();
    });
    window().AddHyperVCluster1->trigger();
    THyperVClusterItem *cluster = window().CurrentCluster();
    ASSERT_TRUE(cluster);
    // The button works on the current cluster, which is the one just added. Connecting brings in
    // the member hosts, and the check after it makes sure that the selection has not moved to one
    // of them.
    window().Button15->click();
    EXPECT_EQ(cluster->Status(), ssConnected);
    EXPECT_EQ(window().CurrentCluster(), cluster);
    // The cluster is still selected at this point, so the host has to be made current before its
    // connect button is clicked.
    window().SetCServer(host(QStringLiteral("HV-LEGACY")));
    window().Button11->click();
    ASSERT_EQ(host(QStringLiteral("HV-LEGACY"))->Status(), ssConnected);
    // The cluster's members are temporary: they come back when the cluster connects.
    QStringList firstRun;
    THyperVServerCollection *hosts = engine().HyperVServerCollection();
    for (int i = 0; i < hosts->Count(); ++i)
        if (!hosts->GetItem(i)->Temporary)
            firstRun << hosts->GetItem(i)->ServerNameOrIP();
    EXPECT_EQ(firstRun, (QStringList{QStringLiteral("."), QStringLiteral("HV-LEGACY")}));

    restart();
    ASSERT_TRUE(QFile::exists(settingsPath()));
    // The full list after the restart is compared with the filtered one from before, so a cluster
    // member that had been stored by mistake would show up here as an extra name.
    EXPECT_EQ(hostNames(), firstRun);
    ASSERT_EQ(engine().HyperVClusterCollection()->Count(), 1);
    EXPECT_EQ(engine().HyperVClusterCollection()->GetItem(0)->ClusterNameOrIP(), QStringLiteral("HVCLUSTER"));
    EXPECT_EQ(engine().HyperVClusterCollection()->GetItem(0)->Password(), QStringLiteral("Cluster#1"));
    THyperVServerItem *legacy = host(QStringLiteral("HV-LEGACY"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->Password(), QStringLiteral("Passw0rd!"));
    window().SetCServer(legacy);
    window().Button11->click();
    EXPECT_EQ(legacy->Status(), ssConnected) << "the stored credentials connect";
}

// Closes the management window instead of the main window around it, and expects the same engine
// stop and save. local is read after the close, so the hosts have to outlive it.
TEST_F(ServerListWindowTest, ClosingTheWindowItselfStopsTheEngineAndSaves)
{
    startShell();
    THyperVServerItem *local = window().LocalHost();
    ASSERT_TRUE(local && local->Active());
    registerHost(QStringLiteral("HV1"));
    window().close();
    EXPECT_FALSE(engine().Active());
    EXPECT_FALSE(local->Active());
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV1"));
}

TEST_F(ServerListWindowTest, ASaveThatFailsMidwayLeavesTheOldFileAndSaysSo)
{
    startShell();
    registerHost(QStringLiteral("HV1"));
    // The restart puts HV1 into the file as the known old content. Memory is then changed to HV2,
    // so that the old and the new list can be told apart after the failed save.
    restart();
    const QString before = stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP"));
    ASSERT_EQ(before, QStringLiteral("HV1"));
    // Messages from the two starts are dropped, so that the single one expected below can only
    // come from the changes and the save that follow.
    messages.clear();
    engine().HyperVServerCollection()->Delete(engine().HyperVServerCollection()->IndexOf(host(QStringLiteral("HV1"))));
    registerHost(QStringLiteral("HV2"));
    // Returning false here makes the save fail. The hook is set after the restart because it
    // belongs to the SettingsXML of the current window.
    window().SettingsXML->beforeReplace = [] { return false; };
    window().SaveServers();
    ASSERT_EQ(without(messages, kNoKeyring).size(), 1);
    EXPECT_TRUE(without(messages, kNoKeyring).first().contains(QStringLiteral("could not be saved")))
        << without(messages, kNoKeyring).first().toStdString();
    // The name is the telling check: HV1 was exchanged for HV2, so Count would be 1 in the old
    // file and in the new one alike.
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV1"));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("1"));
}

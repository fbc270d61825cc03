/*
 * Checks that the list of hosts, clusters and the local host survives the way through the settings
 * file. writeServerList puts the data under RegisteredServers and hands each password to a
 * PasswordStore, and readServerList goes the other way, filling in defaults and setting aside
 * entries it cannot use. Some tests start from data in memory, others from XML placed in the
 * folder by hand. What reached the disk is then read through a new SettingsFile on the same path,
 * so nothing held in memory can hide a loss.
 */
#include "StorageTestSupport.h"

#include "orsk/storage/PasswordStore.h"
#include "orsk/storage/ServerList.h"

using namespace orsk;
using orsk::test::keyringRun;
using orsk::test::SettingsFolder;
using orsk::test::utf16;

namespace {

// A service name of its own keeps these keyring items apart from those of the password tests.
const QString kService = QStringLiteral("Vantrix Orsk server list test");

// The store of this run: the keyring when the run has one, the cipher otherwise.
PasswordStore passwordStore()
{
    PasswordStore store(PasswordCipher::defaultBaseKey(), kService);
    // With a keyring present the store stays as built. In an "absent" run the argument is false,
    // so the store has to notice by itself that nothing answers; for any other value it is true
    // and the keyring is switched off.
    if (keyringRun() != QLatin1String("present"))
        store.setKeyringDisabled(keyringRun() != QLatin1String("absent"));
    return store;
}

// The port 3389 differs from the default 2179, so a port lost on the way would show up in the
// comparison.
HostEntry host(const QString &name, const QString &user, const QString &password, int pageSize, int interval)
{
    HostEntry h;
    h.ServerNameOrIP = name;
    h.UserName = user;
    h.Password = password;
    h.Description = name + QStringLiteral(" desc");
    h.RDPPort = QStringLiteral("3389");
    h.EvLogPageSize = pageSize;
    h.EvLogUpdateIntervall = interval;
    return h;
}

// Compares field by field, so a failure names the field that was lost.
void expectSame(const HostEntry &a, const HostEntry &b)
{
    EXPECT_EQ(a.ServerNameOrIP, b.ServerNameOrIP);
    EXPECT_EQ(a.UserName, b.UserName);
    EXPECT_EQ(a.Password, b.Password);
    EXPECT_EQ(a.Description, b.Description);
    EXPECT_EQ(a.RDPPort, b.RDPPort);
    EXPECT_EQ(a.EvLogPageSize, b.EvLogPageSize);
    EXPECT_EQ(a.EvLogUpdateIntervall, b.EvLogUpdateIntervall);
}

} // namespace

TEST(ServerList, HostsAndClustersComeBackAsSaved)
{
    SettingsFolder folder;
    ServerListData data;
    // All the values differ from the defaults, which are 20 for the page size and 30000 for the
    // interval. A value that was not stored could not pass as one that was.
    data.LocalHost.set(QStringLiteral("My desk"), 50, 60000, QStringLiteral("2180"));
    // A host registered as "localhost" is an ordinary entry; each host keeps its own log values.
    data.Hosts = {host(QStringLiteral("hv01.lab.local"), QStringLiteral("LAB\\admin"), QStringLiteral("P@ss"), 20, 30000),
                  host(QStringLiteral("LOCALHOST"), QString(), QString(), 35, 5000),
                  host(QStringLiteral("сервер-02"), QStringLiteral("админ"), QStringLiteral("пароль€"), 100, 120000)};
    ClusterEntry cluster;
    cluster.ClusterNameOrIP = QStringLiteral("clu01");
    cluster.UserName = QStringLiteral("LAB\\clu");
    cluster.Password = QStringLiteral("Clü");
    cluster.Description = QStringLiteral("Cluster");
    // Shares user and password with the first cluster and differs only in its name, so the two
    // entries have to be kept apart by that name.
    ClusterEntry local = cluster;
    local.ClusterNameOrIP = QStringLiteral(".");
    data.Clusters = {cluster, local};
    {
        // File and store end with this block; everything below is read by new ones.
        SettingsFile file(folder.path());
        PasswordStore store = passwordStore();
        ASSERT_TRUE(writeServerList(file, data, store)) << file.takeProblem().toStdString();
    }

    SettingsFile file(folder.path());
    // Looks at the raw key. With a keyring it must be empty; otherwise it holds something, but not
    // the plain password.
    const QString storedPassword = file.readString(QStringLiteral("RegisteredServers\\Server0\\Password"));
    if (keyringRun() == QLatin1String("present"))
        EXPECT_EQ(storedPassword, QString());
    else
        EXPECT_FALSE(storedPassword.isEmpty() || storedPassword == QStringLiteral("P@ss"));
    EXPECT_EQ(file.readString(QStringLiteral("RegisteredServers\\Server1\\ServerNameOrIP")), QStringLiteral("LOCALHOST"));

    PasswordStore store = passwordStore();
    const ServerListData back = readServerList(file, store);
    // The counts are asserted first, because the loops index both lists.
    ASSERT_EQ(back.Hosts.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        expectSame(back.Hosts[i], data.Hosts[i]);
    ASSERT_EQ(back.Clusters.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Clusters[i].ClusterNameOrIP, data.Clusters[i].ClusterNameOrIP);
        EXPECT_EQ(back.Clusters[i].UserName, data.Clusters[i].UserName);
        EXPECT_EQ(back.Clusters[i].Password, data.Clusters[i].Password);
        EXPECT_EQ(back.Clusters[i].Description, data.Clusters[i].Description);
    }
    // The argument is only the fallback for a local host without a description; the stored one
    // wins.
    EXPECT_EQ(back.LocalHost.description(QStringLiteral("PC")), QStringLiteral("My desk"));
    EXPECT_EQ(back.LocalHost.pageSize(), 50);
    EXPECT_EQ(back.LocalHost.updateIntervall(), 60000);
    EXPECT_EQ(back.LocalHost.rdpPort(), QStringLiteral("2180"));
    EXPECT_TRUE(back.problems().isEmpty());
}

TEST(ServerList, TheLocalHostKeysStayWhenTheLocalHostWasNotKept)
{
    SettingsFolder folder;
    // The page size is no number and the interval is missing, so reading has to supply a default
    // for each.
    folder.put(utf16(QStringLiteral(
        "<Configuration><RegisteredServers><LocalHost><Description>Desk</Description><RDPPort>2200</RDPPort>"
        "<EvLogPageSize>x</EvLogPageSize></LocalHost><Count>0</Count></RegisteredServers></Configuration>")));
    SettingsFile file(folder.path());
    PasswordStore store = passwordStore();
    ServerListData data = readServerList(file, store);
    EXPECT_EQ(data.LocalHost.pageSize(), 20);   // not a number
    EXPECT_EQ(data.LocalHost.updateIntervall(), 30000);   // missing
    // LocalHost.set was never called, so the write must leave these keys as they were. The
    // defaults 20 and 30000 exist only in memory: "x" stays "x" and the missing interval is not
    // added.
    ASSERT_TRUE(writeServerList(file, data, store));

    SettingsFile again(folder.path());
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\LocalHost\\Description")), QStringLiteral("Desk"));
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\LocalHost\\RDPPort")), QStringLiteral("2200"));
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogPageSize")), QStringLiteral("x"));
    EXPECT_FALSE(again.pathExists(QStringLiteral("RegisteredServers\\LocalHost\\EvLogUpdateIntervall")));

    // Nothing stored and no local host kept: no keys at all.
    data.LocalHost = {};
    ASSERT_TRUE(writeServerList(file, data, store));
    EXPECT_FALSE(SettingsFile(folder.path()).pathExists(QStringLiteral("RegisteredServers\\LocalHost")));
}

TEST(ServerList, GapsAreSkippedAndUnreadableEntriesKept)
{
    SettingsFolder folder;
    // Entry 1 is missing, entry 2 has no name, entry 3 a password the cipher cannot have written,
    // entry 5 lies beyond Count; entry 4 has log values that are no numbers.
    folder.put(utf16(QStringLiteral(
        "<Configuration><RegisteredServers><Count>5</Count>"
        "<Server0><ServerNameOrIP>hv00</ServerNameOrIP><RDPPort></RDPPort></Server0>"
        "<Server2><ServerNameOrIP></ServerNameOrIP><UserName>u2</UserName></Server2>"
        "<Server3><ServerNameOrIP>hv03</ServerNameOrIP><Password>Жж</Password></Server3>"
        "<Server4><ServerNameOrIP>hv04</ServerNameOrIP><EvLogPageSize>many</EvLogPageSize>"
        "<EvLogUpdateIntervall></EvLogUpdateIntervall></Server4>"
        "<Server5><ServerNameOrIP>hv05</ServerNameOrIP></Server5>"
        "</RegisteredServers></Configuration>")));
    SettingsFile file(folder.path());
    PasswordStore store = passwordStore();
    ServerListData data = readServerList(file, store);
    // Count 5 covers the entries 0 to 4. Of these only 0 and 4 are usable, and they move together
    // to the indices 0 and 1.
    ASSERT_EQ(data.Hosts.size(), 2u);
    EXPECT_EQ(data.Hosts[0].ServerNameOrIP, QStringLiteral("hv00"));
    // An empty port element counts like a missing one and gives the default.
    EXPECT_EQ(data.Hosts[0].RDPPort, QStringLiteral("2179"));
    EXPECT_EQ(data.Hosts[1].ServerNameOrIP, QStringLiteral("hv04"));
    EXPECT_EQ(data.Hosts[1].EvLogPageSize, 20);
    EXPECT_EQ(data.Hosts[1].EvLogUpdateIntervall, 30000);
    // Entries 2 and 3 are set aside, each with a problem of its own, in file order; hv03 is
    // therefore the second. The gap at 1 is passed over without a report.
    ASSERT_EQ(data.UnreadHosts.size(), 2u);
    EXPECT_EQ(data.problems().size(), 2);
    EXPECT_TRUE(data.problems().at(1).contains(QStringLiteral("hv03")));

    // Renumbered from 0, the unread ones after the others, as they were.
    ASSERT_TRUE(writeServerList(file, data, store));
    SettingsFile again(folder.path());
    EXPECT_EQ(again.readInteger(QStringLiteral("RegisteredServers\\Count"), 0), 4);
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\Server1\\ServerNameOrIP")), QStringLiteral("hv04"));
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\Server2\\UserName")), QStringLiteral("u2"));
    // The unreadable password is written back letter for letter instead of being enciphered again
    // or emptied.
    EXPECT_EQ(again.readString(QStringLiteral("RegisteredServers\\Server3\\Password")), QStringLiteral("Жж"));
    // The old Server4 is now Server1; if its former element stayed, the file would hold hv04
    // twice.
    EXPECT_FALSE(again.pathExists(QStringLiteral("RegisteredServers\\Server4")));
}

TEST(ServerList, PasswordsOfAnOlderFileMoveToTheKeyringAtTheNextSave)
{
    SettingsFolder folder;
    // Uses the default base key, the same one passwordStore uses; with another key the text below
    // could not be read back.
    PasswordCipher cipher;
    cipher.SkrambleKey(QStringLiteral("hv01"));
    {
        // Writes the keys directly, without writeServerList, to get a file whose password is
        // enciphered whatever keyring the run has.
        SettingsFile file(folder.path());
        file.beginUpdate();
        file.writeString(QStringLiteral("RegisteredServers\\Count"), QStringLiteral("1"));
        file.writeString(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP"), QStringLiteral("hv01"));
        file.writeString(QStringLiteral("RegisteredServers\\Server0\\Password"), cipher.encipher(QStringLiteral("old secret")));
        ASSERT_TRUE(file.endUpdate());
    }
    SettingsFile file(folder.path());
    PasswordStore store = passwordStore();
    ServerListData data = readServerList(file, store);
    ASSERT_EQ(data.Hosts.size(), 1u);
    // A text found in the file is deciphered even when the store works with a keyring that has no
    // item for this host.
    EXPECT_EQ(data.Hosts[0].Password, QStringLiteral("old secret"));
    ASSERT_TRUE(writeServerList(file, data, store));
    const bool inKeyring = SettingsFile(folder.path()).readString(QStringLiteral("RegisteredServers\\Server0\\Password")).isEmpty();
    // The save empties the key exactly when the keyring took the password over; in the other runs
    // it is enciphered into the file again.
    EXPECT_EQ(inKeyring, keyringRun() == QLatin1String("present"));
    // Reads once more with a new store and a new file, so the password has to come from the place
    // it was moved to.
    PasswordStore fresh = passwordStore();
    SettingsFile again(folder.path());
    EXPECT_EQ(readServerList(again, fresh).Hosts.at(0).Password, QStringLiteral("old secret"));
}

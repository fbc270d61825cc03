// The management window's registration of hosts and clusters and its "Server" and "Cluster"
// pages, against lab hosts of both generations.
#include "ManagementFixture.h"

#include "engine/core/ServerList.h"
#include "engine/core/WMIEventLogList.h"
#include "lab/Processes.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"

#include <QTest>

namespace {

// Runs the registration pages as a user would: tests fill the boxes, click the buttons and compare
// the engine's items, the tree rows and the recorded message boxes. The lab offers a 2012R2 host
// that wants credentials and a 2008R2 host without them, and connected() brings either to the
// connected state through the window. Most checks come in pairs, a change that is taken and one
// that is refused, where the refusal must leave the item as it was. Edits simulated with setText
// need their signals sent by hand.
const char *kRegistrationLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV1", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "defaultExternalDataRoot": "C:\\Hyper-V", "defaultVirtualHardDiskPath": "C:\\Hyper-V\\Disks",
    "machines": [ { "name": "5BD13AE5-2708-4FEF-A103-96F0AC586E21", "elementName": "WEB01", "state": "running" } ] },
  { "name": "HV08", "generation": "2008R2",
    "defaultExternalDataRoot": "C:\\Hyper-V", "defaultVirtualHardDiskPath": "C:\\Hyper-V\\Disks" } ] })";

// Compared as a prefix by without(), so the rest of the notice may vary.
const QString kNoKeyring = QStringLiteral("No desktop keyring answered");

// The boxes shown, without the one notice that passwords go to the file.
QStringList without(QStringList messages, const QString &prefix)
{
    // The list is a copy, so the fixture's own messages change only where a caller assigns the
    // result back.
    messages.removeIf([&](const QString &m) { return m.startsWith(prefix); });
    return messages;
}

} // namespace

class RegistrationTest : public ManagementFixture {
protected:
    // Set at construction, before the shell starts and needs the lab.
    RegistrationTest() { labJson = kRegistrationLab; }

    // Goes through the window's connect button rather than the engine, so the host also becomes
    // the current server. The credentials default to empty, which suits HV08; HV1 needs the ones
    // from its lab entry.
    THyperVServerItem *connected(const QString &name, const QString &user = {}, const QString &password = {})
    {
        THyperVServerItem *h = registerHost(name, user, password);
        window().SetCServer(h);
        window().Button11->click();
        EXPECT_EQ(h->Status(), ssConnected) << name.toStdString();
        return h;
    }
    // Counts the engine's machine items whose host is h; the comparison adds 1 or 0. The lab is
    // not asked, so a host that still runs machines gives 0 once the engine has dropped their
    // items.
    int machinesOf(const THyperVServerItem *h)
    {
        int n = 0;
        TVirtualMachineCollection *machines = engine().VirtualMachineCollection();
        for (int i = 0; i < machines->Count(); ++i)
            n += machines->GetItem(i)->Host() == h;
        return n;
    }
    // Flattens the first two levels of the tree: a top row becomes its text and the text of column
    // 2, such as "HV1 (HV1) | Not Connected", and its children follow with two spaces in front and
    // no second column.
    QStringList treeRows()
    {
        QStringList rows;
        QAbstractItemModel *model = window().MainTree->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex node = model->index(i, 0);
            rows << node.data().toString() + QStringLiteral(" | ") + model->index(i, 2).data().toString();
            for (int j = 0; j < model->rowCount(node); ++j)
                rows << QStringLiteral("  ") + model->index(j, 0, node).data().toString();
        }
        return rows;
    }
    bool tabShown(QWidget *page) { return window().PageControl1->isTabVisible(window().PageControl1->indexOf(page)); }
};

TEST_F(RegistrationTest, TheAddDialogRefusesNamesNoHostHoldsAndKeepsWhatWasTyped)
{
    startShell();
    messages.clear();
    // An empty name, a blank, a quote, a control character and a slash, so the checks of the
    // messages by index below depend on this order.
    const QString refused[] = {QString(), QStringLiteral("hv 1"), QStringLiteral("hv\"1"), QStringLiteral("hv\x01"),
                               QStringLiteral("hv/1")};
    QStringList seen;
    // The names are tried in one dialog, which has to stay open after each refusal. The last fill
    // holds a valid name and closes it; otherwise the trigger below would not return.
    onAddDialog([&](TAdSrvForm &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Add Server"));
        EXPECT_EQ(d.Edit4->text(), QStringLiteral("New host..."));
        for (const QString &name : refused) {
            fill(d, QStringLiteral("Lab host"), name, QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
            d.Button1->click();
            seen << (d.isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
            EXPECT_EQ(d.Edit3->text(), QStringLiteral("pw"));
        }
        fill(d, QStringLiteral("Lab host"), QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
        d.Button1->click();
    });
    window().AddServer1->trigger();
    EXPECT_EQ(seen, QStringList(std::size(refused), QStringLiteral("open")));
    messages = without(messages, kNoKeyring);
    // One box per refused name, five in total, and none for HV1; the keyring notice was taken out
    // first because it depends on the surroundings.
    ASSERT_EQ(messages.size(), int(std::size(refused)));
    EXPECT_EQ(messages.at(0), QStringLiteral("Enter the name or IP address of the host."));
    EXPECT_TRUE(messages.at(1).contains(QStringLiteral("blank")));
    THyperVServerItem *added = host(QStringLiteral("HV1"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Description(), QStringLiteral("Lab host"));
    EXPECT_EQ(added->UserName(), QStringLiteral("LAB\\admin"));
    EXPECT_EQ(added->Password(), QStringLiteral("pw"));
    // Registering does not connect: the host is added and made current but stays inactive.
    EXPECT_FALSE(added->Active());
    EXPECT_EQ(window().CurrentServer(), added);
    // Either state is accepted for a host that was never connected.
    EXPECT_TRUE(treeRows().contains(QStringLiteral("Lab host (HV1) | Unknown")) || treeRows().contains(QStringLiteral("Lab host (HV1) | Not Connected")))
        << treeRows().join(QLatin1Char('\n')).toStdString();

    // A cluster through the same dialog; Cancel registers nothing.
    onAddDialog([](TAdSrvForm &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Add Server"));
        EXPECT_EQ(d.Edit4->text(), QStringLiteral("New host..."));
        d.Button2->click();
    });
    window().AddHyperVCluster1->trigger();
    EXPECT_EQ(engine().HyperVClusterCollection()->Count(), 0);
    onAddDialog([](TAdSrvForm &d) {
        fill(d, QStringLiteral("Cluster one"), QStringLiteral("CLU1.lab.local"), QStringLiteral("LAB\\clu"), QStringLiteral("c"));
        d.Button1->click();
    });
    window().AddHyperVCluster1->trigger();
    ASSERT_EQ(engine().HyperVClusterCollection()->Count(), 1);
    EXPECT_EQ(window().CurrentCluster(), engine().HyperVClusterCollection()->GetItem(0));
    EXPECT_EQ(window().clIP->text(), QStringLiteral("CLU1.lab.local"));
    // Making the cluster current also switches the pages, so the host's summary must be hidden
    // even though HV1 was current before.
    EXPECT_TRUE(tabShown(window().cluTab));
    EXPECT_FALSE(tabShown(window().svrSummary));
}

TEST_F(RegistrationTest, ConnectShowsTheHostsSettingsAndDisconnectTakesItsMachines)
{
    startShell();
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    window().SetCServer(hv1);
    // isVisibleTo tells whether the settings would show within the window, so the answer does not
    // depend on the window itself being on screen.
    EXPECT_FALSE(window().HVSettings->isVisibleTo(&window()));
    EXPECT_FALSE(tabShown(window().SrvPerf));
    window().Button11->click();
    ASSERT_EQ(hv1->Status(), ssConnected);
    EXPECT_TRUE(hv1->Active());
    EXPECT_EQ(window().CurrentServer(), hv1);
    EXPECT_TRUE(window().HVSettings->isVisibleTo(&window()));
    EXPECT_TRUE(tabShown(window().SrvPerf));
    EXPECT_EQ(window().vhdPath->text(), QStringLiteral("C:\\Hyper-V\\Disks"));
    EXPECT_EQ(machinesOf(hv1), 1);

    // A second click on a connected host must not act as a toggle that disconnects it.
    window().Button11->click();
    EXPECT_EQ(hv1->Status(), ssConnected) << "a connected host connects again";

    window().SetCServer(hv1);
    window().DisconnB->click();
    EXPECT_EQ(hv1->Status(), ssNotConnected);
    EXPECT_FALSE(hv1->Active());
    // The lab's WEB01 is still running; what goes is the engine's item for it.
    EXPECT_EQ(machinesOf(hv1), 0);
    EXPECT_TRUE(treeRows().contains(QStringLiteral("HV1 (HV1) | Not Connected")));
}

TEST_F(RegistrationTest, SaveRefusesABadNameAndDisconnectsAHostThatGetsAnotherName)
{
    startShell();
    messages.clear();
    THyperVServerItem *hv1 = connected(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    ASSERT_EQ(machinesOf(hv1), 1);

    // Only the description changes here, so the save must not disturb the connection.
    window().Edit4->setText(QStringLiteral("Web hosts"));
    window().Button10->click();
    EXPECT_EQ(hv1->Description(), QStringLiteral("Web hosts"));
    EXPECT_EQ(hv1->Status(), ssConnected) << "the same name keeps the connection";
    EXPECT_TRUE(treeRows().contains(QStringLiteral("Web hosts (HV1) | Connected")));

    window().Edit1->setText(QStringLiteral("HV 08"));
    // Paired with the bad name on purpose: if the save stored fields one by one, "lost" would
    // reach the host before the name was refused.
    window().Edit4->setText(QStringLiteral("lost"));
    window().Button10->click();
    // The notice about the keyring may be among the boxes, so it is removed before the refusal is
    // counted.
    messages = without(messages, kNoKeyring);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("blank")));
    EXPECT_EQ(hv1->ServerNameOrIP(), QStringLiteral("HV1"));
    EXPECT_EQ(hv1->Description(), QStringLiteral("Web hosts")) << "nothing of a refused save is taken";
    EXPECT_EQ(window().Edit1->text(), QStringLiteral("HV 08")) << "what was typed stays for correcting";

    window().Edit1->setText(QStringLiteral("HV08"));
    window().Button10->click();
    // The same item now stands for another host, so its status and machines from HV1 no longer
    // hold and are dropped with the connection.
    EXPECT_EQ(hv1->ServerNameOrIP(), QStringLiteral("HV08"));
    EXPECT_EQ(hv1->Status(), ssNotConnected);
    EXPECT_FALSE(hv1->Active());
    EXPECT_EQ(machinesOf(hv1), 0) << "the machines of HV1 do not show under HV08";
}

TEST_F(RegistrationTest, TheRdpPortTakesOnlyAPortNumber)
{
    startShell();
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"));
    // A starting port that none of the cases uses, so the first accepted value shows as a change.
    hv1->SetRDPPort(QStringLiteral("2179"));
    window().SetCServer(hv1);
    struct Case {
        const char *typed;
        const char *port;   // the host's port afterwards
        bool refused;
    } cases[] = {
        {"3389", "3389", false}, {"1", "1", false},     {"65535", "65535", false},
        {"0", "65535", true},    {"65536", "65535", true}, {"", "65535", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        window().RDPPortEd->setText(QString::fromLatin1(c.typed));
        // setText does not emit textEdited, which Qt sends for typing only, so the signal is sent
        // by hand.
        Q_EMIT window().RDPPortEd->textEdited(window().RDPPortEd->text());
        // Checked between the two signals: a valid port is taken while typing, and a refused one
        // must not touch the host even for a moment.
        EXPECT_EQ(hv1->RDPPort(), QString::fromLatin1(c.port));
        Q_EMIT window().RDPPortEd->editingFinished();
        EXPECT_EQ(messages.size(), c.refused ? 1 : 0);
        if (c.refused) {
            // value(0) gives an empty string if there is no box, so a missing message fails the
            // comparison instead of reading past the list.
            EXPECT_EQ(messages.value(0), QStringLiteral("The RDP port must be a number from 1 to 65535."));
            EXPECT_EQ(window().RDPPortEd->text(), QString::fromLatin1(c.port)) << "the box shows the port kept";
        }
    }
}

// The parameter is a host name from the lab, which also decides the generation and whether
// credentials are passed.
class DefaultFoldersTest : public RegistrationTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DefaultFoldersTest, ChangedFoldersAreReadBackAndARefusedChangeIsReported)
{
    startShell();
    messages.clear();
    const QString name = QString::fromLatin1(GetParam());
    THyperVServerItem *h = name == QLatin1String("HV1") ? connected(name, QStringLiteral("LAB\\admin"), QStringLiteral("pw")) : connected(name);
    window().vhdPath->setText(QStringLiteral("C:\\Disks"));
    window().VMpath->setText(QStringLiteral("C:\\Machines"));
    window().Button1->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    // The engine's item is compared as well as the box, since the box would show the typed text
    // even if nothing had been stored.
    EXPECT_EQ(h->DefaultVHDPath(), QStringLiteral("C:\\Disks"));
    EXPECT_EQ(h->DefaultVMPath(), QStringLiteral("C:\\Machines"));
    EXPECT_EQ(window().vhdPath->text(), QStringLiteral("C:\\Disks"));

    // The lab host refuses this folder. The box must then fall back to "C:\Disks", the value set
    // just before, and not to the "C:\Hyper-V\Disks" the host started with.
    window().vhdPath->setText(QStringLiteral("E:\\Disks"));
    window().Button1->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("did not take the new default folders")));
    EXPECT_EQ(window().vhdPath->text(), QStringLiteral("C:\\Disks")) << "the box shows what the host has";
    EXPECT_EQ(window().VMpath->text(), QStringLiteral("C:\\Machines"));
}

// HV1 stands for 2012R2 and HV08 for 2008R2, so both run the same steps.
INSTANTIATE_TEST_SUITE_P(BothGenerations, DefaultFoldersTest, ::testing::Values("HV1", "HV08"));

TEST_F(RegistrationTest, TheRemoteCommandRunsTheAnswerAndShowsTheHostsRefusal)
{
    startShell();
    messages.clear();
    connected(QStringLiteral("HV08"));
    lab::Host &hv08 = *labHosts().host(QStringLiteral("HV08"));
    // Counted before the first command, so the checks do not depend on processes the lab host
    // already lists.
    const int before = lab::commandLines(hv08).size();

    inputAnswer = QString();
    window().RemCMD->click();
    // The prompt appears even though the answer is empty; the list holds this one entry, so it was
    // asked once.
    EXPECT_EQ(inputs, QStringList{QStringLiteral("Enter command | CMD Command to execute on the server:")});
    EXPECT_EQ(lab::commandLines(hv08).size(), before) << "an empty answer starts nothing";

    inputAnswer = QStringLiteral("mkdir C:\\Temp\\x");
    window().RemCMD->click();
    // The old count is the index of the first new entry. The answer is wrapped as a whole in cmd
    // /C and quotes, and its backslashes pass unchanged.
    EXPECT_EQ(lab::commandLines(hv08).value(before), QStringLiteral("cmd /C \"mkdir C:\\Temp\\x\""));
    EXPECT_TRUE(messages.isEmpty());

    // Makes process creation fail on the lab host; the answer set above is used again, so only the
    // host's reply differs from the last click.
    lab::setProcessCreateFailure(hv08, 2);
    window().RemCMD->click();
    ASSERT_EQ(messages.size(), 1);
    // Only the beginning is compared, as the reason after the colon comes from the failure.
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("The command could not be started on host \"HV08\": ")))
        << messages.first().toStdString();
}

TEST_F(RegistrationTest, RemovingTheLastHostLeavesTheAddServerButton)
{
    startShell();
    THyperVServerItem *hv1 = connected(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    // The two are the lab's "." host, present from the start, and HV1.
    ASSERT_EQ(hostNames().size(), 2);
    EXPECT_FALSE(window().AddSvrButt->isVisibleTo(&window()));
    // "Remove Server" works on the selected host's row.
    auto selectRow = [this](THyperVServerItem *h) {
        window().MainTree->setCurrentIndex(window().TreeModel->indexOf(orsk::keyOf(h)));
    };
    selectRow(hv1);
    window().RemoveServer1->trigger();
    EXPECT_EQ(hostNames(), QStringList{QStringLiteral(".")});
    EXPECT_EQ(machinesOf(hv1), 0);
    // The removed host was the current one, so the window must not keep pointing at its item.
    EXPECT_EQ(window().CurrentServer(), nullptr);
    // After the first removal the item at index 0 is the "." host, the last one left.
    selectRow(engine().HyperVServerCollection()->GetItem(0));
    window().RemoveServer1->trigger();
    EXPECT_TRUE(hostNames().isEmpty());
    EXPECT_TRUE(window().AddSvrButt->isVisibleTo(&window()));
    EXPECT_EQ(window().MainTree->model()->rowCount(), 0);
}

TEST_F(RegistrationTest, TheClusterPageSavesItsFieldsAndDisconnectsEveryMember)
{
    startShell();
    messages.clear();
    // Added through the engine, without the dialog, so the test starts directly at the cluster
    // page.
    THyperVClusterItem *cluster = engine().HyperVClusterCollection()->Add();
    cluster->SetClusterNameOrIP(QStringLiteral("CLU1"));
    cluster->SetDescription(QStringLiteral("Cluster one"));
    THyperVServerItem *member = connected(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    // Ties the connected host to the cluster as a member; the disconnect at the end finds it
    // through this list.
    cluster->ServerList->Add(QStringLiteral("HV1"), member);
    // connected() left HV1 as the current server, so that is cleared before the cluster becomes
    // current.
    window().SetCServer(nullptr);
    window().SetCluster(cluster);
    EXPECT_EQ(window().ClDesc->text(), QStringLiteral("Cluster one"));

    window().clIP->setText(QStringLiteral("CLU 1"));
    window().SavCLU->click();
    // A blank is refused in a cluster name as in a host name, and the stored name stays "CLU1".
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("cluster")));
    EXPECT_EQ(cluster->ClusterNameOrIP(), QStringLiteral("CLU1"));

    window().clIP->setText(QStringLiteral("CLU1.lab.local"));
    window().clUser->setText(QStringLiteral("LAB\\clu"));
    window().SavCLU->click();
    EXPECT_EQ(cluster->ClusterNameOrIP(), QStringLiteral("CLU1.lab.local"));
    EXPECT_EQ(cluster->UserName(), QStringLiteral("LAB\\clu"));
    EXPECT_TRUE(treeRows().contains(QStringLiteral("Cluster one (CLU1.lab.local) | Unknown")) ||
                treeRows().contains(QStringLiteral("Cluster one (CLU1.lab.local) | Not Connected")))
        << treeRows().join(QLatin1Char('\n')).toStdString();

    // One click has to reach past the cluster's own status: the member loses its connection, its
    // active flag and its machine items too.
    window().Button16->click();
    EXPECT_EQ(cluster->Status(), ssNotConnected);
    EXPECT_EQ(member->Status(), ssNotConnected);
    EXPECT_FALSE(member->Active());
    EXPECT_EQ(machinesOf(member), 0);
}

TEST_F(RegistrationTest, TheEventLogBoxesBelongToTheCurrentHost)
{
    startShell();
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"));
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    // Set apart from the value typed for HV1, so an edit that reached the wrong host would show.
    hv08->EventLogList()->SetPageSize(35);
    window().SetCServer(hv1);
    window().NrRecords->setText(QStringLiteral("50"));
    Q_EMIT window().NrRecords->textEdited(window().NrRecords->text());
    window().Refreshintv->setText(QStringLiteral("90"));
    Q_EMIT window().Refreshintv->textEdited(window().Refreshintv->text());
    EXPECT_EQ(hv1->EventLogList()->PageSize(), 50);
    // The box takes seconds and the list keeps milliseconds: 90 becomes 90000.
    EXPECT_EQ(hv1->EventLogList()->UpdateIntervall(), 90000);
    EXPECT_EQ(hv08->EventLogList()->PageSize(), 35);

    window().SetCServer(hv08);
    // Changing the current host reloads the box, so the 50 typed for HV1 is not carried over to
    // HV08.
    EXPECT_EQ(window().NrRecords->text(), QStringLiteral("35"));
    window().NrRecords->setText(QStringLiteral(""));
    Q_EMIT window().NrRecords->textEdited(QString());
    EXPECT_EQ(hv08->EventLogList()->PageSize(), 35) << "an empty box keeps the host's value";
}

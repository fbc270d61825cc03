// The host pages against lab hosts of both generations: the switch tree and the new-switch dialog,
// the volume table updated in place, and the "Server Info" chart over the whole history.
#include "TreeFixture.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "orsk/HostNWSFormF.h"
#include "orsk/pages/HostDisksPage.h"
#include "orsk/pages/HostInfoChart.h"
#include "orsk/pages/HostNetworkPage.h"

#include <QLineSeries>
#include <QValueAxis>

namespace {

// HV08's only adapter already belongs to "Lab Network", so no external switch can be added there.
// HV12 has a second adapter that is free. The volume E: on HV08 becomes F: after 600 seconds while
// its serial number stays the same.
const char *kHostPagesLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV08", "generation": "2008R2",
    "switches": [ { "elementName": "Lab Network", "type": "external", "externalAdapter": "NIC One" },
                  { "elementName": "Isolated", "type": "private" },
                  { "elementName": "Host Only", "type": "internal" } ],
    "adapters": [ { "elementName": "NIC One", "guid": "{11111111-0000-0000-0000-000000000001}", "addresses": ["192.0.2.8"],
                    "masks": ["255.255.255.0"], "gateways": ["192.0.2.1"], "macAddress": "00:15:5D:08:00:01" } ],
    "disks": [ { "index": 0, "model": "DELL PERC H730 SCSI Disk Device", "sizeGB": 1000,
                 "volumes": [ { "letter": "C:", "serial": "7A3E1C05", "sizeGB": 932, "freeGB": 48, "partition": 1 } ] },
               { "index": 1, "model": "WD Elements USB Device", "interface": "USB", "serialNumber": "5758", "sizeGB": 2000,
                 "volumes": [ { "letter": "E:", "serial": "0E9C55A1", "label": "Backup", "sizeGB": 1863, "freeGB": 911 } ],
                 "changes": [ { "atSeconds": 600, "letter": "F:" } ] } ],
    "opticalDrives": [ { "drive": "D:", "mediaLabel": "TOOLS", "mediaSerial": "1234ABCD", "mediaSizeGB": 4 } ] },
  { "name": "HV12", "generation": "2012R2",
    "switches": [ { "elementName": "LAN", "type": "external", "externalAdapter": "Intel I350 #1" },
                  { "elementName": "Management", "type": "internal" } ],
    "adapters": [ { "elementName": "Intel I350 #1", "guid": "{22222222-0000-0000-0000-000000000001}", "addresses": ["192.0.2.12"] },
                  { "elementName": "Intel I350 #2", "guid": "{22222222-0000-0000-0000-000000000002}", "addresses": ["198.51.100.12"],
                    "masks": ["255.255.255.0"], "macAddress": "00:15:5D:12:00:02" } ] } ] })";

class HostPagesTest : public treetest::TreeTest {
protected:
    HostPagesTest() { labJson = kHostPagesLab; }

    orsk::HostNetworkPage &net() { return *window().NetworkPage; }
    orsk::HostDisksPage &disks() { return *window().DisksPage; }

    // Connects the host, brings the network page to the front and calls its show handler, which
    // fills the switch tree. Call it before switchTree() or switchRow().
    THyperVServerItem *showNetworks(const char *name)
    {
        THyperVServerItem *h = connectedHost(QString::fromLatin1(name));
        window().PageControl1->setCurrentWidget(window().svrNet);
        net().svrNetShow();
        return h;
    }
    // Turns the tree into text, so that one comparison covers groups, order and adapters. A switch
    // is indented by two blanks, and " -> adapter" follows only when its second column has text:
    // "External", then "  LAN -> Intel I350 #1".
    QString switchTree()
    {
        QStringList lines;
        for (int i = 0; i < net().HostNWSwitches->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = net().HostNWSwitches->topLevelItem(i);
            lines << group->text(0);
            for (int j = 0; j < group->childCount(); ++j)
                lines << QStringLiteral("  ") + group->child(j)->text(0)
                             + (group->child(j)->text(1).isEmpty() ? QString() : QStringLiteral(" -> ") + group->child(j)->text(1));
        }
        return lines.join(QLatin1Char('\n'));
    }
    // The search has to be recursive because the switches are children of the group rows. It
    // matches the whole name, so "Isolated" does not find "Isolated1". Null means there is no such
    // row.
    QTreeWidgetItem *switchRow(const QString &elementName)
    {
        const QList<QTreeWidgetItem *> found = net().HostNWSwitches->findItems(elementName, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
};

TEST_F(HostPagesTest, TheSwitchesStandInTheirGroupsOnBothGenerations)
{
    showNetworks("HV08");
    EXPECT_EQ(switchTree(), QStringLiteral("External\n  Lab Network -> NIC One\nInternal\n  Host Only\nPrivate\n  Isolated"));
    showNetworks("HV12");
    // HV12 has no private switch, but its group row stays, without children.
    EXPECT_EQ(switchTree(), QStringLiteral("External\n  LAN -> Intel I350 #1\nInternal\n  Management\nPrivate"));
}

TEST_F(HostPagesTest, WithoutAFreeAdapterTheDialogOffersInternalAndMakesTheSwitchAsked)
{
    showNetworks("HV08");
    // Both start at the opposite of what is expected, so the test also fails if the dialog is
    // never opened.
    bool internalChosen = false, externalEnabled = true;
    // Stands in for the user while Button4Click runs: it looks at the dialog as it was preset,
    // then fills it in. Returning true accepts the dialog. It refers to the locals above, so it
    // must not be called after the test ends.
    net().DialogAnswerer = [&](THostNWSForm &d) {
        internalChosen = d.Int->isChecked();
        externalEnabled = d.Ext->isEnabled();
        d.Priv->setChecked(true);
        // The host already has a private switch of this name. The new one is therefore expected as
        // "Isolated1", beside the old one.
        d.NWSwName->setText(QStringLiteral("Isolated"));
        return true;
    };
    net().Button4Click();
    EXPECT_TRUE(internalChosen);
    EXPECT_FALSE(externalEnabled);
    EXPECT_NE(switchRow(QStringLiteral("Isolated1")), nullptr) << switchTree().toStdString();
}

TEST_F(HostPagesTest, AFreeAdapterIsChosenWithItsDetailsAndAnExternalSwitchIsRemovedWithTheWarning)
{
    showNetworks("HV12");
    QString details;
    net().DialogAnswerer = [&](THostNWSForm &d) {
        details = d.Memo1->toPlainText();
        // With a free adapter the dialog starts on "external", the opposite of the case on HV08.
        EXPECT_TRUE(d.Ext->isChecked());
        EXPECT_FALSE(d.Adapters->isEditable());
        d.NWSwName->setText(QStringLiteral("Uplink"));
        return true;
    };
    net().Button4Click();
    // The lab gives this adapter no gateway, so its line stays in the text with an empty value.
    EXPECT_EQ(details, QStringLiteral("IP=198.51.100.12\nNetMask=255.255.255.0\nGateway=\nMAC=00:15:5D:12:00:02"));
    QTreeWidgetItem *row = switchRow(QStringLiteral("Uplink"));
    ASSERT_NE(row, nullptr) << switchTree().toStdString();
    // The external switch took the free adapter, although the answerer chose none itself.
    EXPECT_EQ(row->text(1), QStringLiteral("Intel I350 #2"));
    ASSERT_TRUE(messages.size() >= 1);
    EXPECT_TRUE(messages.last().startsWith(QLatin1String("Warning connection to the server will be lost")));

    // Cleared so that the next check counts only the messages of the removal.
    messages.clear();
    net().HostNWSwitches->setCurrentItem(row);
    net().RemControllerClick();
    // The warning and the question share one message: its start is the warning about the
    // connection, its end the question with the switch's name.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QLatin1String("Warning connection to the server will be lost")));
    EXPECT_TRUE(messages.first().endsWith(QLatin1String("Remove switch \"Uplink\"?")));
    // The row is searched for again; the old pointer is not used once the tree has changed.
    EXPECT_EQ(switchRow(QStringLiteral("Uplink")), nullptr);
}

TEST_F(HostPagesTest, RemoveOnAGroupRowDoesNothing)
{
    showNetworks("HV08");
    // Row 0 is the group "External", not a switch. Neither a question nor a removal may follow.
    net().HostNWSwitches->setCurrentItem(net().HostNWSwitches->topLevelItem(0));
    net().RemControllerClick();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_NE(switchRow(QStringLiteral("Lab Network")), nullptr);
}

TEST_F(HostPagesTest, TheVolumeRowsShowWholeGigabytesAndFollowTheDiskPollInPlace)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV08"));
    // The read and the display are two steps: GetServerDisks brings the engine's data up to date,
    // and UpdateServerDrives carries them into the table.
    engine().GetServerDisks(h, false);
    window().PageControl1->setCurrentWidget(window().SvrDisks);
    disks().UpdateServerDrives();
    QTreeWidget *table = disks().PhysDrives;
    // The two disk volumes C: and E:, and the optical drive D:.
    ASSERT_EQ(table->topLevelItemCount(), 3);
    auto rowOf = [&](const QString &drive) -> QTreeWidgetItem * {
        const QList<QTreeWidgetItem *> found = table->findItems(drive, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    };
    QTreeWidgetItem *system = rowOf(QStringLiteral("C:"));
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->text(2), QStringLiteral("932"));
    EXPECT_EQ(system->text(3), QStringLiteral("48"));
    EXPECT_EQ(system->text(7), QStringLiteral("DELL PERC H730 SCSI Disk Device"));
    QTreeWidgetItem *optical = rowOf(QStringLiteral("D:"));
    ASSERT_NE(optical, nullptr);
    // This role tells the kinds of drive apart: 6 on the optical drive, 8 on the volume of a disk.
    EXPECT_EQ(optical->data(0, Qt::UserRole + 2).toInt(), 6);
    EXPECT_EQ(system->data(0, Qt::UserRole + 2).toInt(), 8);
    QTreeWidgetItem *backup = rowOf(QStringLiteral("E:"));
    ASSERT_NE(backup, nullptr);

    // One second past the lab's change at 600 s, so the next read finds F: in place of E:.
    clock->advance(601 * 1000);
    engine().GetServerDisks(h, false);
    disks().UpdateServerDrives();
    EXPECT_EQ(table->topLevelItemCount(), 3);
    // Compares pointers: it has to be the very row item found before under E:. A table that was
    // emptied and filled again would lose the user's selection and fail here.
    EXPECT_EQ(rowOf(QStringLiteral("F:")), backup) << "the volume keeps its row under its new letter";
    EXPECT_EQ(backup->text(1), QStringLiteral("Backup"));
    EXPECT_EQ(backup->text(6), QStringLiteral("USB"));
}

TEST_F(HostPagesTest, TheChartShowsTheWholeHistoryWithTheNewestSampleAtTheRightEdge)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    orsk::HostInfoChart &chart = *window().InfoChart;
    // A short and a long history, to show that the newest sample stands at the same place however
    // many there are.
    for (int samples : {10, 240}) {
        {
            // The histories are changed under the inventory lock, and the block ends before the
            // chart reads them.
            InventoryLock lock;
            h->CPUHistory->Clear();
            h->MemHistory->Clear();
            // Newest first: the newest sample is 90 in both runs.
            for (int i = 0; i < samples; ++i) {
                // Only the newest sample differs from the rest. Reading 90 at the last point
                // therefore proves that the list, newest first, was turned round for the chart.
                h->CPUHistory->Add(QString::number(i == 0 ? 90 : 10));
                h->MemHistory->Add(QStringLiteral("50"));
            }
        }
        chart.RefreshSeries();
        EXPECT_EQ(chart.BottomAxis->min(), 0);
        // The axis keeps its full length even when there are few samples; a short history leaves
        // the left part empty.
        EXPECT_EQ(chart.BottomAxis->max(), orsk::HostInfoChart::kHistoryLength - 1);
        const QList<QPointF> cpu = chart.LineSeries1->points();
        ASSERT_FALSE(cpu.isEmpty());
        EXPECT_DOUBLE_EQ(cpu.last().x(), orsk::HostInfoChart::kHistoryLength - 1) << samples;
        EXPECT_DOUBLE_EQ(cpu.last().y(), 90) << samples;
        // The points are one unit apart. With 10 samples they run from kHistoryLength - 10 to
        // kHistoryLength - 1, which makes ten places.
        EXPECT_DOUBLE_EQ(cpu.first().x(), orsk::HostInfoChart::kHistoryLength - samples) << samples;
        EXPECT_DOUBLE_EQ(chart.Series2->points().last().x(), orsk::HostInfoChart::kHistoryLength - 1);
    }
}

} // namespace

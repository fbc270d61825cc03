// The current host and the tree's selection agree, "Remove Server" acts on the row its menu was
// opened on after asking, each registration change reaches the settings file at once, the page
// shown after a connection, and the cells of an offline host's machines.
#include "ManagementFixture.h"

#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/TreeColumns.h"

namespace {

// HV1 carries the one machine whose cells are read below; HV08 has none and serves for adding and
// removing.
const char *kHostsLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV1", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [ { "name": "5BD13AE5-2708-4FEF-A103-96F0AC586E21", "elementName": "WEB01", "state": "running" } ] },
  { "name": "HV08", "generation": "2008R2" } ] })";

} // namespace

class CurrentHostTest : public ManagementFixture {
protected:
    CurrentHostTest() { labJson = kHostsLab; }
    orsk::NodeKey selected() { return window().SelectedNode(); }
    QModelIndex rowOf(THyperVServerItem *h) { return window().TreeModel->indexOf(orsk::keyOf(h)); }
    // The handler is set up before the action that opens the dialog. The host is added under its
    // own name, without user or password.
    void addHost(const QString &name)
    {
        onAddDialog([name](TAdSrvForm &d) {
            fill(d, name, name, QString(), QString());
            d.Button1->click();
        });
        window().AddServer1->trigger();
    }
};

TEST_F(CurrentHostTest, AnAddedHostIsSelectedAndRemoveServerAsksAndTakesTheMenusRow)
{
    startShell();
    THyperVServerItem *local = window().LocalHost();
    ASSERT_TRUE(local);
    EXPECT_EQ(selected(), orsk::keyOf(local));

    addHost(QStringLiteral("HV08"));
    THyperVServerItem *hv08 = host(QStringLiteral("HV08"));
    ASSERT_TRUE(hv08);
    EXPECT_EQ(window().CurrentServer(), hv08);
    EXPECT_EQ(selected(), orsk::keyOf(hv08)) << "the row of the host that became current";
    // The list now holds the local host and HV08, but the count is 1: the local host is not
    // counted among the registered servers.
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("1")) << "written at once";

    // The local host is chosen again; the menu opens on HV08's row.
    window().MainTree->setCurrentIndex(rowOf(local));
    ASSERT_EQ(window().CurrentServer(), local);
    messages.clear();
    // The signal is emitted by hand at the middle of HV08's row. The selection stays on the local
    // host, so a removal that went by the current host would take the wrong one.
    Q_EMIT window().MainTree->customContextMenuRequested(window().MainTree->visualRect(rowOf(hv08)).center());
    window().RemoveServer1->trigger();
    window().PopupMenu1->hide();
    // The question names the host of the menu's row, and the host is removed after it.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Remove server \"HV08\"?")});
    EXPECT_EQ(hostNames(), QStringList{QStringLiteral(".")});
    EXPECT_EQ(window().CurrentServer(), local) << "the host chosen stays current";
    EXPECT_EQ(selected(), orsk::keyOf(local));
    EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("0"));
}

// Expanding a row that is not yet connected connects its host, makes it current and moves the
// window from the summary page to the server's page.
TEST_F(CurrentHostTest, AHostConnectedByItsExpansionShowsServerInfo)
{
    startShell();
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    window().RefreshClick();
    ASSERT_EQ(window().PageControl1->currentWidget(), window().svrSummary);
    window().MainTree->expand(rowOf(hv1));
    ASSERT_EQ(hv1->Status(), ssConnected);
    EXPECT_EQ(window().CurrentServer(), hv1);
    EXPECT_EQ(window().PageControl1->currentWidget(), window().SrvPerf);
    EXPECT_EQ(selected(), orsk::keyOf(hv1));
}

TEST_F(CurrentHostTest, TheMachinesOfAHostThatIsOfflineShowNoReadings)
{
    startShell();
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    window().SetCServer(hv1);
    window().Button11->click();
    ASSERT_EQ(hv1->Status(), ssConnected);
    window().RefreshClick();
    const QModelIndex hostRow = rowOf(hv1);
    ASSERT_EQ(window().TreeModel->rowCount(hostRow), 1);
    // Reads the first machine below the host, in the given column, afresh from the model at each
    // call.
    auto cell = [&](int column) { return window().TreeModel->index(0, column, hostRow).data().toString(); };
    // The cells must hold readings while the host is connected; otherwise their being empty later
    // would show nothing.
    EXPECT_FALSE(cell(orsk::UpTimeCOL).isEmpty());
    EXPECT_FALSE(cell(orsk::CPUCol).isEmpty());

    // The status is set directly, without cutting the connection, and the refresh brings it into
    // the tree.
    hv1->SetStatus(ssOffline);
    window().RefreshClick();
    for (int column : {orsk::CPUCol, orsk::MemoryCol, orsk::MemoryUsageCOL, orsk::UpTimeCOL})
        EXPECT_EQ(cell(column), QString()) << orsk::treeColumnInfo(column).name;
    // Only the readings go; the machine's row and name stay.
    EXPECT_EQ(cell(orsk::TreeCOL), QStringLiteral("WEB01"));
}

// The inventory tree's pop-up menu, its shortcuts, "Goto VM" and the connection on expansion,
// against the lab of the tree tests.
#include "TreeFixture.h"

#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

using namespace treetest;

namespace {

// The items of a menu and its sub-menus, in order: name | caption | picture | shortcut.
QStringList itemsOf(const QMenu *menu, const QString &indent = {})
{
    QStringList items;
    for (QAction *a : menu->actions()) {
        // A separator is written as "-" and an action without an imageIndex property as -1, so a
        // separator's entry always ends in " | - | -1 | " when it has neither a picture nor a
        // shortcut.
        items << indent + QStringList{a->property("menuItem").toString(), a->isSeparator() ? QStringLiteral("-") : a->text(),
                                      QString::number(a->property("imageIndex").isValid() ? a->property("imageIndex").toInt() : -1),
                                      a->shortcut().toString()}
                              .join(QStringLiteral(" | "));
        // The entries below CDDVD1 are left out of the fixed list, since they are drives read
        // later; the test looks at that sub-menu on its own.
        if (a->menu() && a->property("menuItem") != QStringLiteral("CDDVD1"))
            items << itemsOf(a->menu(), indent + QStringLiteral("  "));
    }
    return items;
}

// Gives the names of the visible actions as one flat list. A hidden sub-menu is skipped before the
// recursion, so its entries do not count as shown even if they are visible themselves.
QStringList shownItems(const QMenu *menu)
{
    QStringList shown;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        shown << a->property("menuItem").toString();
        if (a->menu() && a->property("menuItem") != QStringLiteral("CDDVD1"))
            shown << shownItems(a->menu());
    }
    return shown;
}

} // namespace

class TreeMenuTest : public TreeTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the host and the cluster are connected within the
        // set-up it makes.
        TreeTest::SetUp();
        hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
        cluster = connectedCluster();
    }
    // Selects first and then calls the pop-up handler directly, so the items are read as that
    // handler leaves them for the new selection and no menu has to open on screen. The sorted
    // result makes the comparison independent of menu order, which the first test covers.
    QStringList menuFor(const std::function<void()> &selectRow)
    {
        selectRow();
        window().PopupMenu1Popup();
        QStringList shown = shownItems(window().PopupMenu1);
        shown.sort();
        return shown;
    }
    // Plain pointers into the inventory; this fixture never deletes them.
    THyperVServerItem *hv12 = nullptr;
    THyperVClusterItem *cluster = nullptr;
};

TEST_F(TreeMenuTest, TheMenuHoldsItsItemsInOrderWithTheirCaptionsPicturesAndShortcuts)
{
    // The whole list is compared at once, so a missing, extra or moved item fails the test. Two
    // leading spaces mark an entry of a sub-menu.
    EXPECT_EQ(itemsOf(window().PopupMenu1), (QStringList{
        "Connect | Connect | 22 | Ctrl+R", "N1 | - | -1 | ", "Settings1 | Settings... | 23 | Ctrl+S",
        "CDDVD1 | CD/DVD drives | 36 | ", "N2 | - | -1 | ", "Start1 | Start VM | 1 | ", "ShutdownOS1 | Shutdown OS | 5 | ",
        "PowerOFFVM1 | Power OFF VM | 5 | ", "PauseVM1 | Pause VM | 0 | ", "SuspendVM1 | Suspend VM | 3 | ",
        "RebootVM1 | Reboot VM | 8 | ", "ResetVM1 | Reset VM | 2 | ", "Snapshot1 | Snapshot | 35 | ", "N4 | - | -1 | ",
        "BringOnline1 | Bring Online | 42 | ", "BringOffline1 | Bring Offline | 43 | ", "Move1 | Move | -1 | ",
        "  LiveMigration1 | Live Migrate | -1 | ", "  QuickMigration1 | Quick Migrate | -1 | ", "GotoVM1 | Goto VM | -1 | ",
        "N3 | - | -1 | ", "VirtualMachines1 | Virtual Machines | -1 | ", "  NewVM1 | New VM | 19 | ",
        "  RemoveVM1 | Remove VM | 18 | ", "HyperVHosts1 | Hyper-V Hosts | -1 | ", "  AddServer1 | Add Server (Hyper-V Host) | 19 | ",
        "  AddHyperVCluster1 | Add Hyper-V Cluster | -1 | ", "  RemoveServer1 | Remove Server | 18 | ", "N5 | - | -1 | ",
        "Find1 | Search | 26 | Ctrl+F", "Refre1 | Refresh | 32 | F5"}));
    window().PopupMenu1Popup();
    // An ASSERT, because first() on an empty list must not be reached.
    ASSERT_EQ(window().CDDVD1->actions().size(), 1);
    EXPECT_EQ(window().CDDVD1->actions().first()->text(), QStringLiteral("-")) << "a sub-menu until its drives are read";
}

TEST_F(TreeMenuTest, TheItemsThatShowFollowTheSelectedRow)
{
    TClusteredResourceItem *resource = machineResource(cluster);
    ASSERT_TRUE(resource);
    const QStringList always{"VirtualMachines1", "HyperVHosts1", "AddServer1", "AddHyperVCluster1", "Find1", "Refre1"};
    // Adds the six items expected on every row and sorts like menuFor. The contains check keeps a
    // name from appearing twice; for "nothing", the empty list becomes exactly those six.
    auto withAlways = [&](QStringList items) {
        for (const QString &a : always)
            if (!items.contains(a))
                items << a;
        items.sort();
        return items;
    };
    // liveMigrate has its own column because it does not follow the shown list: with nothing
    // selected LiveMigration1 is not listed but the action is enabled, while for the offline
    // resource it is listed and the action is disabled.
    struct Case {
        const char *row;
        std::function<void()> select;
        QStringList shown;
        bool liveMigrate;
    } cases[] = {
        {"nothing", [&] { tree().selectionModel()->clear(); }, {}, true},
        {"running machine", [&] { select(machine(hv12, kWeb)); },
         {"Connect", "Settings1", "CDDVD1", "ShutdownOS1", "PowerOFFVM1", "PauseVM1", "SuspendVM1", "ResetVM1", "Snapshot1",
          "NewVM1"}, true},
        {"stopped machine", [&] { select(machine(hv12, kSql)); },
         {"Connect", "Settings1", "CDDVD1", "Start1", "Snapshot1", "NewVM1", "RemoveVM1"}, false},
        {"saved machine", [&] { select(machine(hv12, kSaved)); },
         {"Connect", "Settings1", "CDDVD1", "Start1", "PowerOFFVM1", "Snapshot1", "NewVM1", "RemoveVM1"}, false},
        {"clustered machine", [&] { select(machine(member(cluster, "HV-NODE1"), kClustered)); },
         {"Connect", "Settings1", "CDDVD1", "ShutdownOS1", "PowerOFFVM1", "PauseVM1", "SuspendVM1", "ResetVM1", "Snapshot1",
          "NewVM1", "Move1", "LiveMigration1", "QuickMigration1"}, true},
        {"local host", [&] { select(engine().HyperVServerCollection()->ItemByName(nullptr, QStringLiteral("."))); },
         {"RemoveServer1", "NewVM1"}, true},
        {"remote host", [&] { select(hv12); }, {"Connect", "RemoveServer1", "NewVM1"}, true},
        {"cluster", [&] { select(cluster); }, {"NewVM1"}, true},
        {"online resource", [&] { select(resource); },
         {"Move1", "BringOffline1", "GotoVM1", "NewVM1", "LiveMigration1", "QuickMigration1"}, true},
        {"offline resource",
         [&] {
             {
                 // The lock covers only the write to State. Its block ends before the selection
                 // changes, so what reacts to the selection does not run under this lock.
                 InventoryLock lock;
                 resource->State = 3;
             }
             // The case before left this same resource selected. Clearing first makes the next
             // select a real change, so the new State is looked at.
             tree().selectionModel()->clear();
             select(resource);
         },
         {"Move1", "BringOnline1", "GotoVM1", "NewVM1", "LiveMigration1", "QuickMigration1"}, false},
    };
    // The order of the cases matters: the offline case changes the resource and does not put it
    // back, so it has to come after the online one.
    for (const Case &c : cases) {
        EXPECT_EQ(menuFor(c.select), withAlways(c.shown)) << c.row;
        EXPECT_EQ(window().LiveMigrate->isEnabled(), c.liveMigrate) << c.row;
        // Hidden items are disabled too; of those shown, only the built commands work.
        EXPECT_FALSE(window().RebootVM->isVisible()) << c.row;
        // The case's own list is enough here, since none of the names checked below is among the
        // always-shown ones.
        EXPECT_EQ(window().RemoveServer1->isEnabled(), c.shown.contains(QStringLiteral("RemoveServer1"))) << c.row;
        EXPECT_EQ(window().StartVM->isEnabled(), c.shown.contains(QStringLiteral("Start1"))) << c.row;
        EXPECT_EQ(window().PauseVM->isEnabled(), c.shown.contains(QStringLiteral("PauseVM1"))) << c.row;
        EXPECT_EQ(window().BringOffline->isEnabled(), c.shown.contains(QStringLiteral("BringOffline1"))) << c.row;
        EXPECT_EQ(window().Settings->isEnabled(), c.shown.contains(QStringLiteral("Settings1"))) << c.row;
        EXPECT_TRUE(window().refreshAct->isEnabled()) << c.row;
    }
}

TEST_F(TreeMenuTest, AShortcutWorksOnlyWhereItsItemShows)
{
    // Made available up front, so that the count of zero for the local host comes from the
    // selected row and not from the action being unavailable everywhere.
    window().SetActionAvailable(window().Connecta, true);
    QSignalSpy connects(window().Connecta, &QAction::triggered);
    // Qt matches a shortcut only in the active window, and a test run cannot count on the platform
    // to activate one.
    QApplication::setActiveWindow(shell);
    struct Case {
        const char *row;
        THyperVServerItem *host;
        int triggered;
    } cases[] = {
        {"local host", engine().HyperVServerCollection()->ItemByName(nullptr, QStringLiteral(".")), 0},
        {"remote host", hv12, 1},
    };
    for (const Case &c : cases) {
        connects.clear();
        select(c.host);
        tree().setFocus();
        // The pop-up handler is not called in this test, so the shortcut has to follow the row
        // from the selection alone, without the menu having been opened first.
        QTest::keyClick(&tree(), Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(connects.count(), c.triggered) << c.row;
    }
}

TEST_F(TreeMenuTest, GotoVmOpensTheWayToTheResourcesMachineAndSelectsIt)
{
    TClusteredResourceItem *resource = machineResource(cluster);
    THyperVServerItem *node1 = member(cluster, "HV-NODE1");
    TVirtualMachineItem *clustered = machine(node1, kClustered);
    // Everything is closed first, so that the two open rows checked below can only come from the
    // action.
    tree().collapseAll();
    select(resource);
    ASSERT_TRUE(window().GotoVM1->isVisible());
    window().GotoVM1->trigger();
    EXPECT_TRUE(tree().isExpanded(rowOf(cluster)));
    EXPECT_TRUE(tree().isExpanded(rowOf(node1)));
    EXPECT_EQ(tree().currentIndex(), rowOf(clustered));
    // The view's current index and the window's own idea of the selection are kept apart, so both
    // are checked.
    EXPECT_EQ(window().SelectedNode(), orsk::keyOf(clustered));
    EXPECT_EQ(window().CurrentMachine(), clustered);
    EXPECT_EQ(window().CurrentServer(), node1);
}

TEST_F(TreeMenuTest, ExpandingAHostThatIsNotConnectedConnectsItWhileTheWindowServesEvents)
{
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    hv08->SetStatus(ssNotConnected);
    window().RefreshClick();
    lab::Host &lab08 = *labHosts().host(QStringLiteral("HV08"));
    // Each slow call now waits 200 ms on the test's clock, which moves only when something
    // advances it.
    lab08.setSlowMs(200);
    // Moves the clock for a call that has waited on it for a while with nobody else moving it: a
    // connection on the window's own thread would otherwise wait for ever.
    std::atomic<bool> stop{false};
    // Polls every 10 ms and advances the clock after 31 polls in a row with a waiter, about 0.3 s
    // of real time. One poll without a waiter starts the count again. The step of 200 equals the
    // delay set above, so one advance covers one slow call.
    std::thread driver([&] {
        int blockedFor = 0;
        while (!stop) {
            blockedFor = clock->blockedWaiters() > 0 ? blockedFor + 1 : 0;
            if (blockedFor > 30) {
                clock->advance(200);
                blockedFor = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Runs whenever the window serves events: the connection is under way only during the wait.
    bool servedWhileConnecting = false;
    // An interval of 0 fires on every pass of the event loop. The timer lives on the test's
    // thread, so the flag needs no atomic, and "|=" keeps it set once the connecting state has
    // been seen.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { servedWhileConnecting |= hv08->Status() == ssConnecting; });
    probe.start(0);
    // The checks below run straight after this call, so it must not return before the connection
    // has finished.
    tree().expand(rowOf(hv08));
    probe.stop();
    // Set before the join, which would otherwise never return. The driver uses locals by
    // reference, and destroying a thread that was not joined ends the program, so nothing between
    // its start and the join may leave the test early, an ASSERT included.
    stop = true;
    driver.join();
    lab08.setSlowMs(0);
    EXPECT_EQ(hv08->Status(), ssConnected);
    EXPECT_TRUE(servedWhileConnecting);
    EXPECT_EQ(window().CurrentServer(), hv08);
    EXPECT_EQ(cell(hv08, orsk::StateCOL), QStringLiteral("Connected"));
    EXPECT_EQ(images(hv08), std::make_pair(13, 12));
    EXPECT_EQ(childTexts(rowOf(hv08)), QStringList{QStringLiteral("OLD01")});

    // A connected host is not connected again; its row says so once more after the refresh.
    tree().collapse(rowOf(hv12));
    // Expanding a row that is already open emits nothing, hence the collapse before it.
    tree().expand(rowOf(hv12));
    EXPECT_EQ(cell(hv12, orsk::StateCOL), QStringLiteral("Connected"));
    EXPECT_EQ(images(hv12).second, 12);
}

TEST_F(TreeTest, ExpandingAClusterThatIsNotConnectedConnectsItAndShowsItsMembers)
{
    // Built by hand on the plain TreeTest fixture, because TreeMenuTest would bring a cluster that
    // is already connected.
    THyperVClusterItem *cluster = engine().HyperVClusterCollection()->Add();
    cluster->SetClusterNameOrIP(QStringLiteral("HVCLUSTER"));
    cluster->SetDescription(QStringLiteral("Cluster one"));
    cluster->SetStatus(ssNotConnected);
    window().RefreshClick();
    ASSERT_EQ(images(cluster), std::make_pair(41, 16));
    tree().expand(rowOf(cluster));
    EXPECT_EQ(cluster->Status(), ssConnected);
    EXPECT_EQ(window().CurrentCluster(), cluster);
    // The cluster counts as connected before its members are in the tree: the workers have to
    // finish and a refresh has to follow before the two member rows are counted.
    finishWorkers();
    window().RefreshClick();
    EXPECT_EQ(childTexts(rowOf(cluster)).filter(QStringLiteral("(HV-NODE")).size(), 2) << dump().toStdString();
    EXPECT_EQ(images(cluster).second, 12);
}

TEST_F(TreeTest, TheHeadersMenuShowsAndHidesColumns)
{
    QHeaderView *header = tree().header();
    EXPECT_TRUE(header->isSectionHidden(orsk::NameCOL));
    EXPECT_TRUE(header->isSectionHidden(orsk::DynMemCOL));
    // The signal is emitted by hand in place of a right click. The handler has to leave the menu
    // open and return, since the test goes on to find it as a child of the header.
    Q_EMIT header->customContextMenuRequested(QPoint(10, 5));
    QMenu *menu = header->findChild<QMenu *>();
    ASSERT_TRUE(menu);
    QStringList entries;
    QAction *dynamic = nullptr, *state = nullptr;
    for (QAction *a : menu->actions()) {
        // "+" stands for a checked entry, a column that shows. The two "-" entries are the columns
        // found hidden above.
        entries << a->text() + (a->isChecked() ? QStringLiteral(" +") : QStringLiteral(" -"));
        if (a->text() == QLatin1String("Dyn. Memory"))
            dynamic = a;
        if (a->text() == QLatin1String("State"))
            state = a;
    }
    EXPECT_EQ(entries, (QStringList{"Name -", "State +", "CPU +", "Memory +", "Memory Load +", "Up Time +", "Operatingsystem +",
                                    "Status +", "Information +", "Dyn. Memory -"}));
    ASSERT_TRUE(dynamic && state);
    dynamic->trigger();
    state->trigger();
    EXPECT_FALSE(header->isSectionHidden(orsk::DynMemCOL));
    EXPECT_TRUE(header->isSectionHidden(orsk::StateCOL));
    // Closed here so that no open pop-up outlives the test and takes input from others.
    menu->close();
}

TEST_F(TreeTest, AHostRemovedWhileItsRowOpensIsNotConnected)
{
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    hv08->SetStatus(ssNotConnected);
    window().RefreshClick();
    // A persistent index follows its row through moves and turns invalid when the row is removed,
    // which the last check relies on; a plain index would keep its old numbers.
    const QPersistentModelIndex row = rowOf(hv08);
    // A handler that runs while the row shows it connects removes the host, as the window's
    // removal does.
    QMetaObject::invokeMethod(
        &window(),
        [&] {
            // The window lets go of its current server before the host is deleted, so it does not
            // keep a pointer to it. Nothing may use hv08 after this handler has run.
            window().SetCServer(nullptr);
            THyperVServerCollection *hosts = engine().HyperVServerCollection();
            hosts->Delete(hosts->IndexOf(hv08));
        },
        Qt::QueuedConnection);
    // The queued call is already waiting, but runs only when events are served, which happens
    // inside this call while the host is being connected.
    tree().expand(row);
    EXPECT_EQ(engine().HyperVServerCollection()->Count(), 1) << "the local host only";
    EXPECT_EQ(window().CurrentServer(), nullptr);
    EXPECT_FALSE(row.isValid()) << dump().toStdString();
}

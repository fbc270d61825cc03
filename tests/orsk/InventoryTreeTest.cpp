// The inventory tree against lab hosts of both generations and a cluster: the rows of every kind,
// their texts, pictures and cells, and how polls, outages and the cluster poll change them.
#include "TreeFixture.h"

#include <QSignalSpy>

#include <atomic>
#include <thread>

using namespace treetest;
using orsk::InventoryTreeModel;

namespace {
// As many empty texts as there are cells compared from CPUCol on for a stopped machine.
const QStringList kEmptyMachineValues(5, QString());
}

TEST_F(TreeTest, RowsOfEveryKindShowTheirTextsPicturesAndCells)
{
    // HV12 is connected with a user and a password, HV08 without, so both ways of registering a
    // host appear in the same tree.
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    THyperVClusterItem *cluster = connectedCluster();
    // The tree is written out once, here. Any later failure in this test prints the rows as they
    // stood at this point.
    SCOPED_TRACE(dump().toStdString());

    // The cluster's members are missing here because they stand under the cluster, not beside it.
    EXPECT_EQ(childTexts(), (QStringList{QStringLiteral("Cluster one (HVCLUSTER)"), QStringLiteral("HV08 (HV08)"),
                                         QStringLiteral("HV12 (HV12)"), QStringLiteral("VM [LocalHost] (.)")}))
        << "top level sorted by text";
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("FILE01"), QStringLiteral("SQL01"), QStringLiteral("WEB01")}));

    // A connected host of each generation.
    for (THyperVServerItem *h : {hv12, hv08}) {
        const QStringList c = cells(h);
        EXPECT_EQ(c[orsk::StateCOL], QStringLiteral("Connected"));
        EXPECT_TRUE(c[orsk::CPUCol].endsWith(QLatin1Char('%')));
        // The memory is shown as a whole number, rounded from the engine's value.
        EXPECT_EQ(c[orsk::MemoryCol], QString::number(qRound64(h->ServerMemory())));
        EXPECT_EQ(c[orsk::UpTimeCOL], h->UpTimeAsString());
        EXPECT_EQ(c[orsk::OperatingsystemCOL], h->OperatingSystem());
        EXPECT_EQ(c[orsk::InfoCOL], QString());
        // The first picture tells the kind of row, the second its connection: 13 for a host, 12
        // for connected.
        EXPECT_EQ(images(h), std::make_pair(13, 12));
        // An invalid parent index is how a Qt model marks a row of the top level.
        EXPECT_FALSE(rowOf(h).parent().isValid());
    }
    EXPECT_TRUE(cells(hv08)[orsk::OperatingsystemCOL].contains(QStringLiteral("2008 R2")));

    // Machines: running, off, saved, and the older generation's own state code.
    TVirtualMachineItem *web = machine(hv12, kWeb);
    const QStringList w = cells(web);
    // The first three cells are the tree text, the name and the state. For a machine the first two
    // are the same.
    EXPECT_EQ(w.mid(0, 3), (QStringList{QStringLiteral("WEB01"), QStringLiteral("WEB01"), QStringLiteral("Running")}));
    EXPECT_TRUE(w[orsk::CPUCol].endsWith(QLatin1Char('%')));
    EXPECT_EQ(w[orsk::UpTimeCOL], web->UpTimeAsString());
    // 1 is the picture for running. 39 is the transparent one, which a machine outside a cluster
    // gets in second place.
    EXPECT_EQ(images(web), std::make_pair(1, 39));
    TVirtualMachineItem *sql = machine(hv12, kSql);
    EXPECT_EQ(cells(sql)[orsk::StateCOL], sql->EnabledStateAsString());
    EXPECT_EQ(cells(sql).mid(orsk::CPUCol, 5), kEmptyMachineValues) << "a stopped machine shows no values";
    // A machine that is off has no first picture at all, hence -1.
    EXPECT_EQ(images(sql), std::make_pair(-1, 39));
    EXPECT_EQ(images(machine(hv12, kSaved)).first, 3);
    TVirtualMachineItem *old = machine(hv08, kOld);
    // Makes sure the lab really delivers a state code from the older range; otherwise the picture
    // check below would prove nothing.
    ASSERT_GE(old->EnabledState(), 32768);
    EXPECT_EQ(images(old).first, 6) << "whatever its state text";

    // The cluster, its members under it, their clustered machine, and the machine's resource.
    EXPECT_EQ(cells(cluster).mid(0, 3), (QStringList{QStringLiteral("Cluster one (HVCLUSTER)"), QString(), QStringLiteral("Connected")}));
    EXPECT_EQ(cell(cluster, orsk::OperatingsystemCOL), QStringLiteral("Cluster"));
    EXPECT_EQ(images(cluster), std::make_pair(41, 12));
    THyperVServerItem *node1 = member(cluster, "HV-NODE1");
    THyperVServerItem *node2 = member(cluster, "HV-NODE2");
    ASSERT_TRUE(node1 && node2);
    EXPECT_EQ(rowOf(node1).parent(), rowOf(cluster));
    // HV-NODE2 has no machines, so there are no child rows, but the model still reports children
    // and the expand sign stays.
    EXPECT_EQ(model().rowCount(rowOf(node2)), 0);
    EXPECT_TRUE(model().hasChildren(rowOf(node2))) << "a host always offers to expand";
    TVirtualMachineItem *clustered = machine(node1, kClustered);
    // The second picture tells clustered machines from others: 40 here, 39 for the machine that
    // lives on this node alone.
    EXPECT_EQ(images(clustered), std::make_pair(1, 40));
    EXPECT_EQ(images(machine(node1, kNodeOnly)).second, 39) << "not clustered";
    TClusteredResourceItem *resource = machineResource(cluster);
    ASSERT_TRUE(resource);
    EXPECT_EQ(rowOf(resource).parent(), rowOf(cluster));
    const QStringList r = cells(resource);
    // The text joins the owner group with the node the resource runs on.
    EXPECT_EQ(r[orsk::TreeCOL], resource->OwnerGroup + QStringLiteral(" [HV-NODE1]"));
    // Two states in one cell: that of the resource in the cluster, then that of its machine.
    EXPECT_EQ(r[orsk::StateCOL], QStringLiteral("Online | Running"));
    EXPECT_EQ(r.mid(orsk::NameCOL, 1), QStringList{QStringLiteral("CLU-WEB")});
    // From the CPU column on, the resource's row repeats the cells of its machine, so the two must
    // not drift apart.
    EXPECT_EQ(r.mid(orsk::CPUCol), cells(clustered).mid(orsk::CPUCol)) << "the machine's values";
    EXPECT_EQ(images(resource), std::make_pair(42, 40));
}

TEST_F(TreeTest, AMachinesStatusAndInformationCellsFollowItsStateJobAndHeartbeat)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    TVirtualMachineItem *web = machine(hv12, kWeb);
    // Each case sets the state, the job, the heartbeat and the status text, then gives the two
    // cells expected. The heartbeat shows in state 2 and not in 3 or 9, while a job shows in state
    // 3 as well. State 3 hides "Operating normally", but state 9 shows its "Paused". So 3 with the
    // job "Exporting" and the heartbeat "OK" gives only "[JOB: Exporting]".
    struct Case {
        qint32 state;
        const char *job, *heartbeat, *status;
        const char *statusCell, *infoCell;
    } cases[] = {
        {2, "", "", "", "", ""},
        {2, "Backing up", "OK", "Operating normally", "Operating normally", "[JOB: Backing up][OK]"},
        {2, "", "OK", "", "", "[OK]"},
        {3, "", "OK", "Operating normally", "", ""},
        {3, "Exporting", "OK", "", "", "[JOB: Exporting]"},
        {9, "", "OK", "Paused", "Paused", ""},
    };
    for (const Case &c : cases) {
        {
            // The fields are written straight into the engine's object under the inventory lock,
            // which is given back before the refresh reads them.
            InventoryLock lock;
            web->FEnabledState = c.state;
            web->FLatestJob = QString::fromLatin1(c.job);
            web->FHBStatusDescriptions = QString::fromLatin1(c.heartbeat);
            web->FStatusDescriptions = QString::fromLatin1(c.status);
        }
        window().RefreshClick();
        EXPECT_EQ(cell(web, orsk::statusCOL), QString::fromLatin1(c.statusCell)) << c.state << c.job;
        EXPECT_EQ(cell(web, orsk::InfoCOL), QString::fromLatin1(c.infoCell)) << c.state << c.job;
    }
}

TEST_F(TreeTest, TheMemoryCellShowsTheValueHeldAndAsksNoHostForIt)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    TVirtualMachineItem *web = machine(hv12, kWeb);
    {
        // Puts the machine back to "memory not read yet": no amount and the flag off. A refresh
        // that asked the host to fill the gap would do so now.
        InventoryLock lock;
        web->FMemoryVirtualQuantity = 0;
        web->GotMemInfo = false;
    }
    // Every call of the host is held; one made by the refresh is noted and let go.
    lab::Host &lab12 = *labHosts().host(QStringLiteral("HV12"));
    // From here a call to this host does not return until it is released.
    lab12.hang();
    // Both are shared between the test and the watchdog thread, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    // Without this thread, a refresh that did call the host would block the test for good. It lets
    // the waiting call through and counts it, so the fault shows as a number and not as a hang.
    std::thread watchdog([&] {
        while (!stop) {
            if (lab12.blockedCalls() > 0) {
                ++calls;
                lab12.release();
                // Holds the host again at once, so a second call is caught and counted too.
                lab12.hang();
            }
            std::this_thread::yield();
        }
    });
    window().RefreshClick();
    // The text is kept and checked only after the thread has ended. A fatal assertion before the
    // join would destroy a running std::thread, which terminates the program.
    const QString unread = cell(web, orsk::MemoryCol);
    {
        InventoryLock lock;
        web->FMemoryVirtualQuantity = 2048;
    }
    window().RefreshClick();
    // The order matters: the watchdog has to end before the last release, or it could hold the
    // host again afterwards.
    stop = true;
    watchdog.join();
    lab12.release();
    // Covers both refreshes, the one without a value and the one with it.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(unread, QString()) << "not read yet";
    EXPECT_EQ(cell(web, orsk::MemoryCol), QStringLiteral("2048"));
}

TEST_F(TreeTest, PollsAddChangeAndRemoveMachinesAndTheRestOfTheTreeStaysAsItWas)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    lab::Host &lab12 = *labHosts().host(QStringLiteral("HV12"));
    tree().expand(rowOf(hv12));
    // The row to be watched is chosen last in the sort order, so the machines that go and come
    // above it shift its position.
    select(machine(hv12, kWeb));
    ASSERT_EQ(window().CurrentMachine(), machine(hv12, kWeb));

    // Nothing changed: no row is reported.
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // Together with the spies beside it, this covers a changed, a new and a lost row. The sum of
    // all three must be zero after a refresh without news.
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
    window().RefreshClick();
    EXPECT_EQ(changed.count() + inserted.count() + removed.count(), 0);

    // SQL01 goes, then comes back; FILE01 starts.
    std::unique_ptr<lab::MachineRuntime> sql = lab12.releaseMachine(kSql);
    // The test owns the machine while the host lacks it, and hands it back unchanged through
    // adoptMachine.
    ASSERT_TRUE(sql);
    pollMachines(hv12);
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("FILE01"), QStringLiteral("WEB01")}));
    // One machine went, so one removal is reported. Rebuilding the host's rows would report more.
    EXPECT_EQ(removed.count(), 1);
    lab12.adoptMachine(std::move(sql));
    lab12.withState([](lab::HostState &s) { return s.switchMachine(kSaved, lab::MachineState::Running); });
    // Drops the signals so far, so that the search below sees only those of the second poll.
    changed.clear();
    pollMachines(hv12);
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("FILE01"), QStringLiteral("SQL01"), QStringLiteral("WEB01")}));
    TVirtualMachineItem *file = machine(hv12, kSaved);
    EXPECT_EQ(cell(file, orsk::StateCOL), QStringLiteral("Running"));
    EXPECT_EQ(images(file).first, 1);
    bool fileReported = false;
    // The row and the parent are compared apart from the column, because the reported range may
    // begin at any cell of FILE01's row.
    for (const QList<QVariant> &signal : changed)
        fileReported |= signal.at(0).toModelIndex().row() == rowOf(file).row() && signal.at(0).toModelIndex().parent() == rowOf(hv12);
    EXPECT_TRUE(fileReported);

    // Selection and expansion stayed.
    EXPECT_TRUE(tree().isExpanded(rowOf(hv12)));
    // WEB01 went from row 2 to row 1 and back to 2 while SQL01 was away. The selection has to
    // follow the machine, so it is compared with the index looked up now.
    EXPECT_EQ(tree().currentIndex(), rowOf(machine(hv12, kWeb)));
    // The window remembers the selected row by its key and not by its position.
    EXPECT_EQ(window().SelectedNode(), orsk::keyOf(machine(hv12, kWeb)));
}

TEST_F(TreeTest, AHostThatGoesOfflineLosesItsLiveValuesKeepsItsMemoryAndComesBack)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    // Taken while the host is connected, since it must still be shown once the host is lost.
    const QString memory = cell(hv12, orsk::MemoryCol);
    lab::Host &lab12 = *labHosts().host(QStringLiteral("HV12"));
    struct Case {
        const char *fault;
        bool down;
        const char *password;
    } cases[] = {{"no ping answer", true, "pw"}, {"credentials refused", false, "other"}};
    // The first fault makes the host unreachable; the second leaves it up but gives it another
    // password than the one registered. Both end as "Offline".
    for (const Case &c : cases) {
        lab12.setDown(c.down);
        lab12.setCredentials(QStringLiteral("LAB\\admin"), QString::fromLatin1(c.password));
        clock->advance(1000);
        // Tries the connection again at once, so that the fault is noticed without waiting for a
        // poll.
        hv12->ConnectInt();
        window().RefreshClick();
        const QStringList down = cells(hv12);
        EXPECT_EQ(down[orsk::StateCOL], QStringLiteral("Offline")) << c.fault;
        EXPECT_EQ(down[orsk::CPUCol], QString()) << c.fault;
        EXPECT_EQ(down[orsk::UpTimeCOL], QString()) << c.fault;
        EXPECT_EQ(down[orsk::MemoryCol], memory) << c.fault << ": kept";
        // The information cell shows the error with its prefix if there is one, and nothing
        // otherwise.
        EXPECT_EQ(down[orsk::InfoCOL], hv12->ConnectError.isEmpty() ? QString() : QStringLiteral("Error: ") + hv12->ConnectError)
            << c.fault;
        // Tells the two faults apart: a host that doesn't answer the ping leaves no error text,
        // refused credentials do.
        EXPECT_EQ(hv12->ConnectError.isEmpty(), c.down) << c.fault;
        // The host keeps its own picture, while the second one changes to the transparent 39.
        EXPECT_EQ(images(hv12), std::make_pair(13, 39)) << c.fault;
    }

    lab12.setDown(false);
    lab12.setCredentials(QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    clock->advance(1000);
    hv12->ConnectInt();
    window().RefreshClick();
    EXPECT_EQ(cell(hv12, orsk::StateCOL), QStringLiteral("Connected"));
    EXPECT_EQ(cell(hv12, orsk::InfoCOL), QString());
    EXPECT_EQ(images(hv12), std::make_pair(13, 12));
    // The machine's row must be there again once the host is back, not just the host's own.
    EXPECT_TRUE(rowOf(machine(hv12, kWeb)).isValid());
}

TEST_F(TreeTest, AHostThatLeavesItsClusterMovesToTheTopLevel)
{
    THyperVClusterItem *cluster = connectedCluster();
    THyperVServerItem *node1 = member(cluster, "HV-NODE1");
    ASSERT_EQ(rowOf(node1).parent(), rowOf(cluster));
    // Kept before the move, to compare with the rows under the host's new place.
    const QStringList machines = childTexts(rowOf(node1));
    ASSERT_FALSE(machines.isEmpty());
    // Takes the host out of the cluster's list only. The host itself lives on and is used below.
    cluster->ServerList->Delete(cluster->ServerList->IndexOf(node1));
    window().RefreshClick();
    ASSERT_TRUE(rowOf(node1).isValid());
    EXPECT_FALSE(rowOf(node1).parent().isValid());
    // No row of the node may stay behind under the cluster, or the host would be listed twice.
    EXPECT_EQ(childTexts(rowOf(cluster)).filter(QStringLiteral("(HV-NODE1)")), QStringList());
    EXPECT_EQ(childTexts(rowOf(node1)), machines) << "its machines, unchanged, went with it";
}

TEST_F(TreeTest, AProgressTextGivesWayToTheStateAtTheNextRefreshThoughNothingChanged)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    TVirtualMachineItem *web = machine(hv12, kWeb);
    window().RefreshClick();
    // The state before the progress text is the reference; the machine itself isn't changed in
    // this test.
    const QString state = cell(web, orsk::StateCOL);
    // The text is written into the model only, so the refresh can't rely on a change in the
    // engine's data to notice it. It has to write the state again in any case.
    model().setStateText(rowOf(web), QStringLiteral("Starting VM..."));
    window().RefreshClick();
    EXPECT_EQ(cell(web, orsk::StateCOL), state);

    const QModelIndex host = rowOf(hv12);
    // The same rule for a host: the mark for connecting must give way although the host has been
    // connected all along.
    model().setConnecting(host);
    window().RefreshClick();
    EXPECT_EQ(cell(hv12, orsk::StateCOL), QStringLiteral("Connected"));
}

TEST_F(TreeTest, AResourceThatTheClusterPollDropsWhileSelectedIsNoLongerCurrent)
{
    THyperVClusterItem *cluster = connectedCluster();
    TClusteredResourceItem *resource = machineResource(cluster);
    ASSERT_TRUE(resource);
    select(resource);
    EXPECT_EQ(window().CurrentClusterResource(), resource);
    // Choosing a resource also makes its machine the current one, so both have to be cleared when
    // the resource goes.
    EXPECT_EQ(window().CurrentMachine(), machine(member(cluster, "HV-NODE1"), kClustered));

    // The resource poll fails after the core resources: it drops the machine's resource.
    clock->advance(1000);
    labHosts().host(QStringLiteral("HV-NODE1"))->setQueryFailure(lab::QueryFailure{2, QStringLiteral("MSCluster_Resource")});
    // The failure must reach the caller. The list is left shortened at this point, which is the
    // state the window has to cope with.
    EXPECT_THROW(cluster->GetClusteredResources(), std::exception);
    // The host answers normally again, so the refresh that follows isn't disturbed by the failure.
    labHosts().host(QStringLiteral("HV-NODE1"))->setQueryFailure(std::nullopt);
    // The poll was called directly, so the test reports it to the window itself; the pending
    // messages then let the refresh run.
    window().HyperV_Manager1ClusterUpdated();
    ProcessPendingMessages();

    // Only null is compared from here on. The old pointer isn't used after the poll has dropped
    // its resource.
    EXPECT_EQ(window().CurrentClusterResource(), nullptr);
    EXPECT_TRUE(window().SelectedNode().isNull());
    EXPECT_EQ(window().CurrentMachine(), nullptr);
    EXPECT_EQ(childTexts(rowOf(cluster)).size(), 2) << "the members only";
}

TEST_F(TreeTest, ARefreshAskedForDuringARefreshFollowsIt)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *late = nullptr;
    // The model's signal is the way into a running refresh: this handler registers a host and asks
    // for two more refreshes while the first is still at work.
    const QMetaObject::Connection once = QObject::connect(&model(), &QAbstractItemModel::dataChanged, [&] {
        // Acts on the first signal only; the refresh that follows reports changes as well and
        // would register the host again.
        if (late)
            return;
        late = registerHost(QStringLiteral("HV08"));
        window().RefreshClick();
        window().RefreshClick();
    });
    clock->advance(60000);   // the uptimes change
    window().RefreshClick();
    // The handler refers to local variables, so it is cut off once the refresh is done.
    QObject::disconnect(once);
    // Also fails if the refresh reported no change at all, in which case the handler never ran and
    // nothing was tested.
    ASSERT_TRUE(late);
    EXPECT_TRUE(rowOf(late).isValid()) << "not dropped";
    EXPECT_TRUE(rowOf(hv12).isValid());
    // The mark for a running refresh must be off again, or later requests would wait for a refresh
    // that no longer runs.
    EXPECT_FALSE(window().InRefresh);
}

TEST_F(TreeTest, ARowWhoseTextChangesTakesItsSortedPlaceAndARowOfAMovedMachineItsNewHost)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    TVirtualMachineItem *web = machine(hv12, kWeb);
    select(web);
    {
        InventoryLock lock;
        // The new name moves the row from the last place to the first, ahead of FILE01.
        web->FElementName = QStringLiteral("APP01");
    }
    window().RefreshClick();
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("APP01"), QStringLiteral("FILE01"), QStringLiteral("SQL01")}));
    EXPECT_EQ(tree().currentIndex(), rowOf(web)) << "the selection went with the row";
    EXPECT_EQ(window().SelectedNode(), orsk::keyOf(web));

    // The machine stays the same object and only its host changes, so its row has to leave HV12
    // and appear under HV08 in sorted order.
    web->SetHost(hv08);
    window().RefreshClick();
    EXPECT_EQ(rowOf(web).parent(), rowOf(hv08));
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("FILE01"), QStringLiteral("SQL01")}));
    EXPECT_EQ(childTexts(rowOf(hv08)), (QStringList{QStringLiteral("APP01"), QStringLiteral("OLD01")}));
}

TEST_F(TreeTest, AHostsEventRefreshesThatHostsRowsAndLeavesTheOtherRowsUntouched)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    // Lets the work begun by the connections end first. A refresh still waiting would otherwise
    // mix with the one to be counted.
    finishWorkers();
    ProcessPendingMessages();   // the refreshes the connections asked for
    TVirtualMachineItem *web = machine(hv12, kWeb);
    TVirtualMachineItem *old = machine(hv08, kOld);
    {
        InventoryLock lock;
        // Both machines are changed, but only one host reports it. The other change works as a
        // probe: if it shows up, more was read than was needed.
        web->FGuestOperatingSystem = QStringLiteral("Windows Server 2016");
        old->FElementName = QStringLiteral("OLD02");   // HV08 raised no event
    }
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // A change of layout would mean that rows were sorted again, which a changed cell doesn't call
    // for.
    QSignalSpy layout(&model(), &QAbstractItemModel::layoutChanged);
    // The counter is kept from before, because connecting the hosts has already caused whole
    // readings.
    const quint64 whole = window().TreeRefreshes.wholeReadings;
    window().HyperV_Manager1MachinesUpdated(hv12);
    ProcessPendingMessages();

    EXPECT_EQ(cell(web, orsk::OperatingsystemCOL), QStringLiteral("Windows Server 2016"));
    EXPECT_EQ(cell(old, orsk::TreeCOL), QStringLiteral("OLD01")) << "another host's row stays as it was";
    EXPECT_EQ(window().TreeRefreshes.wholeReadings, whole) << "no whole reading";
    ASSERT_GE(changed.count(), 1);
    // A report may cover WEB01's row or its host's row and nothing else. The index is rebuilt with
    // the reported column, so any starting cell is accepted.
    for (const QList<QVariant> &signal : changed) {
        const QModelIndex row = signal.at(0).toModelIndex();
        EXPECT_TRUE(row == rowOf(web, row.column()) || row == rowOf(hv12, row.column()))
            << row.data().toString().toStdString();
    }
    EXPECT_EQ(layout.count(), 0);

    // A machine that moved to another host needs the whole reading, which the host's event asks for.
    web->SetHost(hv08);
    window().HyperV_Manager1MachinesUpdated(hv08);
    ProcessPendingMessages();
    EXPECT_EQ(rowOf(web).parent(), rowOf(hv08));
    // The row must be gone from the old host too, though only the new one raised an event. OLD02
    // appears now because the whole tree was read.
    EXPECT_EQ(childTexts(rowOf(hv12)), (QStringList{QStringLiteral("FILE01"), QStringLiteral("SQL01")}));
    EXPECT_EQ(childTexts(rowOf(hv08)), (QStringList{QStringLiteral("OLD02"), QStringLiteral("WEB01")}));
}

TEST_F(TreeTest, TheFocusedMachinesReReadRefreshesItsHostsRowsEvenOnceAnotherRowIsSelected)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    finishWorkers();
    ProcessPendingMessages();
    TVirtualMachineItem *web = machine(hv12, kWeb);
    TVirtualMachineItem *old = machine(hv08, kOld);
    select(web);
    // The selection is on another host by now, so the refresh has to go by the machine that is
    // reported and not by the current row.
    select(hv08);   // the re-read of WEB01 reports after the user moved on
    {
        InventoryLock lock;
        web->FGuestOperatingSystem = QStringLiteral("Windows Server 2016");
        old->FElementName = QStringLiteral("OLD02");   // HV08 raised no event
    }
    const quint64 whole = window().TreeRefreshes.wholeReadings;
    // Passes the machine, from which the window finds the host whose rows to read.
    window().HyperV_Manager1SelectedMachineUpdated(web);
    ProcessPendingMessages();

    EXPECT_EQ(cell(web, orsk::OperatingsystemCOL), QStringLiteral("Windows Server 2016"));
    // The rename on HV08 must stay unseen, which proves that neither the whole tree nor the
    // selected host was read.
    EXPECT_EQ(cell(old, orsk::TreeCOL), QStringLiteral("OLD01"));
    EXPECT_EQ(window().TreeRefreshes.wholeReadings, whole);
}

TEST_F(TreeTest, ABurstOfEventsFromManyHostsCostsOneRefresh)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    THyperVClusterItem *cluster = connectedCluster();
    THyperVServerItem *node1 = member(cluster, "HV-NODE1");
    THyperVServerItem *node2 = member(cluster, "HV-NODE2");
    ASSERT_TRUE(node1 && node2);
    TVirtualMachineItem *web = machine(hv12, kWeb);
    TVirtualMachineItem *old = machine(hv08, kOld);
    TVirtualMachineItem *clustered = machine(node1, kClustered);
    ASSERT_TRUE(clustered);
    {
        InventoryLock lock;
        // The same visible change on each of three machines, so that a refresh that skips one of
        // them is found out at the end.
        web->FStatusDescriptions = QStringLiteral("Degraded");
        old->FStatusDescriptions = QStringLiteral("Degraded");
        clustered->FStatusDescriptions = QStringLiteral("Degraded");
    }
    finishWorkers();            // the local host's connection too
    ProcessPendingMessages();   // and the refreshes the connections asked for
    // A copy of the counters; the checks below use differences, so earlier refreshes don't matter.
    const ThvMGMMainF::TreeRefreshCounts before = window().TreeRefreshes;
    for (int round = 0; round < 3; ++round)
        for (THyperVServerItem *host : {hv12, hv08, node1, node2}) {
            // Three rounds of two events for four hosts make 24 requests, all raised before any
            // message is processed.
            window().HyperV_Manager1MachinesUpdated(host);
            engine().OnServerPerfDataUpdated(host);
        }
    ProcessPendingMessages();

    const ThvMGMMainF::TreeRefreshCounts after = window().TreeRefreshes;
    // All 24 requests have to be joined into a single pass, and none may turn it into a reading of
    // the whole tree.
    EXPECT_EQ(after.passes - before.passes, 1u);
    EXPECT_EQ(after.wholeReadings - before.wholeReadings, 0u);
    // Two hosts and the cluster that shows both members (an event of the local computer's that
    // came meanwhile joins the same pass).
    EXPECT_GE(after.subtreeReadings - before.subtreeReadings, 3u);
    EXPECT_LE(after.subtreeReadings - before.subtreeReadings, 4u);
    // Few readings are worth nothing if changes get lost: the three machines must all show their
    // new status.
    for (TVirtualMachineItem *vm : {web, old, clustered})
        EXPECT_EQ(cell(vm, orsk::statusCOL), QStringLiteral("Degraded"));
}

// The double click, against the window of the shell tests, which records the console it is asked for.
using TreeDoubleClickTest = ShellFixture;

TEST_F(TreeDoubleClickTest, ADoubleClickOnAMachineOpensItsConsoleAndOnAHostNone)
{
    startShell();
    engine().SetPollingThreads(false);
    THyperVServerItem *hv1 = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    hv1->Connect(-1);
    hvMGMMainF->RefreshClick();
    orsk::InventoryTreeModel &model = *hvMGMMainF->TreeModel;
    // The row is made current first, since the double-click handler takes no row and acts on the
    // current one.
    hvMGMMainF->MainTree->setCurrentIndex(model.indexOf(orsk::keyOf(hv1)));
    hvMGMMainF->MainTreeDblClick();
    // The log still holds no console, so the double click on a host asked for none.
    EXPECT_EQ(log->console, QString());
    TVirtualMachineItem *web = engine().VirtualMachineCollection()->ItemByElementName(hv1, QStringLiteral("WEB01"));
    ASSERT_TRUE(web);
    hvMGMMainF->MainTree->setCurrentIndex(model.indexOf(orsk::keyOf(web)));
    // Selecting the machine is recorded as well, before any console is opened; the double click
    // relies on it.
    EXPECT_EQ(log->machine, QStringLiteral("WEB01"));
    hvMGMMainF->MainTreeDblClick();
    EXPECT_EQ(log->console, QStringLiteral("WEB01"));
    // The double click opens the console in a window, not full screen.
    EXPECT_FALSE(log->fullScreen);
}

// The machine actions of the tree's pop-up menu against lab hosts of both generations: the state
// changes and the guest shutdown, a refusal, the migrations with the host chooser and bringing a
// clustered resource online and offline.
#include "ActionsFixture.h"

#include "orsk/SelHostu.h"

using namespace actionstest;
using orsk::StateCOL;

// Drives the window's menu actions and compares the tree row, the engine's current machine and the
// state the lab itself holds. An action is started first, which may show progress text or open the
// host chooser; then the test clock is moved on and the host or cluster is read again, and a
// completed change is checked after both. The cluster cases look up the machine or its resource
// row again between moves, since a migration changes which node holds the machine. Refusals are
// read from the status bar.
class MachineActionsTest : public ActionsTest {};

TEST_F(MachineActionsTest, EachStateActionMovesTheLabMachineAndTheRowShowsItsProgressThenTheNewState)
{
    struct Step {
        // A pointer to member rather than a QAction, so the table can name an action and the
        // window supplies the object when the step runs.
        QAction *ThvMGMMainF::*action;
        const char *progress;
        lab::MachineState labState;
        const char *row;
    };
    // The rows form a chain in which a step starts from the state left by the one before, so they
    // cannot be reordered freely. The machine starts off, passes through paused and saved with a
    // start after each, and ends off. The row's word can differ from the lab's: Saved shows as
    // "Suspended" and Off as "Stopped".
    const Step steps[] = {
        {&ThvMGMMainF::StartVM, "Starting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::PauseVM, "Pausing...", lab::MachineState::Paused, "Paused"},
        {&ThvMGMMainF::StartVM, "Starting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::SuspendVM, "Saving...", lab::MachineState::Saved, "Suspended"},
        {&ThvMGMMainF::StartVM, "Starting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::ResetVM, "Resetting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::RebootVM, "Reeboting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::ShutdownOS, "Shutting down...", lab::MachineState::Off, "Stopped"},
        {&ThvMGMMainF::StartVM, "Starting...", lab::MachineState::Running, "Running"},
        {&ThvMGMMainF::PowerOFffVM, "Stopping...", lab::MachineState::Off, "Stopped"},
    };
    for (const auto &[hostName, id] : {std::pair{"HV12", kRun12}, std::pair{"HV08", kRun08}}) {
        THyperVServerItem *h = connectedHost(QString::fromLatin1(hostName));
        TVirtualMachineItem *m = machine(h, id);
        ASSERT_TRUE(m) << hostName;
        current(m);
        for (const Step &s : steps) {
            QAction *action = window().*(s.action);
            const QString what = QStringLiteral("%1 %2").arg(QLatin1String(hostName), action->text());
            // The reboot has no menu item; its action still works.
            if (action == window().RebootVM)
                window().RebootVMExecute();
            else {
                // Qt ignores trigger() on a disabled action, so without this check a wrong menu
                // state would surface only as a missing progress text.
                ASSERT_TRUE(action->isEnabled()) << what.toStdString();
                action->trigger();
            }
            // Read before the clock moves and before the poll, because the poll below replaces the
            // progress text with the new state.
            EXPECT_EQ(cell(m, StateCOL), QLatin1String(s.progress)) << what.toStdString();
            EXPECT_EQ(window().CurrentMachine(), m) << what.toStdString() << ": current again";
            EXPECT_LT(h->LastGotConcreteJobs.load(), clock->now() - 0.9) << what.toStdString() << ": the job poll is due";
            clock->advance(3500);
            pollMachines(h);
            // The lab is asked directly, so a row that merely shows the expected word is not
            // enough. Reset and reboot start and end in Running; for them the progress text above
            // is what shows that the action did something.
            EXPECT_EQ(labState(hostName, id), s.labState) << what.toStdString();
            EXPECT_EQ(cell(m, StateCOL), QLatin1String(s.row)) << what.toStdString();
            EXPECT_TRUE(statusMessage().isEmpty()) << what.toStdString();
        }
    }
}

TEST_F(MachineActionsTest, ARefusedActionIsSaidInTheStatusBarAndTheRowShowsTheStateAgainAtOnce)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    TVirtualMachineItem *m = machine(h, kRun12);
    current(m);
    // Calling the handler directly reaches the host's refusal whether or not the menu offers the
    // action in this state.
    window().PauseVMExecute();   // the machine is off: the host refuses
    EXPECT_EQ(statusMessage(), "The host refused \"Pause VM\" for \"RUN12\".");
    // No clock step or poll lies between the call and this check, so the handler itself has to
    // bring back "Stopped".
    EXPECT_EQ(cell(m, StateCOL), "Stopped");
    EXPECT_EQ(window().CurrentMachine(), m);
    EXPECT_TRUE(messages.isEmpty()) << "no box";
    clock->advance(3500);
    pollMachines(h);
    EXPECT_EQ(labState("HV12", kRun12), lab::MachineState::Off);
}

TEST_F(MachineActionsTest, LiveAndQuickMigrationMoveTheClusteredMachineToTheChosenNode)
{
    THyperVClusterItem *cluster = connectedClusterNamed(QStringLiteral("HVCLUSTER"));
    THyperVServerItem *node1 = member(cluster, "HV-NODE1");
    THyperVServerItem *node2 = member(cluster, "HV-NODE2");
    ASSERT_TRUE(machine(node1, kClu));
    QStringList listed;
    // Arms a handler for the next chooser, so it must be called before the trigger that opens the
    // dialog. The inner lambda runs after choose has returned: it holds node by value and refers
    // to listed, which lives as long as the test.
    auto choose = [&](const char *node) {
        onModal<TSelHost>([&listed, node](TSelHost &d) {
            listed.clear();
            for (int i = 0; i < d.ListBox1->count(); ++i)
                listed << d.ListBox1->item(i)->text();
            EXPECT_EQ(d.windowTitle(), "Select Host");
            const QList<QListWidgetItem *> found = d.ListBox1->findItems(QString::fromLatin1(node), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            d.ListBox1->setCurrentItem(found.first());
            d.Button1->click();
        });
    };

    current(machine(node1, kClu));
    choose("HV-NODE2");
    window().LiveMigrate->trigger();
    EXPECT_EQ(listed, QStringList{"HV-NODE2"}) << "every member but the source";
    EXPECT_EQ(window().CurrentMachine(), machine(node1, kClu));
    // The move completes on the lab's clock. Until it is advanced and the cluster's resources are
    // read again, the machine still counts as one of node1, as the check above shows.
    clock->advance(lab::kLiveMigrationMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labCluster("HVCLUSTER").ownerOf(kClu), "HV-NODE2");
    EXPECT_EQ(labState("HV-NODE2", kClu), lab::MachineState::Running);

    // Back by a quick migration, from the resource's row.
    pollMachines(node2);
    // Selecting the resource instead of the machine makes the action find the machine and its
    // source node through the cluster.
    select(machineResource(cluster));
    choose("HV-NODE1");
    window().Quickmigrate->trigger();
    EXPECT_EQ(listed, QStringList{"HV-NODE1"});
    // A quick migration has a lab duration of its own, separate from that of a live one.
    clock->advance(lab::kGroupMoveMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labCluster("HVCLUSTER").ownerOf(kClu), "HV-NODE1");
    EXPECT_TRUE(statusMessage().isEmpty()) << statusMessage().toStdString();

    // A member that has not connected yet has no computer name: its node name stands in.
    {
        // The lock covers the write to the shared item and is released at the end of the block,
        // before the window refreshes.
        InventoryLock lock;
        node2->FCSName.clear();
    }
    window().RefreshClick();
    select(machineResource(cluster));
    onModal<TSelHost>([&listed](TSelHost &d) {
        listed.clear();
        for (int i = 0; i < d.ListBox1->count(); ++i)
            listed << d.ListBox1->item(i)->text();
        d.Button2->click();
    });
    window().LiveMigrate->trigger();
    EXPECT_EQ(listed, QStringList{"HV-NODE2"});
    // The full migration time passes although the chooser was cancelled, so a move started by
    // mistake would have finished and would show in the owner.
    clock->advance(lab::kLiveMigrationMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labCluster("HVCLUSTER").ownerOf(kClu), "HV-NODE1") << "Cancel moves nothing";
}

TEST_F(MachineActionsTest, TheChooserOfAClusterWhoseOnlyMemberIsTheSourceOpensEmptyAndOkDoesNothing)
{
    THyperVClusterItem *cluster = connectedClusterNamed(QStringLiteral("SOLOCLU"));
    THyperVServerItem *solo = member(cluster, "HV-SOLO");
    current(machine(solo, kSolo));
    // Starts at -1 so that a chooser that never opens fails the check for 0 instead of looking
    // like an empty list.
    int lines = -1;
    onModal<TSelHost>([&lines](TSelHost &d) {
        lines = d.ListBox1->count();
        d.Button1->click();
    });
    window().LiveMigrate->trigger();
    EXPECT_EQ(lines, 0);
    clock->advance(lab::kLiveMigrationMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labCluster("SOLOCLU").ownerOf(kSolo), "HV-SOLO");
    EXPECT_EQ(window().CurrentMachine(), machine(solo, kSolo));
}

TEST_F(MachineActionsTest, BringOfflineAndOnlineChangeTheResourceState)
{
    THyperVClusterItem *cluster = connectedClusterNamed(QStringLiteral("HVCLUSTER"));
    const QString resource = QStringLiteral("Virtual Machine CLU-WEB");
    select(machineResource(cluster));
    ASSERT_TRUE(window().BringOffline->isEnabled());
    window().BringOffline->trigger();
    clock->advance(lab::kOnlineOfflineMs);
    cluster->GetClusteredResources();
    // The resource state and the machine move together: 3 goes with a machine that is off, and 2,
    // after the resource is brought online below, with a running one.
    EXPECT_EQ(labCluster("HVCLUSTER").resourceState(resource), 3);
    EXPECT_EQ(labState("HV-NODE1", kClu), lab::MachineState::Off);

    window().RefreshClick();
    select(machineResource(cluster));
    ASSERT_TRUE(window().bringOnline->isEnabled());
    window().bringOnline->trigger();
    clock->advance(lab::kOnlineOfflineMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labCluster("HVCLUSTER").resourceState(resource), 2);
    EXPECT_EQ(labState("HV-NODE1", kClu), lab::MachineState::Running);

    window().bringOnlineExecute();   // online already: the cluster refuses
    EXPECT_EQ(statusMessage(), "The cluster refused \"Bring Online\" for \"Virtual Machine CLU-WEB\".");
}

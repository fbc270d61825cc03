// The summary refresh of a host's machines on lab hosts of both generations: which machines a pass
// adds, keeps and removes, the throttles, the request list, and passes that other work interrupts
// (a handler on the GUI thread, another thread freeing what the pass is reading).
#include "SummaryLabFixture.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/VirtualSystemSettingData.h"
#include "wmi/WbemError.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using lab::Generation;
using summarytest::kAllRequest;
using summarytest::machineOf;
using summarytest::SummaryLabTest;

const QString kA = QStringLiteral("A1111111-0000-0000-0000-000000000001");
const QString kB = QStringLiteral("A1111111-0000-0000-0000-000000000002");
const QString kC = QStringLiteral("A1111111-0000-0000-0000-000000000003");

// B stands in the middle and is the one that is off. The interrupted passes further down stop at
// B, with A already read and C still to come.
std::vector<lab::MachineDescription> threeMachines()
{
    return {machineOf(kA, "ALPHA"), machineOf(kB, "BRAVO", lab::MachineState::Off), machineOf(kC, "CHARLIE")};
}

std::vector<lab::MachineDescription> withoutB()
{
    return {machineOf(kA, "ALPHA"), machineOf(kC, "CHARLIE")};
}

// Runs f on the GUI thread at the next message processing.
void post(std::function<void()> f)
{
    // The call is only queued. It runs when the GUI thread next processes messages, which can be
    // in the middle of a refresh that runs there.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// The setting data a GetSummaryInformation call asks about.
QString settingDataOf(const wmi::ObjectData &in)
{
    // Answers an empty text when the input has no setting data. The tests look for a machine's id
    // inside the result, as it is not the bare id.
    const wmi::PropertyData *p = in.property(QStringLiteral("SettingData"));
    return p && !p->value.elements().empty() ? p->value.elements().front().toString() : QString();
}

QList<qint64> requestedCodes(const wmi::ObjectData &in)
{
    // Keeps the order in which the codes were sent, since the tests compare order as well as
    // content.
    QList<qint64> codes;
    if (const wmi::PropertyData *p = in.property(QStringLiteral("RequestedInformation")))
        for (const wmi::Value &v : p->value.elements())
            codes << v.toInt64();
    return codes;
}

class RefreshTest : public SummaryLabTest, public ::testing::WithParamInterface<Generation> {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        startHost(GetParam(), threeMachines());
    }
};

// The light query and the stages "0" and "3" add the machines they find. The stages "1" and "2"
// succeed too, but they only fill in machines that are already there.
TEST_P(RefreshTest, StampingReadsAddTheHostsMachinesOtherStagesAddNone)
{
    struct Case {
        const char *resInfo;
        bool adds;
    };
    const Case cases[] = {{"", true}, {"0", true}, {"3", true}, {"1", false}, {"2", false}};
    for (const Case &c : cases) {
        manager->ClearMachines(nullptr);
        // Forgets the stamps of earlier reads. Without this a stage could be skipped as read
        // within the minute, because the clock does not move between the cases.
        host->ResetPolls();
        EXPECT_TRUE(refresh(QString(), QLatin1String(c.resInfo))) << c.resInfo;
        EXPECT_EQ(machineNames(), c.adds ? QStringList({kA, kB, kC}) : QStringList()) << c.resInfo;
        if (!c.adds)
            continue;
        TVirtualMachineItem *b = machine(kB);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->ElementName(), "BRAVO") << c.resInfo;
        EXPECT_EQ(b->EnabledState(), 3) << c.resInfo;
        EXPECT_EQ(b->wmiVersion(), host->ServerVersion()) << c.resInfo;
        EXPECT_EQ(b->LastUpdate.load(), clock->now()) << c.resInfo;
    }
}

TEST_P(RefreshTest, MachineTheHostNoLongerListsGoesAtTheNextAllMachinePass)
{
    ASSERT_TRUE(refresh(QString(), "3"));
    // Gives B setting data of its own, so that its removal also has to deal with what hangs on the
    // item.
    ASSERT_TRUE(refresh(QString(), "2"));
    TVirtualMachineItem *a = machine(kA);
    TVirtualMachineItem *b = machine(kB);
    ASSERT_TRUE(b);
    ASSERT_GT(b->VirtualSystemSettingDataCollection()->Count(), 0);
    // Puts the focus on the machine that is about to go, for the last check of this test.
    manager->SelectMachine(b);

    changeHost(withoutB());
    // Five seconds is well inside the minute, yet the passes below still read, because neither
    // one-machine passes nor stage "3" are throttled.
    clock->advance(5000);
    // A one-machine pass never removes machines.
    ASSERT_TRUE(refresh(kA, "0,1,2,3"));
    EXPECT_EQ(machineNames(), QStringList({kA, kB, kC}));

    clock->advance(5000);
    ASSERT_TRUE(refresh(QString(), "3"));
    EXPECT_EQ(machineNames(), QStringList({kA, kC}));
    EXPECT_EQ(host->VMList()->Count(), 2) << "the host's list holds what is left";
    EXPECT_EQ(host->VMList()->ItemByName(kB), nullptr);
    // Pointers are compared, so an item that was freed and made again under the same name would
    // fail.
    EXPECT_EQ(machine(kA), a) << "a machine still listed keeps its item";
    EXPECT_EQ(manager->CurrentMachine(), nullptr) << "the focus went before the item";
}

TEST_P(RefreshTest, PassWhoseStampingReadsWereThrottledRemovesNothing)
{
    ASSERT_TRUE(refresh(QString(), "0"));
    changeHost(withoutB());
    // 30 seconds after the stamp of stage "0", the light query is still held back. B is no longer
    // on the host, but a pass that has not read the list cannot know that and must leave it.
    clock->advance(30000);
    tap->clearLog();
    // The light query reads the stamp of stage "0" and is skipped within the minute.
    ASSERT_TRUE(refresh(QString(), QString()));
    EXPECT_EQ(tap->queriesOf("Msvm_ComputerSystem"), 0);
    EXPECT_EQ(machineNames(), QStringList({kA, kB, kC}));

    // 30 and 31 seconds make 61, just over the minute, so this time the list is read and B goes.
    clock->advance(31000);
    ASSERT_TRUE(refresh(QString(), QString()));
    EXPECT_EQ(tap->queriesOf("Msvm_ComputerSystem"), 1);
    EXPECT_EQ(machineNames(), QStringList({kA, kC}));
}

TEST_P(RefreshTest, MachineWithAnEmptySummaryStaysWhileTheHostListsIt)
{
    summarytest::TapHooks hooks;
    // Only B's answer is changed: its summaries become a null array while the host goes on listing
    // the machine.
    hooks.afterMethod = [](const wmi::ObjectData &in, wmi::ObjectData &out) {
        if (settingDataOf(in).contains(kB))
            out.property(QStringLiteral("SummaryInformation"))->value = wmi::Value::null(wmi::CimType::Object, true);
    };
    tap->setHooks(hooks);
    // Several passes over 30 seconds show that B is not dropped after some number of empty answers
    // or because it has gone without a stamp.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(refresh(QString(), "3"));
        EXPECT_EQ(machineNames(), QStringList({kA, kB, kC})) << pass;
        clock->advance(10000);
    }
    EXPECT_EQ(machine(kB)->LastUpdate.load(), 0.0) << "an empty summary stamps nothing";

    // The hook is still in place, so what removes B now is its absence from the host's list, not
    // its empty summary.
    changeHost(withoutB());
    ASSERT_TRUE(refresh(QString(), "3"));
    EXPECT_EQ(machineNames(), QStringList({kA, kC}));
}

TEST_P(RefreshTest, AllMachineReadsRunAtMostOnceAMinuteOneMachineReadsAlways)
{
    struct Case {
        const char *resInfo;
        const char *className;
        const char *primer;   // the pass that sets the stamp the read tests
        bool throttled;
    };
    // The primer matters for the light query: it is held back by the stamp of stage "0", but not
    // by an earlier light query. Stage "3" reads its list in every pass.
    const Case cases[] = {
        {"", "Msvm_ComputerSystem", "0", true},
        {"", "Msvm_ComputerSystem", "", false},   // the light query sets no stamp of its own
        {"0", "Msvm_ComputerSystem", "0", true},
        {"1", "Msvm_HeartbeatComponent", "1", true},
        {"2", "Msvm_VirtualSystemSettingData", "2", true},
        {"3", "Msvm_VirtualSystemSettingData", "3", false},
    };
    ASSERT_TRUE(refresh(QString(), "3"));
    for (const Case &c : cases) {
        const QString res = QLatin1String(c.resInfo);
        const std::string label = std::string("\"") + c.resInfo + "\" after \"" + c.primer + "\"";
        host->ResetPolls();
        tap->clearLog();
        ASSERT_TRUE(refresh(QString(), QLatin1String(c.primer)));
        // The primer pass itself accounts for the first query of the class.
        EXPECT_EQ(tap->queriesOf(c.className), 1) << label;
        clock->advance(30000);
        ASSERT_TRUE(refresh(QString(), res));
        // 30 seconds after the primer a throttled read is skipped and the count stays 1. Any other
        // read makes it 2.
        EXPECT_EQ(tap->queriesOf(c.className), c.throttled ? 1 : 2) << label;
        // A read of one machine adds a query whatever the stamp says.
        ASSERT_TRUE(refresh(kA, res));
        EXPECT_EQ(tap->queriesOf(c.className), c.throttled ? 2 : 3) << label;
        // Now 61 seconds after the primer but only 31 after the one-machine read. The throttled
        // stages read again, which shows that a one-machine read does not renew the stamp.
        clock->advance(31000);
        ASSERT_TRUE(refresh(QString(), res));
        EXPECT_EQ(tap->queriesOf(c.className), c.throttled ? 3 : 4) << label;
    }
}

TEST_P(RefreshTest, PassThatFailsPartWayRemovesNothingAndStampsNothing)
{
    ASSERT_TRUE(refresh(QString(), "3"));
    ASSERT_TRUE(refresh(QString(), "0"));
    changeHost(withoutB());
    // The stamp that stage "0" set above would otherwise hold the read back, and the failure would
    // never be reached.
    host->ResetPolls();
    labHost().setQueryFailure(lab::QueryFailure{1, QStringLiteral("Msvm_ComputerSystem")});
    clock->advance(5000);
    // The error reaches the caller. B stays although the host no longer has it, because removal
    // needs a pass that got through its reads.
    EXPECT_THROW(refresh(QString(), "0,3"), wmi::WbemError);
    EXPECT_EQ(machineNames(), QStringList({kA, kB, kC}));

    labHost().setQueryFailure(std::nullopt);
    tap->clearLog();
    // The clock has not moved since the failed pass, so this read happens only because that pass
    // left no stamp.
    ASSERT_TRUE(refresh(QString(), "0"));
    EXPECT_EQ(tap->queriesOf("Msvm_ComputerSystem"), 1) << "the failed read set no stamp";
    EXPECT_EQ(machineNames(), QStringList({kA, kC}));
}

TEST_P(RefreshTest, HostThatIsNotConnectedIsNotRead)
{
    for (TServerStatusType status : {ssOffline, ssConnecting, ssNotConnected, ssNoHyperV}) {
        // Each of these states has to stop the refresh before its first query. The pass then
        // answers false and does not throw.
        host->SetStatus(status);
        tap->clearLog();
        EXPECT_FALSE(refresh(QString(), "0,1,2,3"));
        EXPECT_TRUE(tap->queries().isEmpty());
        EXPECT_TRUE(machineNames().isEmpty());
    }
}

TEST_P(RefreshTest, RequestListAlwaysAsksForNameAndElementName)
{
    struct Case {
        const char *reqInfo;
        QList<qint64> sent;
    };
    // Codes go out in the order of the text, and 0 and 1 are appended where they are missing: "1"
    // becomes 1, 0. Blanks and quotes separate codes just as commas do, and a code such as 500 is
    // passed on unchecked.
    const Case cases[] = {
        {"", {0, 1}},
        {"1", {1, 0}},
        {"0,1,2", {0, 1, 2}},
        {"101 \"5\",500", {101, 5, 500, 0, 1}},
    };
    for (const Case &c : cases) {
        tap->clearLog();
        // Reading a single machine gives exactly one summary call whose input can be examined.
        ASSERT_TRUE(refresh(kA, "3", QLatin1String(c.reqInfo)));
        const auto inputs = tap->methodInputs();
        ASSERT_EQ(inputs.size(), 1u) << c.reqInfo;
        EXPECT_EQ(requestedCodes(inputs[0]), c.sent) << c.reqInfo;
    }

    tap->clearLog();
    // Anything that is not a number makes the whole list invalid, even when the codes before it
    // are fine.
    EXPECT_THROW(refresh(QString(), "3", "0,1,x"), std::invalid_argument);
    EXPECT_TRUE(tap->queries().isEmpty()) << "refused before any query";
}

TEST_P(RefreshTest, OneMachineQueriesCarryTheNameAsAWqlLiteral)
{
    // Holds a quote and a backslash, the two characters a WQL literal has to escape. A"B\C has to
    // arrive as A\"B\\C inside its quotes.
    const QString odd = QStringLiteral("A\"B\\C");
    tap->clearLog();
    ASSERT_TRUE(refresh(odd, "0,2,3"));
    const QStringList queries = tap->queries();
    ASSERT_FALSE(queries.isEmpty());
    int forMachine = 0;
    for (const QString &q : queries) {
        // Passes over queries that do not select by this name: those without a WHERE and those
        // that filter on Caption.
        if (q.contains(QLatin1String(" WHERE ")) && !q.contains(QLatin1String("Caption <>"))) {
            EXPECT_TRUE(q.endsWith(QStringLiteral(" = \"A\\\"B\\\\C\""))) << q.toStdString();
            ++forMachine;
        }
    }
    // One query for each of the three stages asked for.
    EXPECT_EQ(forMachine, 3);
    // The host has no machine of that name. The pass still succeeds, and it adds no item for the
    // name.
    EXPECT_TRUE(machineNames().isEmpty());
}

TEST_P(RefreshTest, SettingDataFollowsTheSnapshotsTheHostLists)
{
    std::vector<lab::MachineDescription> machines = threeMachines();
    machines[0].snapshots = {{"5A000000-0000-0000-0000-000000000001", "first", "", "", {}},
                             {"5A000000-0000-0000-0000-000000000002", "second", "5A000000-0000-0000-0000-000000000001", "", {}}};
    machines[0].currentSnapshot = "5A000000-0000-0000-0000-000000000002";
    changeHost(machines);
    ASSERT_TRUE(refresh(QString(), "3"));
    ASSERT_TRUE(refresh(QString(), "2"));

    TVirtualMachineItem *a = machine(kA);
    TVirtualSystemSettingDataCollection *settings = a->VirtualSystemSettingDataCollection();
    // The machine's own settings and one entry for each of the two snapshots.
    ASSERT_EQ(settings->Count(), 3);
    // Handed to every lookup and set back to 0 before the next, so that no lookup depends on what
    // the one before left in it.
    int from = 0;
    TVirtualSystemSettingDataItem *own = settings->ItemByInstanceID("Microsoft:" + kA, from);
    ASSERT_TRUE(own);
    // 3 marks the machine's own settings and 5, further down, those of a snapshot.
    EXPECT_EQ(own->SettingType(), 3);
    EXPECT_EQ(a->InstanceID(), "Microsoft:" + kA);
    EXPECT_EQ(a->BootOrder(), "1|2|3|0");
    EXPECT_TRUE(a->VMSettingsWMIPath().contains(kA));
    from = 0;
    TVirtualSystemSettingDataItem *first = settings->ItemByInstanceID("Microsoft:5A000000-0000-0000-0000-000000000001", from);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->SettingType(), 5);
    EXPECT_EQ(first->ElementName(), "first");

    // The second snapshot is removed on the host.
    machines[0].snapshots.pop_back();
    // The current snapshot was the one just removed, so it has to move to the one that remains.
    machines[0].currentSnapshot = "5A000000-0000-0000-0000-000000000001";
    changeHost(machines);
    // Takes stage "2" past its minute. Without this the pass would skip the read and still show
    // three entries.
    clock->advance(61000);
    ASSERT_TRUE(refresh(QString(), "2"));
    ASSERT_EQ(settings->Count(), 2);
    from = 0;
    // Compares pointers: the refresh takes out what is gone and updates the rest in place, so
    // callers may go on holding items that are still listed.
    EXPECT_EQ(settings->ItemByInstanceID("Microsoft:" + kA, from), own) << "items still listed are kept";
    from = 0;
    EXPECT_EQ(settings->ItemByInstanceID("Microsoft:5A000000-0000-0000-0000-000000000001", from), first);
}

TEST_P(RefreshTest, HeartbeatAndGlobalSettingsGoToTheKnownMachines)
{
    std::vector<lab::MachineDescription> machines = threeMachines();
    machines[0].heartbeat = 2;
    machines[0].guestOS = "Windows Server 2012 R2 Standard";
    changeHost(machines);
    // Stage "1" adds no machines, so stage "3" has to make the items first.
    ASSERT_TRUE(refresh(QString(), "3"));
    ASSERT_TRUE(refresh(QString(), "1"));
    const bool v2 = host->ServerVersion() >= wmi2012;
    TVirtualMachineItem *a = machine(kA);
    EXPECT_EQ(a->StatusDescriptionsHB(), "OK");
    EXPECT_EQ(a->ExternalDataRoot(), "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
    EXPECT_EQ(a->SnapshotDataRoot(), "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
    EXPECT_EQ(a->AutomaticStartupAction(), v2 ? 3 : 1);
    // The two generations keep these settings in different classes, and the stored path shows
    // which one was read.
    EXPECT_TRUE(a->VMSettingsWMIPath().contains(v2 ? "Msvm_VirtualSystemSettingData" : "Msvm_VirtualSystemGlobalSettingData"))
        << a->VMSettingsWMIPath().toStdString();
    EXPECT_EQ(machine(kB)->StatusDescriptionsHB(), "") << "an off machine has no heartbeat component";

    // The guest stops answering; the next read after the throttle shows it.
    labHost().setHeartbeat(kA, 12);
    // 61 seconds, so that stage "1" is no longer held back and sees the changed heartbeat.
    clock->advance(61000);
    ASSERT_TRUE(refresh(QString(), "1"));
    EXPECT_EQ(a->StatusDescriptionsHB(), "No Contact");
}

INSTANTIATE_TEST_SUITE_P(Generations, RefreshTest, ::testing::Values(Generation::W2008R2, Generation::W2012R2),
                         [](const auto &info) { return std::string("v") + summarytest::nameOf(info.param); });

// --- Stage "0" by host version ------------------------------------------------------------------

class ComputerSystemStageTest : public SummaryLabTest {};

// The versions on both sides of 2012 are tried, so a check that let newer hosts through would fail
// here as well.
TEST_F(ComputerSystemStageTest, ReplicationValuesAreReadOnWindowsServer2012Only)
{
    struct Case {
        Generation generation;
        bool read;
    };
    for (const Case c : {Case{Generation::W2008R2SP1, false}, Case{Generation::W2012, true}, Case{Generation::W2012R2, false}}) {
        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        startHost(c.generation, threeMachines());
        ASSERT_TRUE(refresh(QString(), "3"));
        TVirtualMachineItem *a = machine(kA);
        // 99 is a marker the host does not send. It survives where the values are not read and
        // turns into 0 where they are.
        a->SetReplicationState(99);
        a->SetReplicationMode(99);
        // Naming one machine keeps the throttle out of the test.
        ASSERT_TRUE(refresh(kA, "0"));
        EXPECT_EQ(a->ReplicationState(), c.read ? 0 : 99) << summarytest::nameOf(c.generation);
        EXPECT_EQ(a->ReplicationMode(), c.read ? 0 : 99) << summarytest::nameOf(c.generation);
        EXPECT_EQ(a->Caption(), "Virtual Machine");
        EXPECT_TRUE(a->MachineWmiPath().contains(kA));
        wmi::Directory::global()->remove(summarytest::kHostName);
    }
}

// --- Blocking forms -----------------------------------------------------------------------------

class BlockingRefreshTest : public SummaryLabTest {
protected:
    // A call that did not wait leaves its worker running. Messages are processed while waiting, so
    // that work the worker hands to the GUI thread can be done.
    void finishWorkers()
    {
        while (host->RunningWorkers > 0) {
            ProcessPendingMessages();
            std::this_thread::yield();
        }
    }
};

TEST_F(BlockingRefreshTest, BlockingFormsRunTheRefreshOnAWorkerAndWaitForIt)
{
    struct Case {
        const char *label;
        bool hostActive, componentActive;
        qint32 wait;
        bool failing;
        bool result, read;
        TServerStatusType statusAfter;
    };
    // result is what the caller is told, read is whether the machines turn up in the end. With no
    // wait they differ: the call answers false at once while the worker still completes the read.
    // A failing refresh also takes the host to offline.
    const Case cases[] = {
        {"in time", true, true, 5000, false, true, true, ssConnected},
        {"host inactive", false, true, 5000, false, false, false, ssConnected},
        {"component inactive", true, false, 5000, false, false, false, ssConnected},
        {"no wait", true, true, 0, false, false, true, ssConnected},
        {"refresh fails", true, true, 5000, true, false, false, ssOffline},
    };
    using Operation = std::function<bool(qint32)>;
    // GetVirtualMachines names kA here, yet it is expected to bring in all three machines just
    // like the other form.
    const std::pair<const char *, Operation> operations[] = {
        {"GetVMSummaryInformation",
         [this](qint32 wait) { return manager->GetVMSummaryInformation(QString(), host, "3", kAllRequest, wait); }},
        {"GetVirtualMachines", [this](qint32 wait) { return manager->GetVirtualMachines(host, wait, kA, true); }},
    };
    startHost(Generation::W2012R2, threeMachines());
    for (const auto &[name, operation] : operations) {
        for (const Case &c : cases) {
            const std::string label = std::string(name) + ", " + c.label;
            // Machines, status, activity and failure are set anew for each case, because all cases
            // share one host and the failing one leaves it offline.
            manager->ClearMachines(nullptr);
            host->SetStatus(ssConnected);
            host->SetActive(c.hostActive);
            manager->SetActive(c.componentActive);
            labHost().setQueryFailure(c.failing ? std::optional(lab::QueryFailure{0, QString()}) : std::nullopt);
            EXPECT_EQ(operation(c.wait), c.result) << label;
            // Has to come before the checks: in the no-wait case the machines may not be there
            // until the worker has finished.
            finishWorkers();
            EXPECT_EQ(machineNames().size(), c.read ? 3 : 0) << label;
            EXPECT_EQ(host->Status(), c.statusAfter) << label;
        }
    }
}

// --- Passes that other work interrupts ----------------------------------------------------------

class InterruptedRefreshTest : public SummaryLabTest {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        startHost(Generation::W2012R2, threeMachines());
    }
    // Runs step once, inside the host's answer to the summary call for machine B.
    void duringSummaryOfB(std::function<void()> step)
    {
        // Shared because a std::function copies its lambda and all copies have to see the same
        // flag. It is atomic because passes on different threads can reach the hook.
        auto once = std::make_shared<std::atomic<bool>>(false);
        summarytest::TapHooks hooks;
        hooks.afterMethod = [step, once](const wmi::ObjectData &in, wmi::ObjectData &) {
            // The machine is tested first, so a call for A or C does not use up the single run.
            if (settingDataOf(in).contains(kB) && !once->exchange(true))
                step();
        };
        tap->setHooks(hooks);
    }
    // Each machine of the host once, and every one stamped by some pass.
    void expectEveryMachineOnce()
    {
        QStringList names = machineNames();
        // A machine that was cleared and read again may stand at another place in the collection,
        // so only the set of names is compared.
        names.sort();
        EXPECT_EQ(names, QStringList({kA, kB, kC}));
        for (const QString &name : names)
            EXPECT_GT(machine(name)->LastUpdate.load(), 0.0) << name.toStdString();
    }
};

TEST_F(InterruptedRefreshTest, HandlerThatClearsTheMachinesDuringAPassOnTheGuiThread)
{
    // The step only queues the clearing, which runs when the pass next processes messages. A is
    // gone by then, B does not come back, and C is still added after it.
    duringSummaryOfB([this] { post([this] { manager->ClearMachines(host); }); });
    ASSERT_TRUE(refresh(QString(), "3"));
    // What the pass read after the handler ran is there again; nothing of the freed items was used.
    EXPECT_EQ(machineNames(), QStringList({kC}));
    // An undisturbed pass makes up for what was lost.
    ASSERT_TRUE(refresh(QString(), "3"));
    expectEveryMachineOnce();
}

TEST_F(InterruptedRefreshTest, HandlerThatStartsAnotherPassDuringAPassOnTheGuiThread)
{
    bool nestedRan = false;
    duringSummaryOfB([&] {
        post([&] {
            // The inner pass asks for B's summary as well. The single-run flag keeps it from
            // posting a third pass, and so on without end.
            nestedRan = refresh(QString(), "0,3");
        });
    });
    ASSERT_TRUE(refresh(QString(), "3"));
    EXPECT_TRUE(nestedRan);
    expectEveryMachineOnce();
}

TEST_F(InterruptedRefreshTest, RelayFromAnotherThreadIsServedDuringAPassOnTheGuiThread)
{
    std::thread relaying;
    std::atomic<bool> served{false};
    duringSummaryOfB([&] {
        relaying = std::thread([&] {
            // Blocks the other thread until the GUI thread has run the function. As the GUI thread
            // is busy with the pass, the pass itself has to serve it.
            GuiRelay::instance().synchronize([&] {
                manager->DeSelectAll();
                served = true;
            });
        });
        // Holds the summary call until the request is queued, so the pass is certain to find it
        // afterwards and the test does not depend on thread timing.
        while (GuiRelay::instance().pendingCount() == 0)
            std::this_thread::yield();
    });
    ASSERT_TRUE(refresh(QString(), "3"));
    EXPECT_TRUE(served.load()) << "the pass served the relay between its objects";
    relaying.join();
    expectEveryMachineOnce();
}

// A pass on another thread stops inside the host's answer for machine B while the GUI thread
// frees what the pass is working on.
class ConcurrentRefreshTest : public InterruptedRefreshTest {
protected:
    // Runs the pass on a thread of its own and, while it waits inside the summary call of B, runs
    // step here. Answers the pass's result.
    bool refreshOnThreadAround(const std::function<void()> &step)
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, released = false;
        // Called on the pass's thread: it reports that it is inside the call, then waits there
        // until the test releases it.
        duringSummaryOfB([&] {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        bool result = false;
        std::exception_ptr error;
        std::thread pass([&] {
            try {
                result = refresh(QString(), "3");
            } catch (...) {
                // An exception that left the thread function would end the program, so it is
                // carried over and thrown again on the test's thread.
                error = std::current_exception();
            }
        });
        {
            std::unique_lock lock(mutex);
            // The step must not begin before the pass is inside B's call. The condition also
            // covers the case where the signal came before this wait.
            changed.wait(lock, [&] { return inside; });
        }
        // Runs with the mutex released and the pass held inside the host's call, which makes the
        // moment of the change the same in every run.
        step();
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        pass.join();
        // The result and the error are read without the lock, since the thread has been joined.
        if (error)
            std::rethrow_exception(error);
        return result;
    }
};

TEST_F(ConcurrentRefreshTest, MachinesFreedWhileAPassWaitsForTheHost)
{
    // Fills the collection first, so that the pass below updates existing items and loses them
    // while it waits.
    ASSERT_TRUE(refresh(QString(), "3"));
    clock->advance(5000);
    EXPECT_TRUE(refreshOnThreadAround([this] { manager->ClearMachines(host); }));
    // B's summary arrived for a machine that is gone: it is not brought back by that pass.
    EXPECT_EQ(machineNames(), QStringList({kC}));
    ASSERT_TRUE(refresh(QString(), "3"));
    expectEveryMachineOnce();
}

TEST_F(ConcurrentRefreshTest, HostFreedWhileAPassWaitsForIt)
{
    ASSERT_TRUE(refresh(QString(), "3"));
    clock->advance(5000);
    // The pass has to notice that its host is gone and answer false, without throwing or touching
    // the freed item.
    EXPECT_FALSE(refreshOnThreadAround([this] {
        delete host;
        // The fixture's helpers use this pointer, so it must not go on naming the deleted item.
        host = nullptr;
    }));
    // The host's machines go together with the host, and the interrupted pass adds none
    // afterwards.
    EXPECT_EQ(manager->VirtualMachineCollection()->Count(), 0);
}

} // namespace

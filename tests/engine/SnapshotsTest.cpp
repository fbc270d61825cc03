// Snapshots taken, removed, removed with their children and applied on lab hosts of both
// generations: the snapshot tree and the machine the host holds afterwards.
#include "SummaryLabFixture.h"

#include "engine/core/VirtualSystemSettingData.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "lab/Processes.h"

namespace {

using namespace summarytest;
using lab::MachineState;

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kOther = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kRoot = QStringLiteral("5A0E0B8C-1111-4222-8333-000000000001");
const QString kChild = QStringLiteral("5A0E0B8C-1111-4222-8333-000000000002");
const QString kGrandchild = QStringLiteral("5A0E0B8C-1111-4222-8333-000000000003");
const QString kOthers = QStringLiteral("5A0E0B8C-1111-4222-8333-000000000009");

lab::SnapshotDescription snapshotOf(const QString &id, const QString &parent)
{
    lab::SnapshotDescription s;
    s.id = id;
    s.elementName = id.right(1);
    s.parentId = parent;
    s.created = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    return s;
}

struct Tree {
    QStringList ids;                 // in the host's order
    QHash<QString, QString> parents;
    QString current;
};

class SnapshotsTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    // The machine with root <- child <- grandchild, running on the grandchild; another machine
    // with a snapshot of its own.
    void start(MachineState state = MachineState::Off)
    {
        lab::MachineDescription vm = machineOf(kVm, QStringLiteral("VM"), state);
        vm.snapshots = {snapshotOf(kRoot, {}), snapshotOf(kChild, kRoot), snapshotOf(kGrandchild, kChild)};
        vm.currentSnapshot = kGrandchild;
        lab::MachineDescription other = machineOf(kOther, QStringLiteral("Other"), MachineState::Off);
        other.snapshots = {snapshotOf(kOthers, {})};
        other.currentSnapshot = kOthers;
        startHost(GetParam(), {vm, other});
        vmItem = manager->VirtualMachineCollection()->Add(host, versionOf(GetParam()));
        vmItem->SetName(kVm);
    }
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }
    // The item a summary read would make of the snapshot.
    TVirtualSystemSettingDataItem *item(const QString &snapshotId)
    {
        TVirtualSystemSettingDataItem *s = vmItem->VirtualSystemSettingDataCollection()->Add(versionOf(GetParam()));
        s->SetInstanceID(QStringLiteral("Microsoft:") + snapshotId);
        s->SetConfigurationID(snapshotId);
        return s;
    }
    Tree tree(const QString &machineId = kVm)
    {
        return labHost().withState([&](lab::HostState &s) {
            Tree t;
            const lab::MachineRuntime *m = s.machine(machineId);
            for (const lab::SnapshotDescription &d : m->description().snapshots) {
                t.ids << d.id;
                t.parents[d.id] = d.parentId;
            }
            t.current = m->description().currentSnapshot;
            return t;
        });
    }
    // What the host lists: the snapshots' setting data, by the namespace's own query.
    int listedSnapshots()
    {
        wmi::SWbemLocator locator;
        wmi::SWbemServices s = locator.ConnectServer(kHostName, host->StringVMIPath);
        int n = 0;
        const QString wql = v2() ? QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemType = "
                                                  "\"Microsoft:Hyper-V:Snapshot:Realized\"")
                                 : QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE SettingType = 5");
        for (const wmi::SWbemObject o : s.ExecQuery(wql))
            n += wmi::VariantToText(o.Properties_().Item(QStringLiteral("InstanceID")).Value()).isEmpty() ? 0 : 1;
        return n;
    }
    // Lets the host run the command lines it was given.
    void settle() { clock->advance(10000); }

    TVirtualMachineItem *vmItem = nullptr;
};

TEST_P(SnapshotsTest, ATakenSnapshotBecomesTheParentOfThePresentConfiguration)
{
    start();
    const int before = listedSnapshots();
    EXPECT_TRUE(manager->CreateVirtualSystemSnapshotInt(nullptr, kVm, host));
    settle();
    const Tree t = tree();
    ASSERT_EQ(t.ids.size(), 4);
    EXPECT_EQ(t.current, t.ids.last());
    EXPECT_EQ(t.parents[t.ids.last()], kGrandchild);
    EXPECT_EQ(listedSnapshots(), before + 1);
    EXPECT_EQ(tree(kOther).ids, QStringList{kOthers});
}

TEST_P(SnapshotsTest, RemovingMovesTheChildrenUpAndRemovingATreeTakesThemAlong)
{
    start();
    EXPECT_TRUE(manager->RemoveVirtualSystemSnapshotInt(nullptr, vmItem, item(kChild), host));
    settle();
    Tree t = tree();
    EXPECT_EQ(t.ids, (QStringList{kRoot, kGrandchild}));
    EXPECT_EQ(t.parents[kGrandchild], kRoot);
    EXPECT_EQ(t.current, kGrandchild);

    EXPECT_TRUE(manager->RemoveVirtualSystemSnapshotTreeInt(nullptr, vmItem, item(kRoot), host));
    settle();
    t = tree();
    EXPECT_TRUE(t.ids.isEmpty());
    EXPECT_TRUE(t.current.isEmpty());
    EXPECT_EQ(tree(kOther).ids, QStringList{kOthers});
}

TEST_P(SnapshotsTest, ApplyingLeavesTheMachineAsTheSnapshotCapturedIt)
{
    start();
    EXPECT_TRUE(manager->CreateVirtualSystemSnapshotInt(nullptr, kVm, host));
    settle();
    const QString taken = tree().ids.last();
    labHost().withState([](lab::HostState &s) { return s.machine(kVm)->configuration().processors = 4; });

    EXPECT_TRUE(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, item(taken), host));
    settle();
    EXPECT_EQ(labHost().withState([](lab::HostState &s) { return s.machine(kVm)->configuration().processors; }), 1);
    EXPECT_EQ(tree().current, taken);

    EXPECT_TRUE(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, item(kRoot), host));
    settle();
    EXPECT_EQ(tree().current, kRoot);
}

TEST_P(SnapshotsTest, ARunningMachineIsNotRevertedAndTheAnswerSaysSo)
{
    start(MachineState::Running);
    // A command line can tell only that it ended; the method's answer is the host's refusal.
    EXPECT_EQ(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, item(kRoot), host), v2());
    settle();
    EXPECT_EQ(tree().current, kGrandchild);
}

TEST_P(SnapshotsTest, ASnapshotOfAnotherMachineIsNotApplied)
{
    start();
    EXPECT_EQ(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, item(kOthers), host), v2());
    settle();
    EXPECT_EQ(tree(kOther).current, kOthers);
    EXPECT_EQ(tree().current, kGrandchild);
}

TEST_P(SnapshotsTest, NoItemOrNoConnectionDoesNothing)
{
    start();
    EXPECT_FALSE(manager->RemoveVirtualSystemSnapshotInt(nullptr, vmItem, nullptr, host));
    EXPECT_FALSE(manager->RemoveVirtualSystemSnapshotTreeInt(nullptr, vmItem, nullptr, host));
    EXPECT_FALSE(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, nullptr, host));
    for (TServerStatusType status : {ssOffline, ssConnecting}) {
        host->SetStatus(status);
        EXPECT_FALSE(manager->CreateVirtualSystemSnapshotInt(nullptr, kVm, host));
    }
    settle();
    EXPECT_EQ(tree().ids.size(), 3);
    EXPECT_TRUE(tap->methodInputs().empty());
}

TEST_P(SnapshotsTest, IdentifiersThatAreNoGuidsStartNoCommand)
{
    if (!v2())
        GTEST_SKIP() << "command lines go to the 2012 generation only";
    start();
    const QString hostile = QStringLiteral("x'}; Remove-VM -Name * -Force; {'");
    TVirtualSystemSettingDataItem *bad = item(kRoot);
    bad->SetConfigurationID(hostile);
    EXPECT_THROW(manager->RemoveVirtualSystemSnapshotInt(nullptr, vmItem, bad, host), EConfigValueError);
    EXPECT_THROW(manager->CreateVirtualSystemSnapshotInt(nullptr, hostile, host), EConfigValueError);
    EXPECT_TRUE(lab::commandLines(labHost()).isEmpty());

    // A GUID goes in as a literal, so the line is the one pipeline and nothing more.
    EXPECT_TRUE(manager->ApplyVirtualSystemSnapshotInt(nullptr, vmItem, item(kRoot), host));
    EXPECT_EQ(lab::commandLines(labHost()),
              QStringList{QStringLiteral("powershell \"Get-VM -ID '%1' | Get-VMSnapshot | Where-Object {$_.Id -eq '%2'} | "
                                         "Restore-VMSnapshot -Confirm:$false\"").arg(kVm, kRoot)});
}

INSTANTIATE_TEST_SUITE_P(Generations, SnapshotsTest,
                         ::testing::Values(lab::Generation::W2008R2SP1, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace

// Machines defined and destroyed on lab hosts of both generations: the machine found with the
// chosen name and folder, a refusal that ends the call at once, and a deletion that answers True
// only when the host deleted the machine.
#include "SummaryLabFixture.h"

#include "engine/core/PropertyBag.h"

namespace {

using namespace summarytest;
using lab::MachineState;

const QString kOff = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kRunning = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");

class MachineLifecycleTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        startHost(GetParam(), {machineOf(kOff, QStringLiteral("Off"), MachineState::Off),
                               machineOf(kRunning, QStringLiteral("Running"), MachineState::Running)});
    }
    static TPropertyBag bagOf(const QString &name, const QString &folder)
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("ElementName"), name);
        bag.Add(QStringLiteral("ExternalDataRoot"), folder);
        return bag;
    }
    // The folder the host keeps for the machine of that display name; empty when it has none.
    QString labFolderOf(const QString &elementName)
    {
        return labHost().withState([&](lab::HostState &s) {
            for (const auto &m : s.machines())
                if (m->description().elementName == elementName)
                    return m->description().dataRoot;
            return QStringLiteral("<no machine>");
        });
    }
    bool labHas(const QString &id)
    {
        return labHost().withState([&](lab::HostState &s) { return s.machine(id) != nullptr; });
    }
};

TEST_P(MachineLifecycleTest, ADefinedMachineIsFoundWithTheChosenNameAndFolder)
{
    const TPropertyBag bag = bagOf(QStringLiteral("Fresh"), QStringLiteral("C:\\VMs\\Fresh"));
    TVirtualMachineItem *vm = manager->CreateVirtualMachineInt(nullptr, host, &bag, true);
    ASSERT_NE(vm, nullptr);
    {
        InventoryLock lock;
        EXPECT_EQ(vm->FElementName, QStringLiteral("Fresh"));
        EXPECT_EQ(vm->FHost, host);
        EXPECT_TRUE(labHas(vm->FName));
    }
    // On the 2012 generation the folder travels in ConfigurationDataRoot, the property the host has.
    EXPECT_EQ(labFolderOf(QStringLiteral("Fresh")), QStringLiteral("C:\\VMs\\Fresh"));
}

TEST_P(MachineLifecycleTest, ARefusedDefineReturnsAtOnce)
{
    // A folder that is no full path: the host refuses the settings.
    const TPropertyBag bag = bagOf(QStringLiteral("Refused"), QStringLiteral("VMs\\Refused"));
    const qint64 before = clock->monotonicMs();
    EXPECT_EQ(manager->CreateVirtualMachineInt(nullptr, host, &bag, true), nullptr);
    EXPECT_LT(clock->monotonicMs() - before, 1500) << "no wait for a machine that never comes";
    EXPECT_EQ(labFolderOf(QStringLiteral("Refused")), QStringLiteral("<no machine>"));
}

TEST_P(MachineLifecycleTest, DestroyDeletesAnOffMachineAndIsRefusedForARunningOne)
{
    EXPECT_TRUE(manager->DestroyVirtualMachineInt(nullptr, kOff, host));
    EXPECT_FALSE(labHas(kOff));
    EXPECT_FALSE(manager->DestroyVirtualMachineInt(nullptr, kRunning, host)) << "the host refuses a running machine";
    EXPECT_TRUE(labHas(kRunning));
    EXPECT_FALSE(manager->DestroyVirtualMachineInt(nullptr, kOff, host)) << "gone already";
}

TEST_P(MachineLifecycleTest, TheBlockingCreationWaitsForItsWorkerAndLeavesTheHostConnected)
{
    manager->SetActive(true);
    host->SetActive(true);
    manager->SetWMILocatorTimeOutMilliSec(1000);
    const TPropertyBag bag = bagOf(QStringLiteral("Blocking"), QStringLiteral("C:\\VMs\\Blocking"));
    EXPECT_TRUE(manager->CreateVirtualMachine(host, &bag));
    EXPECT_EQ(host->Status(), ssConnected);
    EXPECT_EQ(labFolderOf(QStringLiteral("Blocking")), QStringLiteral("C:\\VMs\\Blocking"));
    EXPECT_TRUE(manager->DestroyVirtualMachine(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), host));
    EXPECT_FALSE(labHas(kOff));
}

INSTANTIATE_TEST_SUITE_P(Generations, MachineLifecycleTest,
                         ::testing::Values(lab::Generation::W2008R2SP1, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace

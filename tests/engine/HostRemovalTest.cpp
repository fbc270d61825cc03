// A host removed while its connection hangs: the removal returns at once, the host and its
// machines leave the component at once, nothing of it is raised afterwards, and the host is freed
// once its last worker and polling thread have ended, which the component's destruction awaits.
#include "ConnectTestSupport.h"

#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"

#include <chrono>
#include <thread>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV1", "generation": "2012R2",
     "machines": [{"name": "0F6E1C2A-8D3B-4C5E-9A7F-1B2C3D4E5F60", "elementName": "SQL01", "state": "running"}]},
    {"name": "HV2", "generation": "2012R2"}]})";

class HostRemovalTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
    }
    // Serves the relays until the removed hosts are freed (or a while has passed).
    bool removedHostsFreed()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (manager->HyperVServerCollection()->RemovedHostsPending() > 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ProcessPendingMessages();
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(HostRemovalTest, AHostWhoseConnectionHangsIsRemovedAtOnceAndFreedWhenItsWorkerEnds)
{
    THyperVServerItem *hv = addHost(QStringLiteral("HV1"), ssConnected);
    ASSERT_EQ(hv->ConnectInt(), ssConnected);
    ASSERT_EQ(manager->VirtualMachineCollection()->Count(), 1);
    manager->CurrentServer = hv;
    int raised = 0;
    manager->OnMachinesUpdated = [&](THyperVServerItem *) { ++raised; };

    labHost("HV1").hang();
    EXPECT_EQ(hv->Connect(0), ssConnecting);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (labHost("HV1").blockedCalls() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(labHost("HV1").blockedCalls(), 0);

    const auto before = std::chrono::steady_clock::now();
    THyperVServerCollection *hosts = manager->HyperVServerCollection();
    hosts->Delete(hosts->IndexOf(hv));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the removal waits for nothing";
    EXPECT_EQ(hosts->Count(), 0);
    EXPECT_EQ(manager->VirtualMachineCollection()->Count(), 0);
    EXPECT_EQ(manager->CurrentServer.load(), nullptr);
    EXPECT_EQ(hosts->RemovedHostsPending(), 1) << "the worker still runs for it";

    labHost("HV1").release();
    EXPECT_TRUE(removedHostsFreed());
    EXPECT_EQ(raised, 0) << "nothing is raised for a removed host";
    EXPECT_EQ(manager->VirtualMachineCollection()->Count(), 0);
}

TEST_F(HostRemovalTest, AHostRemovedWithItsPollingThreadsRunningGoesAndTheOthersStay)
{
    manager->SetPollingThreads(true);
    THyperVServerItem *hv1 = addHost(QStringLiteral("HV1"), ssConnected);
    THyperVServerItem *hv2 = addHost(QStringLiteral("HV2"), ssConnected);
    ASSERT_EQ(hv1->ConnectInt(), ssConnected);
    ASSERT_EQ(hv2->ConnectInt(), ssConnected);
    {
        connecttest::ClockDriver driver(*clock);
        manager->HyperVServerCollection()->Remove(hv1);
        EXPECT_TRUE(removedHostsFreed());
    }
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 1);
    EXPECT_EQ(manager->HyperVServerCollection()->GetItem(0), hv2);
    // A host that is no longer one of the collection's is left alone.
    manager->HyperVServerCollection()->Remove(hv1);
    EXPECT_EQ(manager->HyperVServerCollection()->RemovedHostsPending(), 0);
}

TEST_F(HostRemovalTest, TheComponentGoesWhileARemovedHostStillHangs)
{
    THyperVServerItem *hv = addHost(QStringLiteral("HV1"), ssConnected);
    ASSERT_EQ(hv->ConnectInt(), ssConnected);
    labHost("HV1").hang();
    EXPECT_EQ(hv->Connect(0), ssConnecting);
    manager->HyperVServerCollection()->Remove(hv);
    // The destruction waits for the worker, which ends once the host answers.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        labHost("HV1").release();
    });
    manager.reset();
    releaser.join();
}

} // namespace

// The component's cluster thread against a lab cluster on a manual clock: the refreshes of the
// connected clusters with their event, and clusters freed while a refresh runs.
#include "ClusterLabFixture.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/GuiRelay.h"

#include <chrono>
#include <thread>

namespace {

using clustertest::ClusterLabTest;
using connecttest::ClockDriver;

class ClusterThreadTest : public ClusterLabTest {
protected:
    void SetUp() override
    {
        ClusterLabTest::SetUp();
        manager->OnClusterUpdated = [this] {
            EXPECT_TRUE(GuiRelay::isGuiThread());
            ++updates;
        };
    }
    void TearDown() override
    {
        if (manager)
            manager->OnClusterUpdated = nullptr;
        ClusterLabTest::TearDown();
    }

    // Engine time in the thread's own steps; the cluster thread is the only polling thread here.
    void runFor(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += 200) {
            settle();
            clock->advance(200);
        }
        settle();
    }
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (clock->blockedWaiters() < 1) {
            ProcessPendingMessages();
            std::this_thread::yield();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cluster thread did not come to rest";
        }
    }

    int updates = 0;
};

TEST_F(ClusterThreadTest, ConnectedClustersAreRefreshedEveryFiveSecondsWithTheirEvent)
{
    THyperVClusterItem *cluster = connectedCluster();
    THyperVClusterItem *idle = addCluster(QStringLiteral("NOCLUSTER"));   // never connected: not refreshed
    ASSERT_EQ(idle->Status(), ssNotConnected);
    runFor(4000);
    EXPECT_EQ(updates, 0) << "the polls are off";

    manager->SetPollingThreads(true);
    runFor(6000);
    EXPECT_EQ(updates, 2) << "one refresh at once, the refresh having been due for long, then one 5 s later";
    runFor(10400);
    EXPECT_EQ(updates, 4);

    EXPECT_EQ(cluster->Status(), ssConnected);
    const int before = updates;
    manager->SetActive(false);
    runFor(10400);
    EXPECT_EQ(updates, before) << "an inactive component refreshes nothing";
}

TEST_F(ClusterThreadTest, AClusterFreedWhileItsRefreshRunsWaitsForIt)
{
    THyperVClusterItem *cluster = connectedCluster();
    manager->SetPollingThreads(true);
    labHost("HV-NODE1").setSlowMs(3000);
    labHost("HV-NODE2").setSlowMs(3000);
    // Time moves until the refresh is under way and waits in a slow call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cluster->RunningWorkers.load() == 0) {
        ProcessPendingMessages();
        if (clock->blockedWaiters() > 0)
            clock->advance(200);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    {
        ClockDriver driver(*clock, 200);
        delete cluster;
    }
    EXPECT_EQ(manager->HyperVClusterCollection()->Count(), 0);
    labHost("HV-NODE1").setSlowMs(0);
    labHost("HV-NODE2").setSlowMs(0);
    runFor(6000);
}

} // namespace

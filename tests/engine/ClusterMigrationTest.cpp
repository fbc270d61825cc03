// Live and quick migration and online/offline through the component's blocking operations
// against a lab cluster: what the cluster did (where the machine is, the resource's state), and
// False at once for a refusal, a failed connection or a resource that is not there.
#include "ClusterLabFixture.h"

namespace {

using namespace clustertest;

class ClusterMigrationTest : public ClusterLabTest {
protected:
    void SetUp() override
    {
        ClusterLabTest::SetUp();
        cluster = connectedCluster();
        node1 = member(cluster, "HV-NODE1");
        node2 = member(cluster, "HV-NODE2");
        web = manager->VirtualMachineCollection()->ItemByName(node1, kWeb);
        ASSERT_TRUE(web);
    }
    THyperVClusterItem *cluster = nullptr;
    THyperVServerItem *node1 = nullptr;
    THyperVServerItem *node2 = nullptr;
    TVirtualMachineItem *web = nullptr;
};

TEST_F(ClusterMigrationTest, ALiveMigrationMovesTheMachineToTheOtherNode)
{
    EXPECT_TRUE(manager->MigrateMachine(node1, node2, web->ClusterID));
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"WEB", "SQL", "LOCAL"}));
    clock->advance(lab::kLiveMigrationMs);
    cluster->GetClusteredResources();   // the poll is also what lets the lab's clock act
    EXPECT_EQ(machinesOn("HV-NODE2"), (QStringList{"DB", "WEB"}));
    EXPECT_EQ(labState("HV-NODE2", kWeb), lab::MachineState::Running);
    InventoryLock lock;
    EXPECT_EQ(resource(cluster, QStringLiteral("Virtual Machine WEB"))->OwnerNode, "HV-NODE2");
}

TEST_F(ClusterMigrationTest, AQuickMigrationMovesTheGroup)
{
    EXPECT_TRUE(manager->QuickMigrateMachine(node1, node2, web->ClusterOwnerGroup));
    clock->advance(lab::kGroupMoveMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"SQL", "LOCAL"}));
    EXPECT_EQ(machinesOn("HV-NODE2"), (QStringList{"DB", "WEB"}));
}

TEST_F(ClusterMigrationTest, OfflineAndOnlineChangeTheResourceAndItsMachine)
{
    const QString sql = manager->VirtualMachineCollection()->ItemByName(node1, kSql)->ClusterID;
    EXPECT_TRUE(manager->BringOnlineOffline(node1, web->ClusterID, false, 30));
    EXPECT_EQ(labCluster().resourceState(QStringLiteral("Virtual Machine WEB")), 130);
    EXPECT_FALSE(manager->BringOnlineOffline(node1, web->ClusterID, false, 30));   // under way: refused
    clock->advance(lab::kOnlineOfflineMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labState("HV-NODE1", kWeb), lab::MachineState::Off);
    EXPECT_EQ(resource(cluster, QStringLiteral("Virtual Machine WEB"))->State, 3);

    EXPECT_TRUE(manager->BringOnlineOffline(node1, sql, true, 30));
    clock->advance(lab::kOnlineOfflineMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(labState("HV-NODE1", kSql), lab::MachineState::Running);
}

TEST_F(ClusterMigrationTest, RefusalsAndFailuresAnswerFalseAtOnceAndChangeNothing)
{
    const QString sql = manager->VirtualMachineCollection()->ItemByName(node1, kSql)->ClusterID;
    THyperVServerItem *other = addHost(QStringLiteral("HV-OTHER"), ssConnected);
    struct Case {
        const char *what;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"live migration of a machine that is off", [&] { return manager->MigrateMachine(node1, node2, sql); }},
        {"live migration to the node that owns it", [&] { return manager->MigrateMachine(node1, node1, web->ClusterID); }},
        {"bringing online what is online", [&] { return manager->BringOnlineOffline(node1, web->ClusterID, true, 30); }},
        {"an id that names nothing", [&] { return manager->MigrateMachine(node1, node2, QStringLiteral("no-such-id")); }},
        {"an id that tries to widen the query",
         [&] { return manager->BringOnlineOffline(node1, QStringLiteral("x\" OR Name <> \"x"), false, 30); }},
        {"a group name that tries to widen the query",
         [&] { return manager->QuickMigrateMachine(node1, node2, QStringLiteral("WEB\" OR Name <> \"")); }},
        {"a host that is no node", [&] { return manager->MigrateMachine(other, node2, web->ClusterID); }},
        {"a destination that is down", [&] {
             labHost("HV-NODE2").setDown(true);
             const bool result = manager->MigrateMachine(node1, node2, web->ClusterID);
             labHost("HV-NODE2").setDown(false);
             return result;
         }},
        {"a source that is down", [&] {
             labHost("HV-NODE1").setDown(true);
             const bool result = manager->BringOnlineOffline(node1, web->ClusterID, false, 30);
             labHost("HV-NODE1").setDown(false);
             return result;
         }},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(c.run()) << c.what;
    clock->advance(lab::kGroupMoveMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"WEB", "SQL", "LOCAL"}));
    EXPECT_EQ(labState("HV-NODE1", kWeb), lab::MachineState::Running);
    EXPECT_EQ(labState("HV-NODE1", kSql), lab::MachineState::Off);
}

TEST_F(ClusterMigrationTest, TheConnectionTestIsSkipped)
{
    node1->SetStatus(ssOffline);
    EXPECT_TRUE(manager->MigrateMachine(node1, node2, web->ClusterID));
    EXPECT_EQ(node1->Status(), ssOffline);
    clock->advance(lab::kLiveMigrationMs);
    cluster->GetClusteredResources();
    EXPECT_EQ(machinesOn("HV-NODE2"), (QStringList{"DB", "WEB"}));
}

} // namespace

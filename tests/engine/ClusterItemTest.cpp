// A cluster's connection, members poll and resource poll against a lab cluster: member hosts of
// the component under node.suffix, the machine behind each virtual-machine resource, and the
// statuses of the failures.
#include "ClusterLabFixture.h"

namespace {

using namespace clustertest;

// Connecting polls members and resources once, but the members connect on worker threads. The test
// therefore checks the state twice: right after the connect, and again once the workers are done
// and the resources have been polled anew.
TEST_F(ClusterLabTest, ConnectMakesTemporaryMembersAndFindsTheMachinesBehindTheResources)
{
    THyperVClusterItem *cluster = addCluster();
    EXPECT_EQ(cluster->ConnectInt(), ssConnected);
    EXPECT_EQ(cluster->DNShostname(), "HV-NODE1");
    EXPECT_EQ(cluster->DNSDomainSuffix(), "lab.local");
    {
        // The workers may be changing the same items at this moment, so the fields are read under
        // the lock.
        InventoryLock lock;
        ASSERT_EQ(cluster->ServerList->Count(), 2);
        EXPECT_EQ(cluster->ServerList->Strings(0), "HV-NODE1");
        EXPECT_EQ(cluster->ServerList->Strings(1), "HV-NODE2");
        for (int i = 0; i < 2; ++i) {
            THyperVServerItem *host = cluster->ServerList->GetItem(i);
            // The list keeps the bare node name while the host is addressed by its full one:
            // HV-NODE1 becomes HV-NODE1.lab.local.
            EXPECT_EQ(host->FServerNameOrIP, cluster->ServerList->Strings(i) + ".lab.local");
            EXPECT_TRUE(host->Temporary);
            // Members are given the cluster's own credentials.
            EXPECT_EQ(host->FUserName, "LAB\\clusadmin");
            EXPECT_EQ(host->FPassword, "Clus#2");
            EXPECT_EQ(host->HyperVCluster(), cluster);
            EXPECT_EQ(host->FCSName, cluster->ServerList->Strings(i));
            // Connected without waiting: the poll went on while the connection runs.
            EXPECT_NE(host->Status(), ssNotConnected);
        }
    }
    // Waits with the lock released; a worker that needed it could not finish while this thread
    // held it.
    finishWorkers();
    EXPECT_EQ(member(cluster, "HV-NODE1")->Status(), ssConnected);
    EXPECT_EQ(member(cluster, "HV-NODE2")->Status(), ssConnected);

    // The first poll ran before the members had read their machines; the next finds them.
    cluster->GetClusteredResources();
    InventoryLock lock;
    // Three virtual machines, the cluster's name and its IP address.
    EXPECT_EQ(cluster->ClusteredResources->Count(), 5);
    const TClusteredResourceItem *name = resource(cluster, QStringLiteral("Cluster Name"));
    ASSERT_TRUE(name);
    // A core resource is listed like the others but leads to no machine.
    EXPECT_TRUE(name->CoreResource);
    EXPECT_EQ(name->VMName, QString());
    EXPECT_EQ(name->VM(), nullptr);
    struct Case {
        const char *resource, *node;
        QString machine, group;
        qint32 state;
    };
    // SQL has a different state from the other two and must still lead to its machine.
    const Case cases[] = {{"Virtual Machine WEB", "HV-NODE1", kWeb, QStringLiteral("WEB"), 2},
                          {"Virtual Machine SQL", "HV-NODE1", kSql, QStringLiteral("SQL"), 3},
                          {"Virtual Machine DB", "HV-NODE2", kDb, QStringLiteral("DB"), 2}};
    for (const Case &c : cases) {
        const TClusteredResourceItem *r = resource(cluster, QString::fromLatin1(c.resource));
        ASSERT_TRUE(r) << c.resource;
        EXPECT_EQ(r->rType, "Virtual Machine");
        EXPECT_EQ(r->OwnerNode, c.node);
        EXPECT_EQ(r->OwnerGroup, c.group);
        EXPECT_EQ(r->State, c.state);
        EXPECT_EQ(r->VMName, c.machine);
        EXPECT_EQ(r->Host(), member(cluster, c.node));
        TVirtualMachineItem *vm = r->VM();
        ASSERT_TRUE(vm) << c.resource;
        EXPECT_EQ(vm->FName, c.machine);
        EXPECT_EQ(vm->FHost, member(cluster, c.node));
        EXPECT_EQ(vm->HyperVCluster(), cluster);
        // The link runs both ways: the resource finds the machine, and the machine carries the
        // resource's id and owner group.
        EXPECT_EQ(vm->ClusterID, r->Id);
        EXPECT_EQ(vm->ClusterOwnerGroup, c.group);
    }
    EXPECT_EQ(cluster->VMList->Count(), 3);
    const TVirtualMachineItem *local = manager->VirtualMachineCollection()->ItemByName(member(cluster, "HV-NODE1"), kLocal);
    ASSERT_TRUE(local);
    // This machine runs on a member host but has no cluster resource, so it belongs to no cluster.
    // Being on a member is not enough.
    EXPECT_EQ(local->HyperVCluster(), nullptr);
}

TEST_F(ClusterLabTest, ANodeNoLongerListedLeavesTheMemberListOnly)
{
    THyperVClusterItem *cluster = connectedCluster();
    THyperVServerItem *former = addHost(QStringLiteral("HV-GONE.lab.local"), ssNotConnected, false);
    former->SetHVCluster(cluster);
    // Puts in a member that the lab cluster does not list, as if its node had since been evicted.
    cluster->ServerList->Add(QStringLiteral("HV-GONE"), former);
    ASSERT_EQ(cluster->ServerList->Count(), 3);

    cluster->GetClusterMembers();
    EXPECT_EQ(cluster->ServerList->Count(), 2);
    EXPECT_EQ(cluster->ServerList->IndexOf(former), -1);
    // Only the list entry goes. The host item stays in the manager's collection, still tied to its
    // cluster, and is found by name in any case.
    EXPECT_EQ(manager->HyperVServerCollection()->ItemByName(cluster, QStringLiteral("hv-gone.LAB.local")), former);
    EXPECT_EQ(former->HyperVCluster(), cluster);
    // A member the poll sees again is the same host item.
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 3);
}

TEST_F(ClusterLabTest, NodesWithoutADnsSuffixAreReachedByTheirBareNames)
{
    startLab(clusterLab(QString()));
    THyperVClusterItem *cluster = addCluster();
    EXPECT_EQ(cluster->ConnectInt(), ssConnected);
    EXPECT_EQ(cluster->DNSDomainSuffix(), QString());
    finishWorkers();
    THyperVServerItem *node = member(cluster, "HV-NODE2");
    ASSERT_TRUE(node);
    // Without a suffix the name must not end in a dot.
    EXPECT_EQ(node->ServerNameOrIP(), "HV-NODE2");
    EXPECT_EQ(node->Status(), ssConnected);
}

TEST_F(ClusterLabTest, FailuresGiveTheirStatus)
{
    struct Case {
        const char *name, *password;
        TServerStatusType status;
    };
    const Case cases[] = {{"NO-SUCH-CLUSTER", "Clus#2", ssOffline},   // no ping answer
                          {"HVCLUSTER", "wrong", ssOffline},           // access denied
                          {"HV-OTHER", "Clus#2", ssNoHyperV},          // no failover-cluster namespace
                          {".", "", ssNoHyperV}};                      // not pinged; no namespace either
    for (const Case &c : cases) {
        // A new cluster for each case, so no status or member carries over from the one before.
        THyperVClusterItem *cluster = addCluster(QString::fromLatin1(c.name), QString::fromLatin1(c.password));
        if (cluster->ClusterNameOrIP() == QLatin1String("."))
            cluster->SetUserName(QString());   // the local computer takes no credentials
        EXPECT_EQ(cluster->ConnectInt(), c.status) << c.name;
        // A failed connect must not leave members behind.
        EXPECT_EQ(cluster->ServerList->Count(), 0) << c.name;
    }
    // With both nodes down the name answers no ping.
    labHost("HV-NODE1").setDown(true);
    labHost("HV-NODE2").setDown(true);
    EXPECT_FALSE(addCluster()->PingCluster());
}

TEST_F(ClusterLabTest, TheBlockingConnectRunsTheClustersOwnConnect)
{
    THyperVClusterItem *cluster = addCluster();
    EXPECT_EQ(cluster->Connect(), ssConnected);
    // The result is stored on the cluster as well as returned.
    EXPECT_EQ(cluster->Status(), ssConnected);
    EXPECT_EQ(cluster->ServerList->Count(), 2);
}

TEST_F(ClusterLabTest, TheClusterRegistryIsReadUnderTheClusterName)
{
    THyperVClusterItem *cluster = connectedCluster();
    // The resource's id is part of the registry path, and the VmID value below it holds the
    // machine's id. That is how a resource is traced to its machine.
    const QString id = resource(cluster, QStringLiteral("Virtual Machine DB"))->Id;
    EXPECT_EQ(cluster->GetRegStr(QStringLiteral("Cluster\\Resources\\") + id + QStringLiteral("\\Parameters"), QStringLiteral("VmID")),
              kDb);
    // A missing key gives an empty string, not an exception.
    EXPECT_EQ(cluster->GetRegStr(QStringLiteral("Cluster\\Resources\\none\\Parameters"), QStringLiteral("VmID")), QString());
}

TEST_F(ClusterLabTest, AResourceOfANodeThatIsNoMemberKeepsItsHostAndAFailedPollDropsWhatItDidNotReach)
{
    THyperVClusterItem *cluster = connectedCluster();
    THyperVServerItem *node2 = member(cluster, "HV-NODE2");
    // Takes the node off the member list only. Its host item lives on, so the next poll can still
    // resolve the resource to it.
    cluster->ServerList->Delete(cluster->ServerList->IndexOf(node2));
    cluster->GetClusteredResources();
    {
        InventoryLock lock;
        const TClusteredResourceItem *db = resource(cluster, QStringLiteral("Virtual Machine DB"));
        ASSERT_TRUE(db);
        EXPECT_EQ(db->Host(), node2);
        ASSERT_TRUE(db->VM());
        EXPECT_EQ(db->VM()->FName, kDb);
    }

    clock->advance(1000);
    // Makes the resource query break off part-way: of the five resources, only two are reached.
    labHost("HV-NODE1").setQueryFailure(lab::QueryFailure{2, QStringLiteral("MSCluster_Resource")});
    // The error reaches the caller, yet the list has been brought up to date by then: the two
    // resources that were read stay, and the three machine resources go.
    EXPECT_THROW(cluster->GetClusteredResources(), std::exception);
    InventoryLock lock;
    ASSERT_EQ(cluster->ClusteredResources->Count(), 2);
    EXPECT_TRUE(resource(cluster, QStringLiteral("Cluster Name")));
    EXPECT_TRUE(resource(cluster, QStringLiteral("Cluster IP Address")));
}

} // namespace

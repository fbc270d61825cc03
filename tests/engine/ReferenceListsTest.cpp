// The reference lists never own what they point at and clean themselves on Count. Freed machines
// and hosts must be dropped without being read: the ASan build turns any such read into a failure.
#include "EngineFixture.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/ServerList.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using VMListTest = EngineFixture;
using ServerListTest = EngineFixture;
using ClusterTest = EngineFixture;

TEST_F(VMListTest, FreedMachineIsDroppedFromAClusterListWithoutBeingRead)
{
    THyperVServerItem *host = addHost("HV1");
    THyperVClusterItem *cluster = addCluster("C1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineItem *b = addMachine(host, "B");
    a->SetHyperVCluster(cluster);
    b->SetHyperVCluster(cluster);

    delete a;
    // A new machine is likely to take the freed one's address; the stale entry must not claim it.
    TVirtualMachineItem *c = addMachine(host, "C");
    EXPECT_EQ(cluster->VMList->Count(), 1);
    EXPECT_EQ(cluster->VMList->GetItem(0), b);
    EXPECT_EQ(c->Host(), host);
    EXPECT_EQ(host->VMList()->Count(), 2);
}

TEST_F(VMListTest, CleanUpDropsEntriesThatNoLongerBelong)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    THyperVClusterItem *c1 = addCluster("C1");
    THyperVClusterItem *c2 = addCluster("C2");

    // A host's list still holding a machine that now belongs to another host.
    TVirtualMachineItem *moved = addMachine(hv1, "M");
    moved->FHost = hv2;
    EXPECT_EQ(hv1->VMList()->Count(), 0);
    EXPECT_EQ(moved->Host(), nullptr);   // leaving through the clean-up clears the host field

    // A cluster's list holding a machine of another cluster.
    TVirtualMachineItem *clustered = addMachine(hv2, "N");
    clustered->SetHyperVCluster(c1);
    clustered->FHyperVCluster = c2;
    EXPECT_EQ(c1->VMList->Count(), 0);
    EXPECT_EQ(clustered->Host(), nullptr);

    // An entry without a machine.
    hv2->VMList()->Add(static_cast<TVirtualMachineItem *>(nullptr));
    EXPECT_EQ(hv2->VMList()->Count(), 0);
}

TEST_F(VMListTest, AddAndInsertSetTheHostFieldAlone)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    THyperVClusterItem *cluster = addCluster("C1");
    TVirtualMachineItem *a = addMachine(hv1, "A");

    hv2->VMList()->Add(a);
    EXPECT_EQ(a->Host(), hv2);
    EXPECT_EQ(hv1->VMList()->IndexOf(a), -1);   // hv1's own clean-up then lets it go

    TVirtualMachineItem *b = addMachine(hv1, "B");
    cluster->VMList->Insert(0, b);
    EXPECT_EQ(b->Host(), nullptr);              // inserting into a cluster's list leaves no host
    EXPECT_EQ(cluster->VMList->Add(wmi2012), nullptr);

    TVirtualMachineItem *made = hv1->VMList()->Add(wmi2012);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Host(), hv1);
    EXPECT_EQ(made->wmiVersion(), wmi2012);
    EXPECT_EQ(hv1->VMList()->IndexOf(made), 0);
    EXPECT_EQ(manager->VirtualMachineCollection()->NewItem, made);

    EXPECT_THROW(hv1->VMList()->GetItem(5), EStringListError);
    EXPECT_THROW(hv1->VMList()->Delete(-1), EStringListError);
    EXPECT_THROW(hv1->VMList()->Insert(99, a), EStringListError);
}

TEST_F(VMListTest, LookupsByMachineNameAndByEntryText)
{
    THyperVServerItem *host = addHost("HV1");
    THyperVClusterItem *cluster = addCluster("C1");
    TVirtualMachineItem *a = addMachine(host, "3f2504e0-aaaa");
    TVirtualMachineItem *b = addMachine(host, "3F2504E0-BBBB");
    a->SetHyperVCluster(cluster);
    b->SetHyperVCluster(cluster);
    b->SetName("3F2504E0-CCCC");   // renamed after it was entered
    TVMList *list = cluster->VMList.get();

    struct Case {
        QString name;
        TVirtualMachineItem *byName;
        TVirtualMachineItem *byStrName;
    } const cases[] = {
        {"3F2504E0-AAAA", a, a},
        {"3f2504e0-cccc", b, nullptr},
        {"3f2504e0-bbbb", nullptr, b},
        {"3F2504E0", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list->ItemByName(c.name), c.byName) << c.name.toStdString();
        EXPECT_EQ(list->ItemByStrName(c.name), c.byStrName) << c.name.toStdString();
    }
    EXPECT_EQ(list->IndexOf(b), 1);
    EXPECT_EQ(list->Strings(1), "3F2504E0-BBBB");
    list->Delete(0);
    EXPECT_EQ(a->Host(), nullptr);   // also when it leaves a cluster's list
    EXPECT_EQ(list->IndexOf(b), 0);
}

TEST_F(VMListTest, ListsStayConsistentWhileAnotherThreadLooksMachinesUp)
{
    THyperVServerItem *host = addHost("HV1");
    THyperVClusterItem *cluster = addCluster("C1");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            host->VMList()->ItemByName("VM-3");
            cluster->VMList->Count();
            manager->VirtualMachineCollection()->ItemByName(host, "VM-1");
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 100; ++round) {
        TVirtualMachineItem *m = addMachine(host, QString("VM-%1").arg(round % 5));
        m->SetHyperVCluster(cluster);
        if (round % 2)
            delete m;
    }
    done = true;
    reader.join();
    EXPECT_EQ(host->VMList()->Count(), 50);
    EXPECT_EQ(cluster->VMList->Count(), 50);
}

TEST_F(ServerListTest, CountDropsFreedHostsAndGivesTheRestTheCluster)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVClusterItem *other = addCluster("C2");
    THyperVServerItem *free = addHost("N1.corp");
    THyperVServerItem *foreign = addHost("N2.corp");
    foreign->SetHVCluster(other);
    THyperVServerItem *gone = addHost("N3.corp");
    TServerList *members = cluster->ServerList.get();
    members->Add("N1", free);
    members->Add("N2", foreign);
    members->Add("N3", gone);
    free->FHyperVCluster = nullptr;   // a member that lost its link

    delete gone;
    THyperVServerItem *later = addHost("N4.corp");   // may take the freed host's address
    EXPECT_EQ(members->Count(), 2);
    EXPECT_EQ(free->HyperVCluster(), cluster);
    EXPECT_EQ(foreign->HyperVCluster(), other);
    EXPECT_EQ(later->HyperVCluster(), nullptr);
    EXPECT_EQ(members->IndexOf(later), -1);
}

TEST_F(ServerListTest, MembersAreFoundByNodeNameOrHostName)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVServerItem *n1 = addHost("node1.corp.local");
    THyperVServerItem *n2 = addHost("node2.corp.local");
    TServerList *members = cluster->ServerList.get();
    members->Add("node1", n1);
    members->Insert(0, n2);

    struct Case {
        QString name;
        THyperVServerItem *byName;
        THyperVServerItem *byNode;
    } const cases[] = {
        {"NODE1", nullptr, n1},
        {"Node1.Corp.Local", n1, nullptr},
        {"node2.CORP.local", n2, n2},   // Insert enters a host under its ServerNameOrIP
        {"node3", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(members->ItemByName(c.name), c.byName) << c.name.toStdString();
        EXPECT_EQ(members->ItemByClusterSrvName(c.name), c.byNode) << c.name.toStdString();
    }
    EXPECT_EQ(n1->HyperVCluster(), cluster);
    EXPECT_EQ(members->Strings(0), "node2.corp.local");

    members->Delete(0);
    EXPECT_EQ(members->Count(), 1);
    EXPECT_EQ(n2->HyperVCluster(), cluster);   // leaving the list keeps the cluster link
    EXPECT_THROW(members->GetItem(1), EStringListError);
}

TEST_F(ClusterTest, ResourceReferencesReadBackOnlyWhileTheirItemsLive)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVServerItem *host = addHost("N1.corp");
    TVirtualMachineItem *vm = addMachine(host, "3F2504E0-AAAA");
    TClusteredResourceItem *resource = cluster->ClusteredResources->Add();
    EXPECT_EQ(resource->MyCluster, cluster);
    EXPECT_EQ(resource->MyRAVivezaz, manager.get());
    EXPECT_EQ(resource->VM(), nullptr);
    EXPECT_EQ(resource->Host(), nullptr);

    resource->SetHost(host);
    resource->SetVM(vm);
    EXPECT_EQ(resource->Host(), host);
    EXPECT_EQ(resource->VM(), vm);

    vm->SetName("");
    EXPECT_EQ(resource->VM(), nullptr);
    vm->SetName("3F2504E0-AAAA");

    delete vm;
    addMachine(host, "3F2504E0-BBBB");   // may take the freed machine's address
    EXPECT_EQ(resource->VM(), nullptr);

    delete host;
    addHost("N2.corp");
    EXPECT_EQ(resource->Host(), nullptr);
}

TEST_F(ClusterTest, AMachineWrittenIntoTheFieldIsYieldedAsSetThroughTheSetter)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVServerItem *host = addHost("N1.corp");
    TVirtualMachineItem *vm = addMachine(host, "3F2504E0-AAAA");
    TClusteredResourceItem *resource = cluster->ClusteredResources->Add();
    {
        InventoryLock lock;
        resource->FVM = vm;
    }
    EXPECT_EQ(resource->VM(), vm);

    delete vm;
    TVirtualMachineItem *other = addMachine(host, "3F2504E0-BBBB");   // may take the freed address
    EXPECT_EQ(resource->VM(), nullptr);
    {
        InventoryLock lock;
        resource->FVM = other;
    }
    EXPECT_EQ(resource->VM(), other);
    {
        InventoryLock lock;
        resource->FVM = nullptr;
    }
    EXPECT_EQ(resource->VM(), nullptr);
}

TEST_F(ClusterTest, ResourceAndClusterLookupsIgnoreTheCaseOfAToZ)
{
    THyperVClusterItem *c1 = addCluster("HVC1.corp");
    THyperVClusterItem *c2 = addCluster("hvc2.corp");
    TClusteredResourceCollection *resources = c1->ClusteredResources.get();
    TClusteredResourceItem *vm = resources->Add();
    vm->Id = "a1b2-c3";
    vm->Name = "Virtual Machine Web";
    TClusteredResourceItem *ip = resources->Insert(0);
    ip->Id = "ff00";
    ip->Name = "Cluster IP Address";

    EXPECT_EQ(resources->ItemById("A1B2-C3"), vm);
    EXPECT_EQ(resources->ItemByName("virtual machine WEB"), vm);
    EXPECT_EQ(resources->ItemByName("Cluster IP"), nullptr);
    EXPECT_EQ(resources->GetItem(0), ip);
    EXPECT_THROW(resources->Insert(5), std::out_of_range);

    THyperVClusterCollection *clusters = manager->HyperVClusterCollection();
    EXPECT_EQ(clusters->ItemByName("HVC2.CORP"), c2);
    EXPECT_EQ(clusters->ItemByName("hvc1.CORP"), c1);
    EXPECT_EQ(clusters->ItemByName("hvc3"), nullptr);
    EXPECT_EQ(clusters->IndexOf(c2), 1);
}

TEST_F(ClusterTest, FreedClusterLeavesItsHostsAndMachinesWithoutALink)
{
    THyperVClusterItem *cluster = addCluster("C1");
    EXPECT_EQ(cluster->Status(), ssNotConnected);
    EXPECT_EQ(cluster->ServerList->MyClusterItem, cluster);
    EXPECT_EQ(cluster->VMList->MyClusterItem, cluster);
    THyperVServerItem *member = addHost("N1.corp");
    cluster->ServerList->Add("N1", member);
    TVirtualMachineItem *vm = addMachine(member, "A");
    vm->SetHyperVCluster(cluster);
    manager->CurrentCluster = cluster;

    delete cluster;
    EXPECT_EQ(manager->HyperVClusterCollection()->Count(), 0);
    EXPECT_EQ(member->HyperVCluster(), nullptr);
    EXPECT_EQ(vm->HyperVCluster(), nullptr);
    EXPECT_EQ(vm->Host(), member);
    EXPECT_EQ(manager->CurrentCluster.load(), nullptr);
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 1);
}

} // namespace

namespace {

using CollectionIndexTest = EngineFixture;

// Every collection answers an index outside its items with the list-index error, never with a
// null item a caller would go on to use.
TEST_F(CollectionIndexTest, ABadIndexRaisesTheListIndexError)
{
    THyperVServerItem *host = addHost("HV1");
    addMachine(host, "A");
    THyperVClusterItem *cluster = addCluster("C1");
    cluster->ClusteredResources->Add();

    const struct {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"GetItem past the end", [&] { manager->VirtualMachineCollection()->GetItem(1); }},
        {"GetItem below 0", [&] { manager->HyperVServerCollection()->GetItem(-1); }},
        {"Items past the end", [&] { cluster->ClusteredResources->Items(1); }},
        {"Items of an empty collection", [&] { host->ConcreteJobCollection()->Items(0); }},
        {"Delete past the end", [&] { manager->HyperVClusterCollection()->Delete(1); }},
        {"Delete below 0", [&] { cluster->ClusteredResources->Delete(-1); }},
    };
    for (const auto &c : cases) {
        InventoryLock lock;
        EXPECT_THROW(c.call(), EListError) << c.what;
    }
    EXPECT_EQ(machineCount(), 1);
    EXPECT_EQ(manager->HyperVClusterCollection()->Count(), 1);
    EXPECT_EQ(cluster->ClusteredResources->Count(), 1);
    EXPECT_NO_THROW(cluster->ClusteredResources->Delete(0));
    EXPECT_EQ(cluster->ClusteredResources->Count(), 0);
}

} // namespace

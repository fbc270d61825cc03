// Hosts, machines and clusters found by their serial, as the windows find the items behind their
// rows: a freed item is not found, and a new one at the same address is not taken for it.
#include "EngineFixture.h"

#include <vector>

namespace {

using ItemBySerialTest = EngineFixture;

TEST_F(ItemBySerialTest, AFreedItemIsNotFoundAndANewOneKeepsItsOwnSerial)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *machine = addMachine(host, "A");
    THyperVClusterItem *cluster = addCluster("C1");
    const uint64_t hostSerial = host->ItemSerial, machineSerial = machine->ItemSerial, clusterSerial = cluster->ItemSerial;
    EXPECT_EQ(manager->HyperVServerCollection()->ItemBySerial(hostSerial), host);
    EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(machineSerial), machine);
    EXPECT_EQ(manager->HyperVClusterCollection()->ItemBySerial(clusterSerial), cluster);
    EXPECT_EQ(manager->HyperVServerCollection()->ItemBySerial(machineSerial), nullptr);

    delete machine;
    delete cluster;
    TVirtualMachineItem *next = addMachine(host, "B");
    THyperVClusterItem *nextCluster = addCluster("C2");
    EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(machineSerial), nullptr);
    EXPECT_EQ(manager->HyperVClusterCollection()->ItemBySerial(clusterSerial), nullptr);
    EXPECT_NE(next->ItemSerial, machineSerial);
    EXPECT_NE(nextCluster->ItemSerial, clusterSerial);
    EXPECT_EQ(manager->HyperVClusterCollection()->ItemBySerial(nextCluster->ItemSerial), nextCluster);
    EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(next->ItemSerial), next) << "added after a look-up";

    // Many machines, each found, then one freed from the middle.
    std::vector<TVirtualMachineItem *> many;
    for (int i = 0; i < 50; ++i)
        many.push_back(addMachine(host, QStringLiteral("M%1").arg(i)));
    for (TVirtualMachineItem *m : many)
        EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(m->ItemSerial), m);
    const uint64_t middle = many[25]->ItemSerial;
    delete many[25];
    EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(middle), nullptr);
    EXPECT_EQ(manager->VirtualMachineCollection()->ItemBySerial(many[26]->ItemSerial), many[26]);
}

} // namespace

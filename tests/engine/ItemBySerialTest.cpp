// Hosts, machines and clusters found by their serial, as the windows find the items behind their
// rows: a freed item is not found, and a new one at the same address is not taken for it.
#include "EngineFixture.h"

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
}

} // namespace

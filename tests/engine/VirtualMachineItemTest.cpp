#include "EngineFixture.h"

#include <stdexcept>

namespace {

using MachineTest = EngineFixture;

TEST_F(MachineTest, EnabledStateText)
{
    struct Case {
        TServerStatusType hostStatus;
        qint32 state;
        const char *text;
    } const cases[] = {
        {ssConnected, 2, "Running"},
        {ssConnected, 3, "Stopped"},
        {ssConnected, 32768, "Paused"},
        {ssConnected, 9, "Paused"},
        {ssConnected, 32769, "Suspended"},
        {ssConnected, 6, "Suspended"},
        {ssConnected, 32770, "Starting..."},
        {ssConnected, 10, "Starting..."},
        {ssConnected, 32771, "Snappshotting..."},
        {ssConnected, 32772, "Migrating..."},
        {ssConnected, 32773, "Saving..."},
        {ssConnected, 32774, "Stopping..."},
        {ssConnected, 32775, "Deleted"},
        {ssConnected, 32776, "Pausing..."},
        {ssConnected, 1, "Other"},
        {ssConnected, 0, "Unknown"},
        {ssConnected, 4, "Stopping..."},
        {ssConnected, 32777, "32777"},
        {ssConnected, -5, "-5"},
        {ssOffline, 2, "Host offline"},
        {ssConnecting, 3, "Host offline"},
        {ssNotConnected, 32777, "Host offline"},
    };
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *machine = addMachine(host, "A");
    for (const Case &c : cases) {
        host->SetStatus(c.hostStatus);
        machine->SetEnabledState(c.state);
        EXPECT_EQ(machine->EnabledStateAsString(), QString(c.text)) << c.state;
    }

    machine->SetHost(nullptr);
    EXPECT_EQ(machine->EnabledStateAsString(), QString());
}

TEST_F(MachineTest, SetEnabledStateKeepsThePreviousValue)
{
    TVirtualMachineItem *machine = addMachine(addHost("HV1"), "A");
    machine->SetEnabledState(2);
    machine->SetEnabledState(9);
    EXPECT_EQ(machine->EnabledState(), 9);
    EXPECT_EQ(machine->PreviousEnabledState, 2);
}

TEST_F(MachineTest, HeartBeatText)
{
    const std::pair<qint32, const char *> cases[] = {
        {2, "OK"}, {6, "Error"}, {12, "No Contact"}, {13, "Lost Communication"}, {0, "N/A"}, {3, "N/A"}, {-1, "N/A"},
    };
    TVirtualMachineItem *machine = addMachine(addHost("HV1"), "A");
    for (const auto &[code, text] : cases) {
        machine->SetHeartbeat(code);
        EXPECT_EQ(machine->HeartBeatAsString(), QString(text)) << code;
    }
}

TEST_F(MachineTest, UpTimeText)
{
    constexpr qint64 s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const std::pair<qint64, const char *> cases[] = {
        {0, "00:00:00:00"},
        {999, "00:00:00:00"},
        {1 * h + 2 * m + 3 * s, "00:01:02:03"},
        {1 * d + 1 * h + 1 * m + 1 * s, "01:01:01:01"},
        {100 * d + 5 * s, "100:00:00:05"},
        // past 2^31 ms (24.8 days) the uptime goes on counting
        {2147483648LL, "24:20:31:23"},
        {400 * d + 23 * h + 59 * m + 59 * s, "400:23:59:59"},
    };
    TVirtualMachineItem *machine = addMachine(addHost("HV1"), "A");
    for (const auto &[uptime, text] : cases) {
        machine->SetUptime(uptime);
        EXPECT_EQ(machine->UpTimeAsString(), QString(text)) << uptime;
    }
}

TEST_F(MachineTest, BootOrderText)
{
    const std::pair<const char *, const char *> cases[] = {
        {"1|2|3|0", "CD/DVD,IDE,\"Network (Emulated)\",Floppy"},
        {"", ""},
        {"2", "IDE"},
        {"3", "\"Network (Emulated)\""},
        {"00|4|1", "00,4,CD/DVD"},   // only the exact codes are named
        {"1||2", "CD/DVD,,IDE"},
    };
    TVirtualMachineItem *machine = addMachine(addHost("HV1"), "A");
    for (const auto &[order, text] : cases) {
        machine->SetBootOrder(order);
        EXPECT_EQ(machine->BootOrderAsString(), QString(text)) << order;
    }
}

TEST_F(MachineTest, LookupsByNameAndElementName)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    TVirtualMachineItem *a1 = addMachine(hv1, "3f2504e0-aaaa", "Web");
    TVirtualMachineItem *b1 = addMachine(hv1, "3F2504E0-BBBB", "web");
    TVirtualMachineItem *a2 = addMachine(hv2, "3F2504E0-AAAA", "Web");
    TVirtualMachineCollection *machines = manager->VirtualMachineCollection();

    struct Case {
        THyperVServerItem *host;
        QString name;
        TVirtualMachineItem *byName;
        TVirtualMachineItem *byElementName;
    } const cases[] = {
        {hv1, "3F2504E0-AAAA", a1, nullptr},
        {hv1, "3f2504e0-bbbb", b1, nullptr},
        {hv2, "3f2504e0-aaaa", a2, nullptr},
        {hv1, "Web", nullptr, a1},
        {hv1, "web", nullptr, b1},
        {hv1, "WEB", nullptr, nullptr},
        {hv2, "web", nullptr, nullptr},
        {nullptr, "3F2504E0-AAAA", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(machines->ItemByName(c.host, c.name), c.byName) << c.name.toStdString();
        EXPECT_EQ(machines->ItemByElementName(c.host, c.name), c.byElementName) << c.name.toStdString();
    }
}

TEST_F(MachineTest, AddEntersTheHostListAndInsertKeepsPositions)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineCollection *machines = manager->VirtualMachineCollection();
    TVirtualMachineItem *first = machines->Insert(0, host, wmi2008R2);

    EXPECT_EQ(machines->GetItem(0), first);
    EXPECT_EQ(machines->GetItem(1), a);
    EXPECT_EQ(machines->NewItem, first);
    EXPECT_EQ(first->wmiVersion(), wmi2008R2);
    EXPECT_EQ(first->MyRAVivezaz, manager.get());
    EXPECT_EQ(host->VMList()->Count(), 2);
    EXPECT_GE(host->VMList()->IndexOf(first), 0);

    EXPECT_THROW(machines->Insert(3, host, wmi2012), std::out_of_range);
    EXPECT_EQ(machines->Count(), 2);

    delete first;
    EXPECT_EQ(machines->NewItem, nullptr);
    EXPECT_EQ(host->VMList()->Count(), 1);
}

TEST_F(MachineTest, HostAccessorMovesTheMachineBetweenHostLists)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    TVirtualMachineItem *a = addMachine(hv1, "A");
    TVirtualMachineItem *b = addMachine(hv1, "B");

    a->SetHost(hv1);   // the same host: nothing changes
    EXPECT_EQ(hv1->VMList()->Count(), 2);
    EXPECT_EQ(hv1->VMList()->GetItem(0), a);

    a->SetHost(hv2);
    EXPECT_EQ(a->Host(), hv2);
    EXPECT_EQ(hv1->VMList()->Count(), 1);
    EXPECT_EQ(hv1->VMList()->GetItem(0), b);
    EXPECT_EQ(hv2->VMList()->Count(), 1);
    EXPECT_EQ(hv2->VMList()->ItemByName("a"), a);

    a->SetHost(nullptr);
    EXPECT_EQ(a->Host(), nullptr);
    EXPECT_EQ(hv2->VMList()->Count(), 0);
    EXPECT_EQ(machineCount(), 2);   // the machine itself stays
}

TEST_F(MachineTest, ClusterAccessorMovesOnlyThatMachineBetweenClusterLists)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineItem *b = addMachine(host, "B");
    THyperVClusterItem *c1 = addCluster("C1");
    THyperVClusterItem *c2 = addCluster("C2");

    a->SetHyperVCluster(c1);
    b->SetHyperVCluster(c1);
    EXPECT_EQ(c1->VMList->Count(), 2);

    a->SetHyperVCluster(c2);
    EXPECT_EQ(a->HyperVCluster(), c2);
    EXPECT_EQ(c1->VMList->Count(), 1);
    EXPECT_EQ(c1->VMList->GetItem(0), b);
    EXPECT_EQ(c2->VMList->Count(), 1);
    EXPECT_EQ(c2->VMList->GetItem(0), a);
    EXPECT_EQ(b->Host(), host);
}

TEST_F(MachineTest, MemorySizeIsReadFromTheHostOnlyWhileBelowOne)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *machine = addMachine(host, "A");
    manager->memoryReadGives = 2048;

    EXPECT_EQ(machine->ReadMemoryVirtualQuantity(), 2048.0);
    ASSERT_EQ(manager->memoryCalls.size(), 1u);
    EXPECT_EQ(manager->memoryCalls[0].machineName, "A");
    EXPECT_EQ(manager->memoryCalls[0].server, host);

    EXPECT_EQ(machine->MemoryVirtualQuantity(), 2048.0);
    EXPECT_EQ(manager->memoryCalls.size(), 1u);

    machine->SetMemoryVirtualQuantity(0.5);
    manager->memoryReadGives = 0;
    EXPECT_EQ(machine->ReadMemoryVirtualQuantity(), 0.5);
    EXPECT_EQ(manager->memoryCalls.size(), 2u);
}

TEST_F(MachineTest, GotDevicesRelayRaisesTheEventOnlyWithAHandler)
{
    TVirtualMachineItem *machine = addMachine(addHost("HV1"), "A");
    machine->OnGotMachineDevicesSync();   // no handler: nothing happens

    TVirtualMachineItem *seen = nullptr;
    manager->OnGotMachineDevices = [&](TVirtualMachineItem *m) { seen = m; };
    machine->OnGotMachineDevicesSync();
    EXPECT_EQ(seen, machine);
}

TEST_F(MachineTest, FreedMachineLeavesItsHostListAndTheFocus)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineItem *b = addMachine(host, "B");
    manager->SelectMachine(a);
    ASSERT_EQ(manager->CurrentMachine(), a);

    delete a;
    EXPECT_EQ(manager->CurrentMachine(), nullptr);
    EXPECT_EQ(host->VMList()->Count(), 1);
    EXPECT_EQ(host->VMList()->GetItem(0), b);
    EXPECT_EQ(machineCount(), 1);
}

} // namespace

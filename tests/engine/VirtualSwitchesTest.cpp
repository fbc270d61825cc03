// Virtual switches made and removed on lab hosts of both generations, and the host's physical
// adapters as the new-switch dialog lists them.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/SwitchPortItem.h"
#include "engine/hostres/NWAdapters.h"
#include "lab/Host.h"
#include "lab/Lab.h"
#include "lab/Processes.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"

#include <gtest/gtest.h>

namespace {

const QString kHost = QStringLiteral("HVNET");
const QString kSpare = QStringLiteral("Broadcom NetXtreme Gigabit Ethernet #2");
const QString kUsed = QStringLiteral("Intel(R) Ethernet I350");
const QString kMachine = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

struct Generation {
    lab::Generation lab;
    TWMIVersionType engine;
    const char *nameSpace;
};

class VirtualSwitchesTest : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        lab::HostDescription h;
        h.name = kHost;
        h.generation = GetParam().lab;
        h.switches = {{QString(), QStringLiteral("LAN"), lab::SwitchKind::External, kUsed, true}};
        lab::PhysicalAdapterDescription used;
        used.elementName = kUsed;
        used.guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
        used.addresses = {QStringLiteral("192.0.2.10")};
        used.masks = {QStringLiteral("255.255.255.0")};
        used.gateways = {QStringLiteral("192.0.2.1")};
        used.macAddress = QStringLiteral("00:15:5D:00:00:01");
        lab::PhysicalAdapterDescription spare;
        spare.elementName = kSpare;
        spare.guid = QStringLiteral("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
        spare.addresses = {QStringLiteral("198.51.100.7"), QStringLiteral("fe80::7")};
        spare.masks = {QStringLiteral("255.255.255.0"), QStringLiteral("64")};
        spare.macAddress = QStringLiteral("00:15:5D:00:00:02");
        h.adapters = {used, spare};
        lab::MachineDescription m;
        m.id = kMachine;
        m.elementName = QStringLiteral("WEB");
        h.machines.push_back(m);
        lab::LabDescription d;
        d.hosts.push_back(h);
        lab = std::make_unique<lab::Lab>(d, lab::LabOptions{clock, QStringLiteral("LABPC")});
        lab->install();

        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        host = manager->HyperVServerCollection()->Add();
        host->SetServerNameOrIP(kHost);
        {
            InventoryLock lock;
            host->StringVMIPath = QString::fromLatin1(GetParam().nameSpace);
        }
        host->FServerVersion = GetParam().engine;
        host->SetStatus(ssConnected);
        host->UpdateNWSwitches(nullptr);
    }
    void TearDown() override
    {
        manager.reset();
        lab->uninstall(*wmi::Directory::global());
        lab.reset();
        platform::Clock::install(nullptr);
    }

    bool gen2012() const { return GetParam().engine == wmi2012R2; }
    lab::Host &labHost() const { return *lab->host(kHost); }

    struct Seen {
        bool listed = false, internal = false, external = false;
        QString name, nic;
    };
    Seen switchNamed(const QString &elementName)
    {
        host->UpdateNWSwitches(nullptr);
        InventoryLock lock;
        const THyperVNWSwitchItem *sw = host->HyperVNWSwitchCollection()->ItemByElementName(elementName);
        if (!sw)
            return {};
        return {true, sw->FHasInternalInterface, sw->FHasExternalInterFace, sw->FName, sw->FExtNWCardNmae};
    }
    // What the host holds besides the lab file's switch: switches, their ports, host interfaces, bindings.
    struct Remains {
        size_t switches, ports, interfaces;
        bool spareBound;
    };
    Remains remains()
    {
        return labHost().withState([](lab::HostState &s) {
            return Remains{s.switches().size(), s.switchPorts().size(), s.hostInterfaces().size(), s.adapterBound(kSpare)};
        });
    }
    std::vector<TNWAdaptersObject> cards(bool removeUsed = true)
    {
        std::vector<TNWAdaptersObject> list;
        manager->EnumerateNWCards(host, list, removeUsed, false);
        return list;
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<THyperV_Manager> manager;
    THyperVServerItem *host = nullptr;
};

TEST_P(VirtualSwitchesTest, PrivateSwitchesTakeTheNextFreeName)
{
    const QString first = manager->CreateSwitchInt(nullptr, host, QString());
    ASSERT_FALSE(first.isEmpty());
    const Seen sw = switchNamed(QStringLiteral("Switch"));
    EXPECT_TRUE(sw.listed);
    EXPECT_EQ(sw.name.toUpper(), first.toUpper());
    EXPECT_FALSE(sw.internal);
    EXPECT_FALSE(sw.external);

    const QString second = manager->CreateSwitchInt(nullptr, host, QStringLiteral("switch"));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(switchNamed(QStringLiteral("switch1")).listed);
    EXPECT_NE(first, second);
}

TEST_P(VirtualSwitchesTest, AnInternalSwitchConnectsTheHost)
{
    const QString name = manager->CreateInternalSwitchInt(nullptr, host, QStringLiteral("Lab net"));
    ASSERT_FALSE(name.isEmpty());
    const Seen sw = switchNamed(QStringLiteral("Lab net"));
    EXPECT_TRUE(sw.listed);
    EXPECT_TRUE(sw.internal);
    EXPECT_FALSE(sw.external);
}

TEST_P(VirtualSwitchesTest, AnExternalSwitchBindsTheSpareAdapterAndRemovalLeavesNothing)
{
    const Remains before = remains();
    EXPECT_FALSE(before.spareBound);
    const QString name = manager->CreateExternalSwitchInt(nullptr, host, kSpare, QStringLiteral("Uplink"));
    ASSERT_FALSE(name.isEmpty());
    const Seen sw = switchNamed(QStringLiteral("Uplink"));
    EXPECT_TRUE(sw.external);
    EXPECT_TRUE(sw.internal);
    EXPECT_EQ(sw.nic, kSpare);
    EXPECT_TRUE(remains().spareBound);
    EXPECT_TRUE(cards().empty()) << "both adapters are bound now";

    EXPECT_EQ(manager->RemovewitchInt(nullptr, host, name), name);
    EXPECT_FALSE(switchNamed(QStringLiteral("Uplink")).listed);
    const Remains after = remains();
    EXPECT_EQ(after.switches, before.switches);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.interfaces, before.interfaces);
    EXPECT_FALSE(after.spareBound);
}

TEST_P(VirtualSwitchesTest, RemovingAPrivateSwitchDisconnectsItsMachines)
{
    const QString name = manager->CreateSwitchInt(nullptr, host, QStringLiteral("Isolated"));
    ASSERT_FALSE(name.isEmpty());
    labHost().withState([](lab::HostState &s) {
        lab::DeviceDescription adapter;
        adapter.id = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001");
        adapter.kind = lab::DeviceKind::SyntheticAdapter;
        adapter.switchName = QStringLiteral("Isolated");
        lab::MachineRuntime &m = *s.machine(kMachine);
        m.devices().push_back(adapter);
        s.portsForAdapters(m);
    });
    host->UpdateNWSwitches(nullptr);
    EXPECT_EQ(manager->RemovewitchInt(nullptr, host, name), name);
    EXPECT_FALSE(switchNamed(QStringLiteral("Isolated")).listed);
    EXPECT_EQ(remains().ports, 0u);
}

TEST_P(VirtualSwitchesTest, RemovingTheHostsOwnExternalSwitchFreesItsAdapter)
{
    const Seen lan = switchNamed(QStringLiteral("LAN"));
    ASSERT_TRUE(lan.external);
    EXPECT_EQ(manager->RemovewitchInt(nullptr, host, lan.name), lan.name);
    EXPECT_FALSE(switchNamed(QStringLiteral("LAN")).listed);
    EXPECT_EQ(remains().switches, 0u);
    EXPECT_EQ(cards().size(), 2u) << "both adapters are free";
}

TEST_P(VirtualSwitchesTest, ABoundAdapterIsRefusedAndNothingStaysBehind)
{
    const Remains before = remains();
    EXPECT_TRUE(manager->CreateExternalSwitchInt(nullptr, host, kUsed, QStringLiteral("Again")).isEmpty());
    EXPECT_FALSE(switchNamed(QStringLiteral("Again")).listed);
    const Remains after = remains();
    EXPECT_EQ(after.switches, before.switches);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.interfaces, before.interfaces);
}

TEST_P(VirtualSwitchesTest, AHostNotConnectedIsLeftAlone)
{
    host->SetStatus(ssOffline);
    EXPECT_TRUE(manager->CreateSwitchInt(nullptr, host, QStringLiteral("X")).isEmpty());
    std::vector<TNWAdaptersObject> list{{QStringLiteral("kept"), {}, {}, {}, {}, {}}};
    manager->EnumerateNWCards(host, list, true, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().ElementName, QStringLiteral("kept"));
    EXPECT_EQ(remains().switches, 1u);
}

TEST_P(VirtualSwitchesTest, TheAdapterListDropsTheBoundOneAndKeepsAnEmptyGatewayEmpty)
{
    const std::vector<TNWAdaptersObject> all = cards(false);
    ASSERT_EQ(all.size(), 2u);
    const std::vector<TNWAdaptersObject> free = cards();
    ASSERT_EQ(free.size(), 1u);
    const TNWAdaptersObject &a = free.front();
    EXPECT_EQ(a.ElementName, kSpare);
    EXPECT_EQ(a.ID, QStringLiteral("{66666666-7777-8888-9999-AAAAAAAAAAAA}"));
    EXPECT_EQ(a.IP, QStringLiteral("198.51.100.7|fe80::7"));
    EXPECT_EQ(a.Mask, QStringLiteral("255.255.255.0|64"));
    EXPECT_EQ(a.MAC, QStringLiteral("00:15:5D:00:00:02"));
    EXPECT_TRUE(a.GateWay.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Generations, VirtualSwitchesTest,
                         ::testing::Values(Generation{lab::Generation::W2008R2, wmi2008R2, "root\\virtualization"},
                                           Generation{lab::Generation::W2012R2, wmi2012R2, "root\\virtualization\\v2"}),
                         [](const auto &info) { return info.param.engine == wmi2012R2 ? "v2" : "v1"; });

// The 2012 generation's command lines: a hostile name stays one literal.
class SwitchLinesTest : public VirtualSwitchesTest {};

TEST_P(SwitchLinesTest, AHostileNameIsRecordedLiterally)
{
    const QString hostile = QStringLiteral("a'; Remove-VM * -Force; '$(x)`\"");
    ASSERT_FALSE(manager->CreateSwitchInt(nullptr, host, hostile).isEmpty());
    const bool recorded = labHost().withState([&](lab::HostState &s) {
        for (const lab::SwitchDescription &sw : s.switches())
            if (sw.elementName == hostile)
                return sw.notes == QLatin1String("Internal VMs only");
        return false;
    });
    EXPECT_TRUE(recorded);
    for (const lab::PowerShellCommand &c : lab::powerShellCommands(labHost()))
        EXPECT_NE(c.name.compare(QLatin1String("Remove-VM"), Qt::CaseInsensitive), 0);
}

INSTANTIATE_TEST_SUITE_P(Gen2012, SwitchLinesTest,
                         ::testing::Values(Generation{lab::Generation::W2012R2, wmi2012R2, "root\\virtualization\\v2"}),
                         [](const auto &) { return "v2"; });

} // namespace

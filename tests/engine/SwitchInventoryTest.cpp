// A host's switch and switch-port inventory against lab hosts of both generations: the records,
// the internal and external interfaces worked out from the host's own texts, and what a failed or
// refused read leaves behind.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/SwitchPortItem.h"
#include "lab/Lab.h"
#include "lab/SwitchIdentity.h"
#include "lab/Switches.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"

#include <gtest/gtest.h>

namespace {

const QString kHost = QStringLiteral("HVSW");
const QString kMachine = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kAdapter = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001");
const QString kNic = QStringLiteral("Intel(R) Ethernet I350 #2");

struct Generation {
    lab::Generation lab;
    TWMIVersionType engine;
    const char *nameSpace;
};

QString guidOf(const QString &elementName)
{
    return lab::switchGuid(kHost, {QString(), elementName, lab::SwitchKind::Private, QString()});
}

class SwitchInventoryTest : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        lab::HostDescription h;
        h.name = kHost;
        h.generation = GetParam().lab;
        h.switches = {{QString(), QStringLiteral("Private"), lab::SwitchKind::Private, QString()},
                      {QString(), QStringLiteral("Internal"), lab::SwitchKind::Internal, QString()},
                      {QString(), QStringLiteral("Shared"), lab::SwitchKind::External, kNic, true},
                      {QString(), QStringLiteral("Dedicated"), lab::SwitchKind::External, QStringLiteral("NIC 3"), false}};
        lab::MachineDescription m;
        m.id = kMachine;
        m.elementName = QStringLiteral("WEB");
        lab::DeviceDescription adapter;
        adapter.id = kAdapter;
        adapter.kind = lab::DeviceKind::SyntheticAdapter;
        adapter.switchName = QStringLiteral("Private");
        m.devices.push_back(adapter);
        h.machines.push_back(m);
        lab::LabDescription d;
        d.hosts.push_back(h);
        lab = std::make_unique<lab::Lab>(d, lab::LabOptions{clock, QStringLiteral("LABPC")});
        lab->install();

        manager = std::make_unique<THyperV_Manager>();
        host = manager->HyperVServerCollection()->Add();
        host->SetServerNameOrIP(kHost);
        {
            InventoryLock lock;
            host->StringVMIPath = QString::fromLatin1(GetParam().nameSpace);
        }
        host->FServerVersion = GetParam().engine;
        host->SetStatus(ssConnected);
    }
    void TearDown() override
    {
        manager.reset();
        lab->uninstall(*wmi::Directory::global());
        lab.reset();
        platform::Clock::install(nullptr);
    }

    THyperVNWSwitchItem *switchNamed(const QString &elementName) const
    {
        return host->HyperVNWSwitchCollection()->ItemByElementName(elementName);
    }
    bool gen2012() const { return GetParam().engine == wmi2012R2; }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<THyperV_Manager> manager;
    THyperVServerItem *host = nullptr;
};

TEST_P(SwitchInventoryTest, ReadsTheSwitchesWithTheirInterfacesAndThePorts)
{
    host->UpdateNWSwitches(nullptr);
    EXPECT_TRUE(host->GotNWSwitches);
    EXPECT_TRUE(host->GotNWSwitchPorts);

    InventoryLock lock;
    ASSERT_EQ(host->HyperVNWSwitchCollection()->Count(), 4);
    struct Case {
        const char *elementName;
        bool internal, external;
        QString nic;
    };
    // "Dedicated" is the external port alone, whose path names Msvm_ComputerSystem as its system's
    // class: that is no internal interface.
    const Case cases[] = {{"Private", false, false, QString()},
                          {"Internal", true, false, QString()},
                          {"Shared", true, true, kNic},
                          {"Dedicated", false, true, QStringLiteral("NIC 3")}};
    for (const Case &c : cases) {
        const THyperVNWSwitchItem *sw = switchNamed(QString::fromLatin1(c.elementName));
        ASSERT_TRUE(sw) << c.elementName;
        EXPECT_EQ(sw->FName, guidOf(QString::fromLatin1(c.elementName)));
        EXPECT_EQ(sw->FHasInternalInterface, c.internal) << c.elementName;
        EXPECT_EQ(sw->FHasExternalInterFace, c.external) << c.elementName;
        EXPECT_EQ(sw->FExtNWCardNmae, c.nic) << c.elementName;
        EXPECT_EQ(sw->FExternalEthernetportDevID,
                  gen2012() && !c.nic.isEmpty() ? lab::externalEthernetPortDeviceId(kHost, c.nic) : QString());
        EXPECT_EQ(sw->FEnabledState, 2);
        EXPECT_EQ(sw->FStatus, "OK");
        EXPECT_EQ(sw->FNumLearnableAddresses, gen2012() ? 0 : 2048);
    }

    // Private: the adapter's; Internal: one; Shared: two; Dedicated: one (v1 adds none for a host port).
    const THyperVNWSwitchPortCollection &ports = *host->HyperVNWSwitchPortCollection();
    EXPECT_EQ(ports.Count(), 5);
    const QString portName = lab::switchPortGuid(guidOf(QStringLiteral("Private")), kMachine, kAdapter);
    const THyperVNWSwitchPortItem *port = ports.ItemByName(portName.toUpper());
    ASSERT_TRUE(port);
    EXPECT_EQ(port->FSystemName, guidOf(QStringLiteral("Private")));
    EXPECT_EQ(port->FStatus, 0);   // "OK" is no number
    EXPECT_EQ(port->FEnabledState, 2);
    const QString cls = gen2012() ? QStringLiteral("Msvm_EthernetSwitchPort") : QStringLiteral("Msvm_SwitchPort");
    EXPECT_TRUE(port->FPath.startsWith(QStringLiteral("\\\\%1\\%2:%3.").arg(kHost, QLatin1String(GetParam().nameSpace), cls)))
        << port->FPath.toStdString();
    EXPECT_TRUE(port->FPath.contains(portName, Qt::CaseInsensitive));
}

TEST_P(SwitchInventoryTest, KeepsARecordByNameAndForgetsAnAdapterNoLongerBound)
{
    THyperVNWSwitchItem *kept = nullptr;
    {
        InventoryLock lock;
        kept = host->HyperVNWSwitchCollection()->Add(GetParam().engine);
        kept->FName = guidOf(QStringLiteral("Private")).toUpper();
        kept->FElementName = QStringLiteral("Renamed since");
        kept->FHasExternalInterFace = true;
        kept->FExtNWCardNmae = QStringLiteral("Old NIC");
        kept->FExternalEthernetportDevID = QStringLiteral("Microsoft:OLD");
        THyperVNWSwitchItem *gone = host->HyperVNWSwitchCollection()->Add(GetParam().engine);
        gone->FName = QStringLiteral("no-such-switch");
    }
    clock->advance(1000);
    host->UpdateNWSwitches(nullptr);

    InventoryLock lock;
    EXPECT_EQ(host->HyperVNWSwitchCollection()->Count(), 4);
    EXPECT_EQ(host->HyperVNWSwitchCollection()->GetItem(0), kept);
    EXPECT_EQ(kept->FElementName, "Private");
    EXPECT_FALSE(kept->FHasExternalInterFace);
    EXPECT_EQ(kept->FExtNWCardNmae, QString());
    EXPECT_EQ(kept->FExternalEthernetportDevID, QString());
    EXPECT_EQ(host->HyperVNWSwitchCollection()->ItemByName(QStringLiteral("no-such-switch")), nullptr);
}

TEST_P(SwitchInventoryTest, AFailedReadRemovesWhatItDidNotReachAndSetsNoFlag)
{
    const QString switchClass = gen2012() ? QStringLiteral("Msvm_VirtualEthernetSwitch") : QStringLiteral("Msvm_VirtualSwitch");
    host->UpdateNWSwitches(nullptr);
    host->GotNWSwitches = false;
    host->GotNWSwitchPorts = false;

    lab->host(kHost)->setQueryFailure(lab::QueryFailure{1, switchClass});
    clock->advance(1000);
    host->UpdateNWSwitches(nullptr);
    {
        InventoryLock lock;
        ASSERT_EQ(host->HyperVNWSwitchCollection()->Count(), 1);
        EXPECT_EQ(host->HyperVNWSwitchCollection()->GetItem(0)->FElementName, "Private");
        EXPECT_EQ(host->HyperVNWSwitchPortCollection()->Count(), 5);   // read anyway
    }
    EXPECT_FALSE(host->GotNWSwitches);
    EXPECT_TRUE(host->GotNWSwitchPorts);

    lab->host(kHost)->setQueryFailure(lab::QueryFailure{0, QString()});
    host->GotNWSwitchPorts = false;
    clock->advance(1000);
    host->UpdateNWSwitches(nullptr);
    InventoryLock lock;
    EXPECT_EQ(host->HyperVNWSwitchCollection()->Count(), 0);
    EXPECT_EQ(host->HyperVNWSwitchPortCollection()->Count(), 0);
    EXPECT_FALSE(host->GotNWSwitches);
    EXPECT_FALSE(host->GotNWSwitchPorts);
}

TEST_P(SwitchInventoryTest, AHostThatIsNotConnectedKeepsItsRecords)
{
    host->UpdateNWSwitches(nullptr);
    host->SetStatus(ssOffline);
    lab->host(kHost)->setDown(true);
    host->UpdateNWSwitches(nullptr);
    InventoryLock lock;
    EXPECT_EQ(host->HyperVNWSwitchCollection()->Count(), 4);
    EXPECT_EQ(host->HyperVNWSwitchPortCollection()->Count(), 5);
}

// The association walk is the 2008 generation's.
class SwitchWalkTest : public SwitchInventoryTest {};

TEST_P(SwitchWalkTest, AWalkThatFailsHalfWayKeepsWhatItFound)
{
    // Each switch's ports come one at a time before the failure: the shared switch's internal port
    // is reached, its external port is not.
    lab->host(kHost)->setQueryFailure(lab::QueryFailure{1, QStringLiteral("CIM_SwitchPort")});
    host->UpdateNWSwitches(nullptr);
    EXPECT_TRUE(host->GotNWSwitches);
    InventoryLock lock;
    EXPECT_EQ(host->HyperVNWSwitchCollection()->Count(), 4);
    EXPECT_TRUE(switchNamed(QStringLiteral("Shared"))->FHasInternalInterface);
    EXPECT_FALSE(switchNamed(QStringLiteral("Shared"))->FHasExternalInterFace);
    EXPECT_TRUE(switchNamed(QStringLiteral("Dedicated"))->FHasExternalInterFace);
    EXPECT_TRUE(switchNamed(QStringLiteral("Internal"))->FHasInternalInterface);
}

INSTANTIATE_TEST_SUITE_P(Generations, SwitchInventoryTest,
                         ::testing::Values(Generation{lab::Generation::W2008R2, wmi2008R2, "root\\virtualization"},
                                           Generation{lab::Generation::W2012R2, wmi2012R2, "root\\virtualization\\v2"}),
                         [](const auto &info) { return info.param.engine == wmi2012R2 ? "v2" : "v1"; });

INSTANTIATE_TEST_SUITE_P(Gen2008, SwitchWalkTest,
                         ::testing::Values(Generation{lab::Generation::W2008R2, wmi2008R2, "root\\virtualization"}),
                         [](const auto &) { return "v1"; });

} // namespace

// Switch ports made and deleted on lab hosts of both generations, a 2008-generation adapter
// connected through a port of its own (the new port gone again when the change fails, the port it
// leaves gone when the change is done), and an adapter's port removed with the adapter. What the
// host holds afterwards decides: the ports of its switches and the adapter's connection.
#include "DeviceLabFixture.h"

#include "engine/core/InventoryLock.h"
#include "engine/core/SwitchPortItem.h"

namespace {

using namespace devicetest;

const QString kSynthetic = QStringLiteral("Msvm_SyntheticEthernetPortSettingData");
const QString kOddSwitch = QStringLiteral("Lab \"A\\B\" 'x'");

class SwitchPortFixture : public DeviceLabTest {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        for (const QString &name : {QStringLiteral("LAN"), QStringLiteral("DMZ"), kOddSwitch}) {
            lab::SwitchDescription sw;
            sw.elementName = name;
            sw.kind = lab::SwitchKind::Internal;
            switches.push_back(sw);
        }
        startWith(devices());
    }
    virtual std::vector<DeviceDescription> devices() { return machineDevices(); }

    QString adapterId() const { return QStringLiteral("Microsoft:%1\\%2").arg(kVm, QLatin1String(kNic)); }
    const DeviceDescription adapter() { return *hostDevice(hostDevices(), QLatin1String(kNic)); }
    // The ports the host keeps on its switches (the host's own interface ports aside), as
    // "SWITCH/PORTNAME/ELEMENTNAME".
    QStringList hostPorts()
    {
        return labHost().withState([](lab::HostState &s) {
            QStringList ports;
            for (const lab::SwitchPortState &p : s.switchPorts())
                ports << s.switchByGuid(p.switchGuid)->elementName + u'/' + p.name + u'/' + p.elementName;
            return ports;
        });
    }
    bool connect(const QString &switchName, const QString &id = QString())
    {
        return manager->ConnectNWCardInt(nullptr, host, kVm, kSynthetic, id.isEmpty() ? adapterId() : id, switchName);
    }
    bool disconnect() { return manager->DisConnectNWCardInt(nullptr, host, kVm, kSynthetic, adapterId()); }
};

// --- CreateSwitchPortInt and RemoveSwitchPortInt, both generations ----------------------------------

class SwitchPortCreationTest : public SwitchPortFixture {};

TEST_P(SwitchPortCreationTest, APortIsMadeOnTheSwitchUnderTheNamesAsked)
{
    const QString made = manager->CreateSwitchPortInt(nullptr, host, QStringLiteral("dmz"), QString(), QString());
    ASSERT_FALSE(made.isEmpty());
    QStringList ports = hostPorts();
    ASSERT_EQ(ports.size(), 1);
    const QStringList parts = ports[0].split(u'/');
    EXPECT_EQ(parts[0], QStringLiteral("DMZ"));
    if (v2()) {
        // The path of the new port's allocation, named by the port; its Name is the host's own.
        EXPECT_TRUE(made.contains(QStringLiteral("Msvm_EthernetPortAllocationSettingData")));
        EXPECT_TRUE(made.contains(parts[1], Qt::CaseInsensitive));
        EXPECT_EQ(QUuid::fromString(parts[2]).isNull(), false) << parts[2].toStdString();
    } else {
        EXPECT_EQ(parts[1], parts[2]);
        EXPECT_FALSE(QUuid::fromString(parts[1]).isNull()) << parts[1].toStdString();
        EXPECT_TRUE(made.contains(QStringLiteral("Name=\"") + parts[1] + u'"'));
    }

    // Names that carry quotes and backslashes reach the host as they are, and so does the switch's.
    const QString odd = QStringLiteral("P \"1\" \\ 'x'");
    EXPECT_FALSE(manager->CreateSwitchPortInt(nullptr, host, kOddSwitch, odd, odd).isEmpty());
    ports = hostPorts();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_TRUE(ports[1].startsWith(kOddSwitch + u'/')) << ports[1].toStdString();
    EXPECT_TRUE(ports[1].endsWith(u'/' + odd)) << ports[1].toStdString();
    // Only the 2008 generation deletes a port by its Name; a 2012 host has no such port.
    EXPECT_EQ(manager->RemoveSwitchPortInt(nullptr, host, odd), !v2());
    EXPECT_EQ(hostPorts().size(), v2() ? 2 : 1);

    EXPECT_TRUE(manager->CreateSwitchPortInt(nullptr, host, QStringLiteral("WAN"), QString(), QString()).isEmpty());
    host->SetStatus(ssOffline);
    EXPECT_TRUE(manager->CreateSwitchPortInt(nullptr, host, QStringLiteral("LAN"), QString(), QString()).isEmpty());
    EXPECT_EQ(hostPorts().size(), v2() ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, SwitchPortCreationTest,
                         ::testing::Values(lab::Generation::W2008, lab::Generation::W2008R2SP1, lab::Generation::W2012,
                                           lab::Generation::W2012R2),
                         generationName);

// --- The 2008 generation's adapter connection ------------------------------------------------------

class V1AdapterConnectionTest : public SwitchPortFixture {};

TEST_P(V1AdapterConnectionTest, EachConnectionHasAPortOfItsOwnAndThePortLeftGoes)
{
    EXPECT_TRUE(connect(QStringLiteral("dmz")));
    EXPECT_EQ(adapter().switchName, QStringLiteral("DMZ"));
    const QStringList first = hostPorts();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0], QStringLiteral("DMZ/%1/%1").arg(adapter().switchPort));

    EXPECT_TRUE(connect(QStringLiteral("LAN")));
    EXPECT_EQ(adapter().switchName, QStringLiteral("LAN"));
    EXPECT_EQ(hostPorts(), QStringList{QStringLiteral("LAN/%1/%1").arg(adapter().switchPort)});

    EXPECT_TRUE(disconnect());
    EXPECT_TRUE(adapter().switchName.isEmpty());
    EXPECT_TRUE(hostPorts().isEmpty());
    // Disconnected already: nothing to leave behind.
    EXPECT_TRUE(disconnect());
}

TEST_P(V1AdapterConnectionTest, AChangeTheHostRefusesLeavesNoPortBehind)
{
    ASSERT_TRUE(connect(QStringLiteral("LAN")));
    const QStringList onLan = hostPorts();
    struct Case {
        const char *what;
        std::function<bool()> act;
    };
    const Case cases[] = {
        {"a switch the host has not", [&] { return connect(QStringLiteral("WAN")); }},
        {"an adapter the host has not", [&] { return connect(QStringLiteral("DMZ"), adapterId() + u'0'); }},
        // A machine on its way up takes no change: the new port goes, the old one stays in use.
        {"a machine changing state", [&] { return manager->SetMachineStateInt(nullptr, kVm, 2, host) && connect(QStringLiteral("DMZ")); }},
        {"a disconnection then", [&] { return disconnect(); }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.act()) << c.what;
        EXPECT_EQ(hostPorts(), onLan) << c.what;
        EXPECT_EQ(adapter().switchName, QStringLiteral("LAN")) << c.what;
    }
    clock->advance(5000);
    // A host that refuses the change outright (Failed) is no different.
    tap->setHooks({nullptr, [](const wmi::ObjectData &in, wmi::ObjectData &out) {
                       if (in.property(QStringLiteral("ComputerSystem")))
                           out.property(QStringLiteral("ReturnValue"))->value = wmi::Value::uint32(32768);
                   }});
    EXPECT_FALSE(connect(QStringLiteral("DMZ")));
    EXPECT_EQ(hostPorts(), onLan);
    tap->setHooks({});
    host->SetStatus(ssOffline);
    EXPECT_FALSE(connect(QStringLiteral("DMZ")));
    EXPECT_FALSE(disconnect());
    EXPECT_EQ(hostPorts(), onLan);
}

TEST_P(V1AdapterConnectionTest, AJobStillUnderWayWhenTheWaitEndsKeepsTheNewPort)
{
    // The host's job for the change outlasts the wait: not known to be done, but not failed either.
    manager->SetWMILocatorTimeOutMilliSec(100);
    EXPECT_FALSE(connect(QStringLiteral("DMZ")));
    clock->advance(1000);
    EXPECT_EQ(adapter().switchName, QStringLiteral("DMZ"));
    EXPECT_EQ(hostPorts(), QStringList{QStringLiteral("DMZ/%1/%1").arg(adapter().switchPort)});
}

TEST_P(V1AdapterConnectionTest, AJobCompletedWithWarningsIsDoneUnlessItNamesAnError)
{
    struct Case {
        const char *switchName;
        quint64 errorCode;
        bool done;
    };
    const Case cases[] = {{"DMZ", 0, true}, {"LAN", 32768, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switchName);
        tap->setHooks({nullptr, nullptr, [&](const QString &path, wmi::ObjectData &o) {
                           if (!path.contains(QLatin1String("Msvm_ConcreteJob"), Qt::CaseInsensitive))
                               return;
                           o.property(QStringLiteral("JobState"))->value = wmi::Value::uint(wmi::CimType::UInt16, 32768);
                           o.property(QStringLiteral("ErrorCode"))->value = wmi::Value::uint(wmi::CimType::UInt16, c.errorCode);
                       }});
        EXPECT_EQ(connect(QString::fromLatin1(c.switchName)), c.done);
    }
    tap->setHooks({});
}

TEST_P(V1AdapterConnectionTest, HostileValuesReachTheHostAsLiterals)
{
    EXPECT_TRUE(connect(kOddSwitch));
    EXPECT_EQ(adapter().switchName, kOddSwitch);
    tap->clearLog();
    const QString hostile = adapterId() + QStringLiteral("\" OR InstanceID <> \"\\");
    EXPECT_FALSE(manager->ConnectNWCardInt(nullptr, host, hostile, kSynthetic, hostile, hostile));
    const QString queries = tap->queries().join(u'\n');
    EXPECT_TRUE(queries.contains(QStringLiteral("InstanceID = \"") + THyperV_Manager::StringAsWQLString(hostile) + u'"'));
    EXPECT_TRUE(queries.contains(QStringLiteral("Name = \"") + THyperV_Manager::StringAsWQLString(hostile) + u'"'));
    EXPECT_FALSE(queries.contains(hostile));
    EXPECT_EQ(hostPorts().size(), 1);
    EXPECT_EQ(adapter().switchName, kOddSwitch);
    // A class that is no adapter's reaches no query.
    tap->clearLog();
    EXPECT_FALSE(manager->ConnectNWCardInt(nullptr, host, kVm, QStringLiteral("Msvm_ComputerSystem"), adapterId(), QStringLiteral("LAN")));
    EXPECT_TRUE(tap->queries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Generations, V1AdapterConnectionTest,
                         ::testing::Values(lab::Generation::W2008, lab::Generation::W2008R2, lab::Generation::W2008R2SP1),
                         generationName);

// --- An adapter's port removed with the adapter ----------------------------------------------------

class AdapterPortRemovalTest : public SwitchPortFixture {
protected:
    std::vector<DeviceDescription> devices() override
    {
        std::vector<DeviceDescription> all = machineDevices();
        for (DeviceDescription &d : all)
            if (d.id == QLatin1String(kNic))
                d.switchName = QStringLiteral("LAN");
        return all;
    }
    bool removeAdapter() { return manager->RemoveDeviceInt(nullptr, host, kVm, item(kNic), kSynthetic, QString()); }
    int portItems()
    {
        InventoryLock lock;
        return host->HyperVNWSwitchPortCollection()->Count();
    }
};

TEST_P(AdapterPortRemovalTest, ThePortGoesOnceTheAdapterWent)
{
    host->UpdateNWSwitchPorts(nullptr);
    const int listed = portItems();
    ASSERT_EQ(hostPorts().size(), 1);
    tap->clearLog();
    EXPECT_TRUE(removeAdapter());
    EXPECT_FALSE(hostIds().contains(QLatin1String(kNic)));
    EXPECT_TRUE(hostPorts().isEmpty());
    if (!v2()) {
        // The 2008 generation keeps the port until it is deleted, after the adapter's removal.
        const std::vector<wmi::ObjectData> calls = tap->methodInputs();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].property(QStringLiteral("ResourceSettingData")));
        EXPECT_TRUE(calls[1].property(QStringLiteral("SwitchPort")));
        EXPECT_EQ(portItems(), listed - 1);
    }
}

TEST_P(AdapterPortRemovalTest, ThePortGoesAlsoBeforeThePollListedIt)
{
    ASSERT_EQ(portItems(), 0);
    ASSERT_EQ(hostPorts().size(), 1);
    EXPECT_TRUE(removeAdapter());
    EXPECT_FALSE(hostIds().contains(QLatin1String(kNic)));
    EXPECT_TRUE(hostPorts().isEmpty());
}

TEST_P(AdapterPortRemovalTest, AnAdapterRemovalThatFailedLeavesItsPort)
{
    host->UpdateNWSwitchPorts(nullptr);
    const int listed = portItems();
    // The host answers the adapter's removal with a failure.
    tap->setHooks({nullptr, [](const wmi::ObjectData &in, wmi::ObjectData &out) {
                       if (in.property(QStringLiteral("ResourceSettingData")) || in.property(QStringLiteral("ResourceSettings")))
                           out.property(QStringLiteral("ReturnValue"))->value = wmi::Value::uint32(32768);
                   }});
    tap->clearLog();
    EXPECT_FALSE(removeAdapter());
    EXPECT_EQ(tap->methodInputs().size(), 1u);
    EXPECT_EQ(portItems(), listed);
    // A 2012 host's port goes with its adapter whatever it answers; a 2008 host's stays.
    EXPECT_EQ(hostPorts().size(), v2() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, AdapterPortRemovalTest, ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2),
                         generationName);

} // namespace

// A machine's devices read from lab hosts of both generations: kinds and parents, the adapters'
// switches, devices that went away, the Updating guard, a failed read, the event through a named
// thread, and the device refresh through the machine's component.
#include "SummaryLabFixture.h"

#include "engine/core/DeviceItem.h"
#include "engine/core/GuiRelay.h"
#include "lab/SwitchIdentity.h"

namespace {

using namespace summarytest;
using lab::DeviceDescription;
using lab::DeviceKind;

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

DeviceDescription device(const char *id, DeviceKind kind, const char *parent = "", int address = 0)
{
    DeviceDescription d;
    d.id = QLatin1String(id);
    d.kind = kind;
    d.parent = QLatin1String(parent);
    d.address = address;
    return d;
}

const char *kIde = "11111111-0000-0000-0000-000000000001";
const char *kDrive = "11111111-0000-0000-0000-000000000002";
const char *kDisk = "11111111-0000-0000-0000-000000000003";
const char *kDvd = "11111111-0000-0000-0000-000000000004";
const char *kIso = "11111111-0000-0000-0000-000000000005";
const char *kScsi = "11111111-0000-0000-0000-000000000006";
const char *kNic = "11111111-0000-0000-0000-000000000007";
const char *kLegacy = "11111111-0000-0000-0000-000000000008";
const char *kExtra = "11111111-0000-0000-0000-000000000009";

std::vector<DeviceDescription> devices()
{
    std::vector<DeviceDescription> d = {
        device(kIde, DeviceKind::IdeController),
        device(kDrive, DeviceKind::HardDiskDrive, kIde, 0),
        device(kDisk, DeviceKind::HardDisk, kDrive),
        device(kDvd, DeviceKind::DvdDrive, kIde, 1),
        device(kIso, DeviceKind::DvdMedia, kDvd),
        device(kScsi, DeviceKind::ScsiController),
        device(kNic, DeviceKind::SyntheticAdapter),
        device(kLegacy, DeviceKind::EmulatedAdapter),
    };
    d[2].path = QStringLiteral("D:\\VHD\\web.vhdx");
    d[4].path = QStringLiteral("D:\\ISO\\setup.iso");
    d[6].switchName = QStringLiteral("LAN");
    d[7].switchName = QStringLiteral("LAN");
    d[7].connectionEnabled = false;
    return d;
}

class ResourceReadTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        lab::SwitchDescription lan;
        lan.elementName = QStringLiteral("LAN");
        lan.kind = lab::SwitchKind::External;
        switches = {lan};
        startHost(GetParam(), {withDevices(devices())});
        manager->VirtualMachineCollection()->Add(host, versionOf(GetParam()))->SetName(kVm);
    }
    static lab::MachineDescription withDevices(std::vector<DeviceDescription> list)
    {
        lab::MachineDescription m = machineOf(kVm, QStringLiteral("WEB"));
        m.devices = std::move(list);
        // A snapshot keeps its own copy of the settings, which is no device of the machine.
        lab::SnapshotDescription snapshot;
        snapshot.id = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");
        snapshot.elementName = QStringLiteral("Before");
        snapshot.created = m.created;
        m.snapshots = {snapshot};
        m.currentSnapshot = snapshot.id;
        return m;
    }
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }
    THyperVDeviceCollection *collection() { return machine(kVm)->HyperVDeviceCollection(); }
    THyperVDeviceItem *item(const char *id)
    {
        return collection()->ItemByInstanceID(QStringLiteral("Microsoft:%1\\%2").arg(kVm, QLatin1String(id)), true);
    }
    bool read() { return manager->GetVirtualMachineRecourcesInt(nullptr, kVm, host, nullptr); }
    QString switchName() const { return lab::switchGuid(kHostName, switches.front()); }
};

TEST_P(ResourceReadTest, DevicesComeWithTheirKindsAndParents)
{
    const platform::TDateTime start = clock->now();
    EXPECT_TRUE(read());
    EXPECT_EQ(collection()->Count(), 8);
    EXPECT_TRUE(machine(kVm)->GotDevices);
    EXPECT_EQ(machine(kVm)->LastGotDevices.load(), start);
    EXPECT_FALSE(collection()->Updating);

    struct Kind {
        const char *id;
        qint32 resourceType;
        const char *subType;   // a fragment both generations write
        const char *parent;
    };
    const Kind kinds[] = {
        {kIde, 5, "Emulated IDE Controller", nullptr}, {kDrive, 22, "Synthetic Disk Drive", kIde},
        {kDisk, v2() ? 31 : 21, "Virtual Hard Disk", kDrive}, {kDvd, 16, "Synthetic DVD Drive", kIde},
        {kIso, v2() ? 16 : 21, "Virtual CD/DVD Disk", kDvd}, {kScsi, 6, "Synthetic SCSI Controller", nullptr},
        {kNic, 10, "Synthetic Ethernet Port", nullptr}, {kLegacy, 10, "Emulated Ethernet Port", nullptr},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.id);
        THyperVDeviceItem *d = item(k.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ResourceType(), k.resourceType);
        EXPECT_TRUE(d->ResourceSubType().contains(QLatin1String(k.subType))) << d->ResourceSubType().toStdString();
        EXPECT_EQ(collection()->GetParent(d), k.parent ? item(k.parent) : nullptr);
    }
    // The medium's file: v1 names it in Connection, v2 in HostResource.
    EXPECT_EQ(v2() ? item(kDisk)->HostResource() : item(kDisk)->Connection(), QStringLiteral("D:\\VHD\\web.vhdx"));
    EXPECT_EQ(item(kDvd)->AddressOnParent(), v2() ? QStringLiteral("1") : QString());
    EXPECT_EQ(item(kNic)->ConnectionAsSwitchName(), switchName());
    EXPECT_FALSE(item(kNic)->Path().isEmpty());
    EXPECT_TRUE(item(kLegacy)->Path().isEmpty());
    // A disabled connection leaves the adapter with its own HostResource.
    if (v2())
        EXPECT_EQ(item(kLegacy)->HostResource(), QStringLiteral("NULL"));
    else
        EXPECT_EQ(item(kLegacy)->ConnectionAsSwitchName(), switchName());
}

TEST_P(ResourceReadTest, OnlyTheLaterGenerationIsAskedForStorageAndPortAllocations)
{
    EXPECT_TRUE(read());
    const int expected = v2() ? 1 : 0;
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_StorageAllocationSettingData")), expected);
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_EthernetPortAllocationSettingData")), 2 * expected);
    for (const QString &q : tap->queries())
        EXPECT_TRUE(q.contains(kVm)) << q.toStdString();
}

TEST_P(ResourceReadTest, ADeviceThatWentAwayGoesAndOneThatStaysKeepsItsItem)
{
    EXPECT_TRUE(read());
    THyperVDeviceItem *ide = item(kIde);
    std::vector<DeviceDescription> fewer = devices();
    fewer.erase(fewer.begin() + 3, fewer.begin() + 5);   // the DVD drive and its medium
    changeHost({withDevices(fewer)});
    clock->advance(1000);
    EXPECT_TRUE(read());
    EXPECT_EQ(collection()->Count(), 6);
    EXPECT_EQ(item(kDvd), nullptr);
    EXPECT_EQ(item(kIso), nullptr);
    EXPECT_EQ(item(kIde), ide);
    EXPECT_EQ(ide->LastPoll, clock->now());
}

TEST_P(ResourceReadTest, AMachineFreedDuringTheReadIsNotWrittenAfterwards)
{
    // The summary refresh's closing step frees the machine while the read's last query, which
    // finds nothing (the machine has no emulated adapter), is under way.
    std::vector<DeviceDescription> noEmulated = devices();
    noEmulated.pop_back();
    changeHost({withDevices(noEmulated)});
    tap->setHooks({[&](const QString &wql) {
        if (wql.contains(QLatin1String("Msvm_EmulatedEthernetPortSettingData"))) {
            InventoryLock lock;
            delete machine(kVm);
        }
    }, {}});
    EXPECT_FALSE(read());
    EXPECT_EQ(machine(kVm), nullptr);
    tap->setHooks({});
}

TEST_P(ResourceReadTest, AReadUnderWayKeepsASecondOneOut)
{
    collection()->Updating = true;
    EXPECT_FALSE(read());
    EXPECT_EQ(collection()->Count(), 0);
    EXPECT_FALSE(machine(kVm)->GotDevices);
    EXPECT_TRUE(tap->queries().isEmpty());
    EXPECT_TRUE(collection()->Updating) << "the other read clears it";
}

TEST_P(ResourceReadTest, ANameTheHostDoesNotListReadsNothing)
{
    EXPECT_FALSE(manager->GetVirtualMachineRecourcesInt(nullptr, QStringLiteral("CCCCCCCC-0000-0000-0000-000000000009"), host, nullptr));
    EXPECT_TRUE(tap->queries().isEmpty());
}

TEST_P(ResourceReadTest, AFailedReadKeepsTheDevicesAndIsNotCountedAsDone)
{
    struct Case {
        const char *what;
        bool readBefore;
        std::function<void(lab::Host &)> fault;
    };
    const Case cases[] = {
        {"unreachable, never read", false, [](lab::Host &h) { h.setDown(true); }},
        {"unreachable, read before", true, [](lab::Host &h) { h.setDown(true); }},
        {"a query fails part-way", true,
         [](lab::Host &h) { h.setQueryFailure(lab::QueryFailure{0, QStringLiteral("Msvm_SyntheticEthernetPortSettingData")}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.readBefore)
            ASSERT_TRUE(read());
        const int count = collection()->Count();
        const platform::TDateTime stamp = machine(kVm)->LastGotDevices;
        c.fault(labHost());
        clock->advance(1000);
        EXPECT_FALSE(read());
        EXPECT_EQ(collection()->Count(), count);
        EXPECT_EQ(machine(kVm)->LastGotDevices.load(), stamp);
        EXPECT_EQ(machine(kVm)->GotDevices.load(), c.readBefore);
        EXPECT_FALSE(collection()->Updating);
        EXPECT_EQ(host->Status(), ssConnected);
    }
}

TEST_P(ResourceReadTest, TheBlockingFormRaisesTheEventOnTheGuiThread)
{
    std::vector<TVirtualMachineItem *> raised;
    std::vector<bool> onGui;
    manager->OnGotMachineDevices = [&](TVirtualMachineItem *m) {
        raised.push_back(m);
        onGui.push_back(GuiRelay::isGuiThread());
    };
    manager->SetActive(true);
    host->SetActive(true);
    EXPECT_TRUE(manager->GetVirtualMachineRecources(host, kVm, 10000));
    EXPECT_EQ(collection()->Count(), 8);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], machine(kVm));
    EXPECT_TRUE(onGui[0]);
    // Without a named thread the worker raises nothing.
    EXPECT_TRUE(read());
    EXPECT_EQ(raised.size(), 1u);
    manager->SetActive(false);
}

TEST_P(ResourceReadTest, RefreshItReadsThroughTheComponentAndAwaitsTheNewDeviceByItsInstanceID)
{
    EXPECT_TRUE(read());
    collection()->LastAdded = nullptr;   // as a caller does before it adds a device
    std::vector<DeviceDescription> more = devices();
    more.push_back(device(kExtra, DeviceKind::ScsiController));
    // The host shows the new device from the second read of the refresh on (a read that is under
    // way finishes on the host it began with).
    int reads = 0;
    tap->setHooks({[&](const QString &wql) {
        if (wql.contains(QLatin1String("Msvm_ResourceAllocationSettingData")) && ++reads == 1)
            changeHost({withDevices(more)});
    }, {}});
    const qint64 before = clock->monotonicMs();
    THyperVDeviceItem *added = collection()->RefreshIt(machine(kVm), true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, item(kExtra));
    EXPECT_EQ(reads, 3) << "one more pass follows the read that brings it";
    EXPECT_EQ(clock->monotonicMs() - before, 1500);
    EXPECT_TRUE(machine(kVm)->GotProcessorInformation) << "the processors are read with the devices";

    tap->setHooks({});
}

TEST_P(ResourceReadTest, RefreshItWithoutANewDeviceReadsOnceOrUntilItsDeadline)
{
    EXPECT_TRUE(read());
    // A device the last read added is what a refresh hands back, after its first read.
    THyperVDeviceItem *newest = collection()->LastAdded;
    ASSERT_NE(newest, nullptr);
    tap->clearLog();
    qint64 before = clock->monotonicMs();
    EXPECT_EQ(collection()->RefreshIt(machine(kVm), true), newest);
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_ResourceAllocationSettingData")), 1);
    EXPECT_EQ(clock->monotonicMs() - before, 500);

    // Nothing new ever comes: the reads go on until the deadline.
    collection()->LastAdded = nullptr;
    tap->clearLog();
    before = clock->monotonicMs();
    EXPECT_EQ(collection()->RefreshIt(machine(kVm), true), nullptr);
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_ResourceAllocationSettingData")), 31);
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_ProcessorSettingData")), 31);
    EXPECT_EQ(clock->monotonicMs() - before, 15500);
    EXPECT_EQ(collection()->Count(), 8);
}

TEST_P(ResourceReadTest, RefreshItHandsBackNoDeviceThatTheLastReadRemoved)
{
    EXPECT_TRUE(read());
    collection()->LastAdded = nullptr;
    std::vector<DeviceDescription> more = devices();
    more.push_back(device(kExtra, DeviceKind::ScsiController));
    std::vector<DeviceDescription> other = devices();
    other.push_back(device("11111111-0000-0000-0000-00000000000A", DeviceKind::ScsiController));
    // The awaited device comes with the second read and is gone again with the third, which adds
    // another (that may take the freed device's address).
    int reads = 0;
    tap->setHooks({[&](const QString &wql) {
        if (!wql.contains(QLatin1String("Msvm_ResourceAllocationSettingData")))
            return;
        ++reads;
        if (reads == 1)
            changeHost({withDevices(more)});
        if (reads == 2)
            changeHost({withDevices(other)});
    }, {}});
    EXPECT_EQ(collection()->RefreshIt(machine(kVm), true), nullptr);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(item(kExtra), nullptr);
    EXPECT_NE(item("11111111-0000-0000-0000-00000000000A"), nullptr);
    tap->setHooks({});
}

INSTANTIATE_TEST_SUITE_P(Generations, ResourceReadTest, ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace

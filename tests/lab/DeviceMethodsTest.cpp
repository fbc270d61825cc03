// The management service's device methods and the device cmdlets as a lab host answers them: the
// default settings and their capabilities, a removal of a device with something below it, the
// removal job of the 2012 generation, and the cmdlets a 2008 host does not have.
#include "CimTestSupport.h"

#include "lab/DeviceMethods.h"
#include "lab/Host.h"
#include "lab/Processes.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using wmi::Value;

const QByteArray kLab = R"({"hosts": [
  {"name": "HV08", "generation": "2008R2", "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "devices": [
    {"id": "D0000000-0000-0000-0000-000000000001", "kind": "ideController", "address": 0},
    {"id": "D0000000-0000-0000-0000-000000000002", "kind": "dvdDrive", "parent": "D0000000-0000-0000-0000-000000000001"},
    {"id": "D0000000-0000-0000-0000-000000000003", "kind": "dvdMedia", "parent": "D0000000-0000-0000-0000-000000000002", "path": "D:\\setup.iso"}]}]},
  {"name": "HV12", "generation": "2012R2", "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "devices": [
    {"id": "D0000000-0000-0000-0000-000000000001", "kind": "ideController", "address": 0},
    {"id": "D0000000-0000-0000-0000-000000000002", "kind": "dvdDrive", "parent": "D0000000-0000-0000-0000-000000000001"},
    {"id": "D0000000-0000-0000-0000-000000000003", "kind": "dvdMedia", "parent": "D0000000-0000-0000-0000-000000000002", "path": "D:\\setup.iso"}]}]}
]})";

const QString kIde = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\D0000000-0000-0000-0000-000000000001");
const QString kIso = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\D0000000-0000-0000-0000-000000000003");

class DeviceMethodsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);

    QString pathOf(wmi::Session &s, const QString &cls, const QString &instanceId)
    {
        const auto found = s.execQuery(QStringLiteral("SELECT * FROM %1").arg(cls), 0).objects;
        for (const wmi::ObjectData &o : found)
            if (o.property(QStringLiteral("InstanceID"))->value.toString() == instanceId)
                return o.path();
        return QString();
    }
    QString servicePath(wmi::Session &s)
    {
        return s.execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), 0).objects.at(0).path();
    }
};

TEST_F(DeviceMethodsTest, EachKindsDefaultIsMarkedByItsCapabilities)
{
    // The eight device kinds; v2 also offers the default of a switch port's connection.
    struct Case {
        const char *host, *ns;
        size_t defaults;
    };
    for (const Case &c : {Case{"HV08", "root\\virtualization", 8u}, Case{"HV12", "root\\virtualization\\v2", 9u}}) {
        SCOPED_TRACE(c.host);
        auto session = connect(*lab->host(QLatin1String(c.host)), QLatin1String(c.ns));
        const auto defines = session->execQuery(QStringLiteral("SELECT * FROM Msvm_SettingsDefineCapabilities WHERE ValueRole = 0"), 0).objects;
        EXPECT_EQ(defines.size(), c.defaults);
        for (const wmi::ObjectData &d : defines) {
            const wmi::ObjectData setting = session->getObject(d.property(QStringLiteral("PartComponent"))->value.toString());
            EXPECT_TRUE(setting.property(QStringLiteral("InstanceID"))->value.toString().endsWith(QLatin1String("\\Default")));
        }
    }
}

TEST_F(DeviceMethodsTest, ADeviceWithSomethingBelowItStaysAndTheLaterRemovalIsAJob)
{
    auto session = connect(*lab->host(QStringLiteral("HV12")), QStringLiteral("root\\virtualization\\v2"));
    const QString ide = pathOf(*session, QStringLiteral("Msvm_ResourceAllocationSettingData"), kIde);
    const QString iso = pathOf(*session, QStringLiteral("Msvm_StorageAllocationSettingData"), kIso);
    ASSERT_FALSE(ide.isEmpty());
    ASSERT_FALSE(iso.isEmpty());
    auto refs = [](const QString &p) { return Value::array(wmi::CimType::Reference, {Value::reference(p)}); };
    EXPECT_EQ(returnValue(call(*session, servicePath(*session), QStringLiteral("RemoveResourceSettings"),
                               {{QStringLiteral("ResourceSettings"), refs(ide)}})),
              32775u);
    EXPECT_FALSE(pathOf(*session, QStringLiteral("Msvm_ResourceAllocationSettingData"), kIde).isEmpty());

    const wmi::ObjectData out = call(*session, servicePath(*session), QStringLiteral("RemoveResourceSettings"),
                                     {{QStringLiteral("ResourceSettings"), refs(iso)}});
    EXPECT_EQ(returnValue(out), 4096u);
    EXPECT_TRUE(pathOf(*session, QStringLiteral("Msvm_StorageAllocationSettingData"), kIso).isEmpty());
    EXPECT_EQ(session->getObject(out.property(QStringLiteral("Job"))->value.toString()).className, QStringLiteral("Msvm_ConcreteJob"));
}

TEST_F(DeviceMethodsTest, TheHostRefusesWhatDoesNotFitItsMachine)
{
    using lab::DeviceKind;
    auto d = [](DeviceKind kind, const char *parent, int address) {
        lab::DeviceDescription x;
        x.id = QStringLiteral("NEW");
        x.kind = kind;
        x.parent = QLatin1String(parent);
        x.address = address;
        return x;
    };
    std::vector<lab::DeviceDescription> devices = {d(DeviceKind::IdeController, "", 0), d(DeviceKind::ScsiController, "", 0),
                                                   d(DeviceKind::DvdDrive, "IDE", 1), d(DeviceKind::HardDiskDrive, "SCSI", 0)};
    devices[0].id = QStringLiteral("IDE");
    devices[1].id = QStringLiteral("SCSI");
    devices[2].id = QStringLiteral("DVD");
    devices[3].id = QStringLiteral("HDD");
    struct Case {
        lab::DeviceDescription device;
        bool fits;
    };
    const Case cases[] = {
        {d(DeviceKind::HardDiskDrive, "IDE", 0), true},   {d(DeviceKind::HardDiskDrive, "IDE", 1), false},
        {d(DeviceKind::HardDiskDrive, "IDE", 2), false},  {d(DeviceKind::HardDiskDrive, "SCSI", 63), true},
        {d(DeviceKind::HardDiskDrive, "SCSI", 64), false}, {d(DeviceKind::DvdDrive, "SCSI", 1), false},
        {d(DeviceKind::HardDisk, "HDD", 0), true},        {d(DeviceKind::DvdMedia, "HDD", 0), false},
        {d(DeviceKind::HardDisk, "GONE", 0), false},      {d(DeviceKind::IdeController, "", 2), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lab::deviceRefusal(devices, c.device).isEmpty(), c.fits)
            << int(c.device.kind) << " on " << c.device.parent.toStdString() << " at " << c.device.address;
}

TEST_F(DeviceMethodsTest, A2008HostHasNoHyperVCmdlets)
{
    lab::Host &host = *lab->host(QStringLiteral("HV08"));
    auto session = connect(host, QStringLiteral("root\\CIMV2"));
    call(*session, QStringLiteral("Win32_Process"), QStringLiteral("Create"),
         {{QStringLiteral("CommandLine"), Value::string(QStringLiteral("powershell \"Get-VM -Id 'AAAAAAAA-0000-0000-0000-000000000001' | Add-VMNetworkAdapter\""))}});
    clock->advance(60000);
    session->execQuery(QStringLiteral("SELECT * FROM Win32_Process"), 0);
    const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(host);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].outcome, lab::CommandOutcome::Failed);
    EXPECT_TRUE(commands[0].error.contains(QLatin1String("is not recognized")));
}

} // namespace

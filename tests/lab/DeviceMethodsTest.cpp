// The management service's device methods and the device cmdlets as a lab host answers them: the
// default settings and their capabilities, a removal of a device with something below it, the
// removal job of the 2012 generation, and the cmdlets a 2008 host does not have.
#include "CimTestSupport.h"

#include "lab/DeviceMethods.h"
#include "lab/Host.h"
#include "lab/Processes.h"
#include "wmi/CimXml.h"

#include <algorithm>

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
    {"id": "D0000000-0000-0000-0000-000000000003", "kind": "dvdMedia", "parent": "D0000000-0000-0000-0000-000000000002", "path": "D:\\setup.iso"}]},
    {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "APP", "state": "running"}]},
  {"name": "HV12", "generation": "2012R2", "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "devices": [
    {"id": "D0000000-0000-0000-0000-000000000001", "kind": "ideController", "address": 0},
    {"id": "D0000000-0000-0000-0000-000000000002", "kind": "dvdDrive", "parent": "D0000000-0000-0000-0000-000000000001"},
    {"id": "D0000000-0000-0000-0000-000000000003", "kind": "dvdMedia", "parent": "D0000000-0000-0000-0000-000000000002", "path": "D:\\setup.iso"}]},
    {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "APP", "state": "running"}]}
]})";

const QString kOff = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kRunning = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");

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

QString computerSystemPath(const QString &name)
{
    return QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(name);
}

size_t adapterCount(lab::Host &host, const QString &machine)
{
    return host.withState([&](lab::HostState &h) {
        const auto &devices = h.machine(machine)->description().devices;
        return size_t(std::count_if(devices.begin(), devices.end(), [](const lab::DeviceDescription &d) {
            return d.kind == lab::DeviceKind::SyntheticAdapter || d.kind == lab::DeviceKind::EmulatedAdapter;
        }));
    });
}

TEST_F(DeviceMethodsTest, AClientFindsTheDefaultsByTheirIdAndNamesTheMachineBySystemOrSettings)
{
    // As OpenStack's os-win asks a 2012 host: the default by "LIKE '%\Default'", the machine by
    // its Msvm_ComputerSystem or its settings.
    lab::Host &host = *lab->host(QStringLiteral("HV12"));
    auto session = connect(host, QStringLiteral("root\\virtualization\\v2"));
    const auto defaults = session->execQuery(
        QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID LIKE '%\\Default'"), 0).objects;
    ASSERT_EQ(defaults.size(), 1u);
    const Value settings = Value::array(wmi::CimType::String, {Value::string(wmi::toCimXml(defaults.front()))});
    const QString systemSettings = pathOf(*session, QStringLiteral("Msvm_VirtualSystemSettingData"), QStringLiteral("Microsoft:") + kOff);
    ASSERT_FALSE(systemSettings.isEmpty());

    struct Case {
        const char *what;
        QString affected;
        uint32_t code;
    };
    const Case cases[] = {
        {"the machine's system", computerSystemPath(kOff), 0},
        {"the machine's settings", systemSettings, 0},
        {"the host's own system", computerSystemPath(QStringLiteral("HV12")), 32773},
        {"no such machine", computerSystemPath(QStringLiteral("AAAAAAAA-0000-0000-0000-00000000FFFF")), 32773},
    };
    size_t adapters = adapterCount(host, kOff);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const wmi::ObjectData out = call(*session, servicePath(*session), QStringLiteral("AddResourceSettings"),
                                         {{QStringLiteral("AffectedConfiguration"), Value::reference(c.affected)},
                                          {QStringLiteral("ResourceSettings"), settings}});
        EXPECT_EQ(returnValue(out), c.code);
        adapters += c.code == 0 ? 1 : 0;
        EXPECT_EQ(adapterCount(host, kOff), adapters);
    }
}

TEST_F(DeviceMethodsTest, ANetworkAdapterIsAddedOnlyToAMachineThatIsOff)
{
    // Hosts before Windows Server 2016 add network adapters only to machines that are off.
    struct Case {
        const char *host, *ns, *method, *target, *settingsName;
        bool v1;
    };
    for (const Case &c : {Case{"HV08", "root\\virtualization", "AddVirtualSystemResources", "TargetSystem", "ResourceSettingData", true},
                          Case{"HV12", "root\\virtualization\\v2", "AddResourceSettings", "AffectedConfiguration", "ResourceSettings", false}}) {
        SCOPED_TRACE(c.host);
        lab::Host &host = *lab->host(QLatin1String(c.host));
        auto session = connect(host, QLatin1String(c.ns));
        for (const char *cls : {"Msvm_SyntheticEthernetPortSettingData", "Msvm_EmulatedEthernetPortSettingData"}) {
            SCOPED_TRACE(cls);
            const auto defaults = session->execQuery(QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE '%Default'").arg(QLatin1String(cls)), 0).objects;
            ASSERT_EQ(defaults.size(), 1u);
            const Value settings = Value::array(wmi::CimType::String, {Value::string(wmi::toCimXml(defaults.front()))});
            for (const QString &machine : {kRunning, kOff}) {
                const size_t before = adapterCount(host, machine);
                const wmi::ObjectData out = call(*session, servicePath(*session), QLatin1String(c.method),
                                                 {{QLatin1String(c.target), Value::reference(computerSystemPath(machine))},
                                                  {QLatin1String(c.settingsName), settings}});
                const bool off = machine == kOff;
                EXPECT_EQ(returnValue(out), off ? 0u : 32775u);
                EXPECT_EQ(adapterCount(host, machine), before + (off ? 1 : 0));
            }
        }
    }

    // The cmdlet says so.
    lab::Host &hv12 = *lab->host(QStringLiteral("HV12"));
    const size_t adapters = adapterCount(hv12, kRunning);
    auto cimv2 = connect(hv12, QStringLiteral("root\\CIMV2"));
    call(*cimv2, QStringLiteral("Win32_Process"), QStringLiteral("Create"),
         {{QStringLiteral("CommandLine"),
           Value::string(QStringLiteral("powershell \"Get-VM -Id '%1' | Add-VMNetworkAdapter\"").arg(kRunning))}});
    clock->advance(60000);
    cimv2->execQuery(QStringLiteral("SELECT * FROM Win32_Process"), 0);
    const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(hv12);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().outcome, lab::CommandOutcome::Failed);
    EXPECT_TRUE(commands.back().error.contains(QLatin1String("current state"))) << commands.back().error.toStdString();
    EXPECT_EQ(adapterCount(hv12, kRunning), adapters);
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

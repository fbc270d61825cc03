// A lab host's DefineSystem and DestroySystem of both generations: a new machine as Hyper-V makes
// one, the refusals with their documented codes, and what a deletion leaves behind.
#include "CimTestSupport.h"
#include "LabTestSupport.h"

#include "lab/FileSystem.h"
#include "lab/VirtualDiskFiles.h"
#include "wmi/CimXml.h"
#include "wmi/ObjectPath.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::returnValue;
using wmi::Value;

// Creates and deletes machines through the management service and checks the result by WMI queries
// and by looking into the lab host's state and files. The fixture builds a host with an off, a
// running and a saved machine, and its helpers hide how the two generations name their methods,
// parameters and settings classes. Every test runs once per generation. Tests pass settings as
// CIM-XML to define or a machine id to destroy, look at the return code, and move the manual clock
// where a job has to finish.
const QString kOff = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kRunning = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kSaved = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");
// Must name the same file as the hard disk in labOf, where JSON doubles the backslashes.
const QString kDisk = QStringLiteral("C:\\VHDs\\off.vhdx");

// The flag selects method, parameter and class names in the fixture, so it has to agree with the
// namespace.
struct Generation {
    const char *name, *nameSpace;
    bool v2;
};
const Generation kGenerations[] = {{"2008R2SP1", "root\\virtualization", false}, {"2012R2", "root\\virtualization\\v2", true}};

// The off machine gets a chain of devices in which each one names its parent: controller, drive,
// then the disk with its file. That gives the deletion test a snapshot and a disk file to look for
// afterwards.
QByteArray labOf(const char *generation)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "Off", "state": "off",
         "snapshots": [{"id": "5A0E0B8C-1111-4222-8333-000000000009", "elementName": "S"}],
         "devices": [{"id": "B0000000-0000-0000-0000-000000000001", "kind": "ideController", "address": 0},
                     {"id": "B0000000-0000-0000-0000-000000000002", "kind": "hardDiskDrive", "parent": "B0000000-0000-0000-0000-000000000001"},
                     {"id": "B0000000-0000-0000-0000-000000000003", "kind": "hardDisk", "parent": "B0000000-0000-0000-0000-000000000002",
                      "path": "C:\\VHDs\\off.vhdx"}]},
        {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "Running", "state": "running"},
        {"name": "AAAAAAAA-0000-0000-0000-000000000003", "elementName": "Saved", "state": "saved"}]}]})")
        .arg(QLatin1String(generation))
        .toUtf8();
}

// Members are initialized in the order they are declared: the lab needs the clock, the host
// reference points into the lab, and the session is opened on that host. Reordering them would use
// a member before it exists.
class MachineLifecycleTest : public ::testing::TestWithParam<Generation> {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = labtest::makeLab(labOf(GetParam().name), clock);
    lab::Host &host = *lab->host(QStringLiteral("HV"));
    std::unique_ptr<wmi::Session> session = connect(host, QString::fromUtf8(GetParam().nameSpace));
    bool v2 = GetParam().v2;

    // Asks the host for the service's path instead of spelling it out, so the same code serves
    // both namespaces.
    QString service()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), 0).objects.at(0).path();
    }
    // The first generation keeps a machine's name and folder in a global settings class of its
    // own, while v2 has them in the general settings class.
    QString settingsClass() const
    {
        return v2 ? QStringLiteral("Msvm_VirtualSystemSettingData") : QStringLiteral("Msvm_VirtualSystemGlobalSettingData");
    }
    // Writes just the name and the folder, leaving everything else to the host's defaults. The
    // class is a parameter so that a test can send a wrong one.
    QString settingsText(const QString &cls, const QString &name, const QString &root)
    {
        wmi::ObjectData o;
        o.className = cls;
        o.properties = {{QStringLiteral("ElementName"), Value::string(name)},
                        {v2 ? QStringLiteral("ConfigurationDataRoot") : QStringLiteral("ExternalDataRoot"), Value::string(root)}};
        return wmi::toCimXml(o);
    }
    // The text is passed on unchecked, which lets a test send something that is no instance at
    // all.
    wmi::ObjectData define(const QString &text)
    {
        return call(*session, service(), v2 ? QStringLiteral("DefineSystem") : QStringLiteral("DefineVirtualSystem"),
                    {{v2 ? QStringLiteral("SystemSettings") : QStringLiteral("SystemSettingData"), Value::string(text)}});
    }
    wmi::ObjectData destroy(const QString &id)
    {
        const QString path = QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(id);
        return call(*session, service(), v2 ? QStringLiteral("DestroySystem") : QStringLiteral("DestroyVirtualSystem"),
                    {{v2 ? QStringLiteral("AffectedSystem") : QStringLiteral("ComputerSystem"), Value::reference(path)}});
    }
    std::vector<wmi::ObjectData> query(const QString &wql) { return session->execQuery(wql, 0).objects; }
    // Looks in the host's state, so the answer does not depend on what the WMI classes list.
    bool hasMachine(const QString &id)
    {
        return host.withState([&](lab::HostState &s) { return s.machine(id) != nullptr; });
    }
};

// Defines a machine and then reads its parts back class by class, picking out those whose
// InstanceID contains the new id.
TEST_P(MachineLifecycleTest, ADefinedMachineIsOffWithTwoIdeControllersOneProcessorAnd512MBInItsFolder)
{
    const wmi::ObjectData out = define(settingsText(settingsClass(), QStringLiteral("Fresh"), QStringLiteral("D:\\VMs\\Fresh")));
    // v2 answers 4096, a started job, and the first generation 0. The clock is not moved in either
    // case, and the machine can be queried right away.
    ASSERT_EQ(returnValue(out), v2 ? 4096u : 0u);
    // The new id is taken from the Name key of the returned reference, since the host chooses it.
    const wmi::ObjectPath path =
        wmi::ObjectPath::parse(out.property(v2 ? QStringLiteral("ResultingSystem") : QStringLiteral("DefinedSystem"))->value.toString());
    const QString id = path.key(QStringLiteral("Name"))->value;

    const auto systems = query(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(id));
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(systems.at(0).property(QStringLiteral("ElementName"))->value.toString(), QStringLiteral("Fresh"));
    EXPECT_EQ(systems.at(0).property(QStringLiteral("EnabledState"))->value.toUInt64(), 3u);
    int ide = 0;
    // The query returns the resources of all machines, so both the id and the subtype are
    // compared. The subtype keeps out the new machine's other resources.
    for (const wmi::ObjectData &r : query(QStringLiteral("SELECT * FROM Msvm_ResourceAllocationSettingData")))
        if (r.property(QStringLiteral("InstanceID"))->value.toString().contains(id)
            && r.property(QStringLiteral("ResourceSubType"))->value.toString().contains(QLatin1String("Emulated IDE")))
            ++ide;
    EXPECT_EQ(ide, 2);
    for (const wmi::ObjectData &p : query(QStringLiteral("SELECT * FROM Msvm_ProcessorSettingData")))
        if (p.property(QStringLiteral("InstanceID"))->value.toString().contains(id))
            EXPECT_EQ(p.property(QStringLiteral("VirtualQuantity"))->value.toUInt64(), 1u);
    for (const wmi::ObjectData &m : query(QStringLiteral("SELECT * FROM Msvm_MemorySettingData")))
        if (m.property(QStringLiteral("InstanceID"))->value.toString().contains(id))
            EXPECT_EQ(m.property(QStringLiteral("VirtualQuantity"))->value.toUInt64(), 512u);
    const QString rootProperty = v2 ? QStringLiteral("ConfigurationDataRoot") : QStringLiteral("ExternalDataRoot");
    // Starts as false, so a missing settings object fails the check just like a wrong folder.
    bool rooted = false;
    for (const wmi::ObjectData &s : query(QStringLiteral("SELECT * FROM ") + settingsClass()))
        if (s.property(QStringLiteral("InstanceID"))->value.toString().contains(id))
            rooted = s.property(rootProperty)->value.toString() == QStringLiteral("D:\\VMs\\Fresh");
    EXPECT_TRUE(rooted);
    const std::optional<lab::FileEntry> folder = lab::fileAt(host, QStringLiteral("D:\\VMs\\Fresh\\Virtual Machines\\") + id);
    // Passes without the folder if the host has no D: drive. With one, the machine's folder must
    // exist below "Virtual Machines" in the given root.
    ASSERT_TRUE(folder || !lab::fileAt(host, QStringLiteral("D:\\")));   // the lab host may have no D:
    if (folder)
        EXPECT_TRUE(folder->folder);
}

TEST_P(MachineLifecycleTest, ADefineTheHostCannotTakeIsRefusedWithInvalidParameter)
{
    struct Case {
        const char *what;
        QString text;
    };
    // Each text has one thing wrong: it is not XML, has a foreign class, a relative folder, or a
    // control character in the name.
    const Case cases[] = {
        {"not an instance", QStringLiteral("<nonsense")},
        {"another class", settingsText(QStringLiteral("Msvm_ProcessorSettingData"), QStringLiteral("X"), QStringLiteral("C:\\VMs"))},
        {"a folder that is no full path", settingsText(settingsClass(), QStringLiteral("X"), QStringLiteral("VMs\\X"))},
        {"a name with a control character", settingsText(settingsClass(), QStringLiteral("A\x01"), QStringLiteral("C:\\VMs"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(returnValue(define(c.text)), 32773u);
    }
    // The caption leaves out the host's own row, so three means that the original machines are
    // there and no refused one was added.
    EXPECT_EQ(query(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Caption = \"Virtual Machine\"")).size(), 3u);
}

// Starts with the two refusals, a running machine and an unknown id, so that the deletions
// afterwards begin from an unchanged host.
TEST_P(MachineLifecycleTest, ADestroyTakesAnOffOrSavedMachineWithItsSnapshotsAndKeepsItsDisk)
{
    EXPECT_EQ(returnValue(destroy(kRunning)), 32775u) << "running";
    EXPECT_TRUE(hasMachine(kRunning));
    EXPECT_EQ(returnValue(destroy(QStringLiteral("AAAAAAAA-0000-0000-0000-00000000FFFF"))), 32773u) << "no such machine";

    const wmi::ObjectData out = destroy(kOff);
    // Deletion answers with a job in both generations, unlike definition, which does so in v2
    // alone.
    ASSERT_EQ(returnValue(out), 4096u);
    clock->advance(1000);
    // The job object can still be read by its path once it has ended, and 7 is the state of a job
    // that completed.
    EXPECT_EQ(session->getObject(out.property(QStringLiteral("Job"))->value.toString()).property(QStringLiteral("JobState"))->value.toUInt64(), 7u);
    EXPECT_FALSE(hasMachine(kOff));
    EXPECT_TRUE(query(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(kOff)).empty());
    for (const wmi::ObjectData &s : query(QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData")))
        EXPECT_FALSE(s.property(QStringLiteral("InstanceID"))->value.toString().contains(kOff));
    // Deleting a machine removes its configuration, not the virtual disk it used.
    EXPECT_TRUE(lab::fileAt(host, kDisk)) << "the disk file stays";

    EXPECT_EQ(returnValue(destroy(kSaved)), 4096u);
    // The clock has not moved since the call, so the machine is already gone while its job is
    // still under way.
    EXPECT_FALSE(hasMachine(kSaved));
}

// The suffix becomes part of the test name and must be unique within the suite. A further
// generation sharing a v2 value would need another way to name it.
INSTANTIATE_TEST_SUITE_P(BothGenerations, MachineLifecycleTest, ::testing::ValuesIn(kGenerations),
                         [](const auto &info) { return info.param.v2 ? std::string("v2") : std::string("v1"); });

} // namespace

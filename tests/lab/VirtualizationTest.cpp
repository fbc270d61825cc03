// What a host serves in its namespaces: Hyper-V objects of both versions with their keys, paths,
// associations and states, and the operating system in root\CIMV2.
#include "LabTestSupport.h"

#include "lab/Virtualization.h"

namespace {

using labtest::connect;
using labtest::makeLab;
using labtest::values;

// The ids are written in upper case, the form in which the host must serve them, whatever case the
// lab file uses.
const char *kRunning = "AAAAAAAA-0000-0000-0000-000000000001";
const char *kOff = "AAAAAAAA-0000-0000-0000-000000000002";
const char *kFirst = "BBBBBBBB-0000-0000-0000-000000000001";
const char *kSecond = "BBBBBBBB-0000-0000-0000-000000000002";

// WEB's name is in lower case here and the host's too, while the tests expect both in upper case.
// WEB has been up for 60 seconds and has two snapshots, "second" being the child of "first"; no
// current snapshot is named. The offset of 60 is in minutes and shows up as +060 in the served
// times.
const QByteArray kLab = R"({"hosts": [{"name": "hv-node1", "generation": "2012", "utcOffset": 60, "upTimeSeconds": 7200,
  "machines": [
    {"name": "aaaaaaaa-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running", "upTimeSeconds": 60,
     "created": "2025-04-02T14:30:00",
     "snapshots": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "first"},
                   {"id": "BBBBBBBB-0000-0000-0000-000000000002", "elementName": "second",
                    "parent": "BBBBBBBB-0000-0000-0000-000000000001"}]},
    {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "IDLE", "state": "off"}]}]})";

struct Version {
    const char *nameSpace;
    lab::VirtualizationVersion version;
};
// Tests that loop over this table put the same questions to both namespaces of one host, so an
// expectation inside the loop must hold for both versions.
const Version kVersions[] = {{"root\\virtualization", lab::VirtualizationVersion::V1},
                             {"root\\virtualization\\v2", lab::VirtualizationVersion::V2}};

// Builds the full path with the server in upper case. Nothing checks that the system exists, so a
// test can also use it to ask for one that doesn't.
QString systemPath(const char *ns, const QString &name)
{
    return QStringLiteral("\\\\HV-NODE1\\%1:Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%2\"").arg(ns, name);
}

// GoogleTest constructs a new fixture for each TEST_F, so a clock advanced in one test doesn't
// affect the next.
class VirtualizationTest : public ::testing::Test {
protected:
    // Must stay above lab: members are initialized in the order of declaration, and the lab's
    // initializer takes this clock.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    std::unique_ptr<wmi::Session> session(const char *ns) { return connect(*lab->host("HV-NODE1"), ns); }
};

TEST_F(VirtualizationTest, ComputerSystemsCarryTheHostsIdentity)
{
    for (const Version &v : kVersions) {
        auto s = session(v.nameSpace);
        // The query names the base class, yet the objects come back as Msvm_ComputerSystem. The
        // host is listed first, then the machines in the order of the lab file.
        const wmi::QueryResult r = s->execQuery("SELECT * FROM CIM_ComputerSystem", 0);
        EXPECT_EQ(values(r, "Name"), (QStringList{"HV-NODE1", kRunning, kOff})) << v.nameSpace;
        EXPECT_EQ(values(r, "Caption"), (QStringList{"Hosting Computer System", "Virtual Machine", "Virtual Machine"}));
        EXPECT_EQ(values(r, "ElementName"), (QStringList{"HV-NODE1", "WEB", "IDLE"}));
        ASSERT_EQ(r.objects.size(), 3u);
        // Index 0 is the host, so 1 is WEB.
        const wmi::ObjectData &vm = r.objects[1];
        EXPECT_EQ(vm.className, "Msvm_ComputerSystem");
        EXPECT_EQ(vm.server, "HV-NODE1");
        EXPECT_EQ(vm.nameSpace, v.nameSpace);
        EXPECT_EQ(vm.relPath, QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(kRunning));
        EXPECT_EQ(vm.path(), systemPath(v.nameSpace, kRunning));
        // From the direct base class up to the root; the object's own class is not part of the
        // list.
        EXPECT_EQ(vm.derivation, (QStringList{"CIM_ComputerSystem", "CIM_System", "CIM_EnabledLogicalElement", "CIM_LogicalElement",
                                              "CIM_ManagedSystemElement", "CIM_ManagedElement"}));
        // "created" is read as the host's local time: 14:30 stays 14:30 and only gains the offset
        // +060.
        EXPECT_EQ(vm.property("InstallDate")->value.toString(), "20250402143000.000000+060");
    }
}

TEST_F(VirtualizationTest, MachineStatesUseEachVersionsCodes)
{
    struct Case {
        lab::MachineState state;
        uint16_t v1, v2;
    };
    // Running and Off have the same code in both versions. Paused and Saved don't: 32768 and 32769
    // in version 1 are 9 and 6 in version 2, so a code means nothing without its namespace.
    const Case cases[] = {{lab::MachineState::Running, 2, 2}, {lab::MachineState::Off, 3, 3},
                          {lab::MachineState::Paused, 32768, 9}, {lab::MachineState::Saved, 32769, 6}};
    for (const Case &c : cases) {
        EXPECT_EQ(lab::enabledState(c.state, lab::VirtualizationVersion::V1), c.v1);
        EXPECT_EQ(lab::enabledState(c.state, lab::VirtualizationVersion::V2), c.v2);
    }
    auto s = session("root\\virtualization\\v2");
    // The host is an instance of the same class, so a single result also shows that the host
    // itself is not reported as off.
    EXPECT_EQ(values(s->execQuery("SELECT EnabledState FROM Msvm_ComputerSystem WHERE EnabledState = 3", 0), "Name"),
              QStringList{kOff});
}

TEST_F(VirtualizationTest, PathsAreWrittenInTheHostsForm)
{
    auto v2 = session("root\\virtualization\\v2");
    auto cimv2 = session("root\\cimv2");
    // An empty result gives an empty string, so a missing object shows up as a failed comparison
    // and not as a read past the end of the list.
    auto relPathOf = [](wmi::Session &s, const char *wql) {
        const auto r = s.execQuery(wql, 0);
        return r.objects.empty() ? QString() : r.objects.front().relPath;
    };
    EXPECT_EQ(relPathOf(*v2, "SELECT * FROM Msvm_VirtualSystemManagementService"),
              "Msvm_VirtualSystemManagementService.CreationClassName=\"Msvm_VirtualSystemManagementService\","
              "Name=\"vmms\",SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=\"HV-NODE1\"");
    // WMI writes the path of a singleton, a class with one instance and no key, as "=@".
    EXPECT_EQ(relPathOf(*cimv2, "SELECT * FROM Win32_OperatingSystem"), "Win32_OperatingSystem=@");
    EXPECT_EQ(relPathOf(*cimv2, "SELECT * FROM Win32_ComputerSystem"), "Win32_ComputerSystem.Name=\"HV-NODE1\"");
    // A path that serves as a key value inside another path has each backslash and quote escaped
    // once more. The two backslashes before the server thus become four in the text, and eight in
    // this literal.
    const QString escapedSystem = QStringLiteral(
        "\\\\\\\\HV-NODE1\\\\root\\\\virtualization\\\\v2:Msvm_ComputerSystem.CreationClassName=\\\"Msvm_ComputerSystem\\\",Name=\\\"%1\\\"").arg(kOff);
    const QString escapedSettings = QStringLiteral(
        "\\\\\\\\HV-NODE1\\\\root\\\\virtualization\\\\v2:Msvm_VirtualSystemSettingData.InstanceID=\\\"Microsoft:%1\\\"").arg(kOff);
    // REFERENCES OF returns the association object itself, not the settings at its other end, so
    // the relative path holds both ends as keys. The temporary byte array behind constData() lives
    // until the whole expression is done, which covers the call.
    EXPECT_EQ(relPathOf(*v2, QStringLiteral("REFERENCES OF {Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"} "
                                            "WHERE ResultClass = Msvm_SettingsDefineState").arg(kOff).toUtf8().constData()),
              QStringLiteral("Msvm_SettingsDefineState.ManagedElement=\"%1\",SettingData=\"%2\"").arg(escapedSystem, escapedSettings));
    // An object read back by its own path is the same object.
    const auto vm = v2->getObject(systemPath("root\\virtualization\\v2", kRunning));
    EXPECT_EQ(vm.property("ElementName")->value.toString(), "WEB");
    // kFirst is the id of a snapshot, not of a computer system, so a well-formed path to it has to
    // fail.
    EXPECT_EQ(labtest::errorOf([&] { v2->getObject(systemPath("root\\virtualization\\v2", kFirst)); }), "Not found");
}

TEST_F(VirtualizationTest, CurrentSettingsAndSnapshotsAreAssociated)
{
    struct Case {
        const char *nameSpace;
        const char *assocClass;
        QStringList instanceIds;
    };
    const QString running = QString::fromLatin1(kRunning);
    // Both versions reach the current settings through the same association but the snapshots
    // through different ones. In version 1, Msvm_ElementSettingData gives all snapshots and
    // Msvm_PreviousSettingData the latest; in version 2, Msvm_SnapshotOfVirtualSystem and
    // Msvm_MostCurrentSnapshotInBranch do so.
    const Case cases[] = {
        {"root\\virtualization", "Msvm_SettingsDefineState", {"Microsoft:" + running}},
        {"root\\virtualization", "Msvm_ElementSettingData", {QStringLiteral("Microsoft:") + kFirst, QStringLiteral("Microsoft:") + kSecond}},
        {"root\\virtualization", "Msvm_PreviousSettingData", {QStringLiteral("Microsoft:") + kSecond}},
        {"root\\virtualization\\v2", "Msvm_SettingsDefineState", {"Microsoft:" + running}},
        {"root\\virtualization\\v2", "Msvm_SnapshotOfVirtualSystem", {QStringLiteral("Microsoft:") + kFirst, QStringLiteral("Microsoft:") + kSecond}},
        {"root\\virtualization\\v2", "Msvm_MostCurrentSnapshotInBranch", {QStringLiteral("Microsoft:") + kSecond}},
    };
    for (const Case &c : cases) {
        auto s = session(c.nameSpace);
        // AssocClass chooses the relation and ResultClass keeps other kinds of related objects
        // out, so the list holds setting data only, in the order of the snapshots.
        const QString wql = QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = %2 ResultClass = Msvm_VirtualSystemSettingData")
                                .arg(systemPath(c.nameSpace, kRunning), c.assocClass);
        EXPECT_EQ(values(s->execQuery(wql, 0), "InstanceID"), c.instanceIds) << c.nameSpace << " " << c.assocClass;
    }
}

TEST_F(VirtualizationTest, SnapshotsNameTheirParents)
{
    auto v1 = session("root\\virtualization");
    // In version 1 SettingType 5 marks a snapshot, which leaves out the machine's current
    // settings.
    const auto snapshots = v1->execQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE SettingType = 5 AND SystemName = '%1'").arg(kRunning), 0);
    // Comparing the names first also proves that there are two objects, which the index accesses
    // below need.
    ASSERT_EQ(values(snapshots, "ElementName"), (QStringList{"first", "second"}));
    EXPECT_TRUE(snapshots.objects[0].property("Parent")->value.isNull());
    // Parent holds the full path of the other setting data, not just its id; for a first snapshot
    // it is null.
    EXPECT_EQ(snapshots.objects[1].property("Parent")->value.toString(), snapshots.objects[0].path());

    auto v2 = session("root\\virtualization\\v2");
    // Version 2 has no numeric type to filter by here; the string in VirtualSystemType separates
    // the current settings from the snapshots.
    const auto realized = v2->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE "
                                                       "VirtualSystemIdentifier = '%1' AND VirtualSystemType = "
                                                       "'Microsoft:Hyper-V:System:Realized'").arg(kRunning), 0);
    ASSERT_EQ(realized.objects.size(), 1u);
    // The machine runs on its newest snapshot.
    EXPECT_EQ(realized.objects[0].property("Parent")->value.toString(),
              QStringLiteral("\\\\HV-NODE1\\root\\virtualization\\v2:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(kSecond));
    // Role = Antecedent asks for the associations in which "first" is the parent, so the result is
    // its direct children. The current settings are missing from it because their parent is
    // "second".
    const auto children = v2->execQuery(QStringLiteral("ASSOCIATORS OF {Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"} "
                                                       "WHERE AssocClass = Msvm_ParentChildSettingData Role = Antecedent").arg(kFirst), 0);
    EXPECT_EQ(values(children, "ElementName"), QStringList{"second"});
}

TEST_F(VirtualizationTest, TimeOnMovesWithTheLabClock)
{
    auto s = session("root\\virtualization\\v2");
    // Each call runs the query again, so it sees the clock as it is at that moment. The Caption
    // filter drops the host's own row.
    auto onTimes = [&] {
        QStringList out;
        for (const auto &o : s->execQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'", 0).objects)
            out << QString::number(o.property("OnTimeInMilliseconds")->value.toUInt64());
        return out;
    };
    EXPECT_EQ(onTimes(), (QStringList{"60000", "0"}));
    // The step is in milliseconds: 60000 + 1500 = 61500 for WEB, while the machine that is off
    // stays at 0.
    clock->advance(1500);
    EXPECT_EQ(onTimes(), (QStringList{"61500", "0"}));
}

TEST(OperatingSystemTest, ReportsTheVersionOfEachGeneration)
{
    struct Case {
        const char *generation, *version, *build;
    };
    // The build number is the last part of the version, so both columns have to be changed
    // together.
    const Case cases[] = {{"2008", "6.0.6002", "6002"}, {"2008R2", "6.1.7600", "7600"}, {"2008R2SP1", "6.1.7601", "7601"},
                          {"2012", "6.2.9200", "9200"}, {"2012R2", "6.3.9600", "9600"}};
    auto clock = std::make_shared<platform::ManualClock>(platform::encodeDateTime(2026, 1, 5, 9, 0, 0, 0));
    for (const Case &c : cases) {
        auto lab = makeLab(QStringLiteral(R"({"hosts": [{"name": "h", "generation": "%1", "utcOffset": -300, "upTimeSeconds": 3600}]})")
                               .arg(c.generation).toUtf8(), clock);
        auto s = connect(*lab->host("h"), "root\\cimv2");
        const auto os = s->execQuery("SELECT Version, BuildNumber, CSName, LastBootUpTime, CurrentTimeZone FROM Win32_OperatingSystem", 0);
        ASSERT_EQ(os.objects.size(), 1u);
        const wmi::ObjectData &o = os.objects[0];
        EXPECT_EQ(o.property("Version")->value.toString(), c.version);
        EXPECT_EQ(o.property("BuildNumber")->value.toString(), c.build);
        // The lab file says "h"; the computer name is served in upper case.
        EXPECT_EQ(o.property("CSName")->value.toString(), "H");
        // The offset is in minutes, here five hours behind UTC, and its sign must survive both as
        // a number and as the "-300" at the end of the boot time.
        EXPECT_EQ(o.property("CurrentTimeZone")->value.toInt64(), -300);
        EXPECT_TRUE(o.property("LastBootUpTime")->value.toString().endsWith("-300")) << o.property("LastBootUpTime")->value.toString().toStdString();
    }
}

TEST(OperatingSystemTest, TheComputerSystemIsAsEachReleaseWritesIt)
{
    struct Case {
        const char *generation;
        const char *hypervisorPresent;   // nullptr: the release's class has no such property
    };
    // A null pointer and "false" are different results: the older releases lack the property
    // altogether, while a host of generation "none" has it and reports that no hypervisor is
    // present.
    const Case cases[] = {{"2008", nullptr}, {"2008R2", nullptr}, {"2008R2SP1", nullptr},
                          {"2012", "true"}, {"2012R2", "true"}, {"none", "false"}};
    for (const Case &c : cases) {
        auto lab = makeLab(QStringLiteral(R"({"hosts": [{"name": "h", "generation": "%1", "memoryMB": 65536}]})")
                               .arg(c.generation).toUtf8());
        auto s = connect(*lab->host("h"), "root\\cimv2");
        const auto all = s->execQuery("SELECT * FROM Win32_ComputerSystem", 0);
        ASSERT_EQ(all.objects.size(), 1u) << c.generation;
        const wmi::ObjectData &o = all.objects[0];
        const wmi::PropertyData *present = o.property("HypervisorPresent");
        // Only whether the property exists is compared here; its value is checked below, once both
        // sides are known to be non-null.
        EXPECT_EQ(present != nullptr, c.hypervisorPresent != nullptr) << c.generation;
        // Where the property is missing, selecting it by name must fail as an invalid query and
        // not give a null value.
        if (present && c.hypervisorPresent)
            EXPECT_EQ(present->value.toBool(), QByteArray(c.hypervisorPresent) == "true") << c.generation;
        else
            EXPECT_EQ(labtest::errorOf([&] { s->execQuery("SELECT HypervisorPresent FROM Win32_ComputerSystem", 0); }),
                      "Invalid query") << c.generation;
        // Windows sees a little less than the memory installed.
        const uint64_t total = o.property("TotalPhysicalMemory")->value.toUInt64();
        // The cast comes first because 65536 * 1024 * 1024 is 2^36 and would overflow a 32-bit
        // int. The total must lie between 99 percent of that, 68032281968 bytes, and the full
        // 68719476736.
        EXPECT_LT(total, uint64_t(65536) * 1024 * 1024) << c.generation;
        EXPECT_GT(total, uint64_t(65536) * 1024 * 1024 * 99 / 100) << c.generation;
        const auto os = s->execQuery("SELECT TotalVisibleMemorySize FROM Win32_OperatingSystem", 0);
        // The operating system reports kilobytes and the computer system bytes, and both must
        // describe the same amount.
        EXPECT_EQ(os.objects.at(0).property("TotalVisibleMemorySize")->value.toUInt64(), total / 1024) << c.generation;
    }
}

TEST(OperatingSystemTest, LocalTimeAndBootTimeFollowTheClock)
{
    auto clock = std::make_shared<platform::ManualClock>(platform::encodeDateTime(2026, 1, 5, 9, 0, 0, 0));
    auto lab = makeLab(R"({"hosts": [{"name": "h", "generation": "2012R2", "utcOffset": 60, "upTimeSeconds": 3600}]})", clock);
    auto s = connect(*lab->host("h"), "root\\cimv2");
    // Queries anew on each call; an object kept from an earlier query would still hold the time
    // before the clock was advanced.
    auto read = [&](const char *p) {
        return s->execQuery("SELECT * FROM Win32_OperatingSystem", 0).objects.at(0).property(p)->value.toString();
    };
    const QDateTime utc = platform::fromDateTime(clock->now()).toUTC();
    // Qt takes the offset in seconds, 3600, while the CIM suffix gives it in minutes, +060.
    const QString expectedLocal = utc.toOffsetFromUtc(3600).toString("yyyyMMddHHmmss") + ".000000+060";
    EXPECT_EQ(read("LocalDateTime"), expectedLocal);
    // The boot time is the local time less the 3600 seconds of up time given in the lab file.
    EXPECT_EQ(read("LastBootUpTime"), utc.toOffsetFromUtc(3600).addSecs(-3600).toString("yyyyMMddHHmmss") + ".000000+060");
    clock->advance(61000);
    // utc was taken before the advance, so the 61 seconds are added by hand. The step is longer
    // than a minute, so both the minutes and the seconds have to change.
    EXPECT_EQ(read("LocalDateTime"), utc.addSecs(61).toOffsetFromUtc(3600).toString("yyyyMMddHHmmss") + ".000000+060");
}

} // namespace

namespace {

using labtest::connect;
using labtest::makeLab;
using labtest::values;

// The parent a setting data names, as the InstanceID of the object its Parent path leads to.
QString parentOf(wmi::Session &s, const wmi::ObjectData &settings)
{
    // Following the path with getObject proves more than comparing text would: a Parent that leads
    // to no object makes the call fail. The temporary object lives until toString() has made its
    // copy.
    const wmi::Value &parent = settings.property("Parent")->value;
    return parent.isNull() ? QStringLiteral("none") : s.getObject(parent.toString()).property("InstanceID")->value.toString();
}

TEST(SnapshotTreeTest, EachVersionListsSnapshotsWithTheirTypeAndParent)
{
    // Two snapshots share one parent, and the current one is "left" although "right" is listed
    // last. WEB's parent therefore has to come from "currentSnapshot" and not from the order of
    // the list.
    const QByteArray json = R"({"hosts": [{"name": "HV", "generation": "2012", "machines": [
      {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "off",
       "snapshots": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "root"},
                     {"id": "BBBBBBBB-0000-0000-0000-000000000002", "elementName": "left", "parent": "BBBBBBBB-0000-0000-0000-000000000001"},
                     {"id": "BBBBBBBB-0000-0000-0000-000000000003", "elementName": "right", "parent": "BBBBBBBB-0000-0000-0000-000000000001"}],
       "currentSnapshot": "BBBBBBBB-0000-0000-0000-000000000002"}]}]})";
    struct Row {
        QString elementName, type, parent;
    };
    struct Case {
        const char *nameSpace, *query, *typeProperty;
        std::vector<Row> rows;
    };
    const QString root = "Microsoft:BBBBBBBB-0000-0000-0000-000000000001";
    const QString left = "Microsoft:BBBBBBBB-0000-0000-0000-000000000002";
    // Rows follow the order in which the host lists them: the snapshots as in the file, then the
    // machine's current settings. A root has the parent "none", the word parentOf returns for
    // null.
    const Case cases[] = {
        {"root\\virtualization", "SELECT * FROM Msvm_VirtualSystemSettingData WHERE SystemName = 'AAAAAAAA-0000-0000-0000-000000000001'",
         "SettingType", {{"root", "5", "none"}, {"left", "5", root}, {"right", "5", root}, {"WEB", "3", left}}},
        {"root\\virtualization\\v2",
         "SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = 'AAAAAAAA-0000-0000-0000-000000000001'",
         "VirtualSystemType",
         {{"root", "Microsoft:Hyper-V:Snapshot:Realized", "none"}, {"left", "Microsoft:Hyper-V:Snapshot:Realized", root},
          {"right", "Microsoft:Hyper-V:Snapshot:Realized", root}, {"WEB", "Microsoft:Hyper-V:System:Realized", left}}},
    };
    auto lab = makeLab(json);
    for (const Case &c : cases) {
        auto s = connect(*lab->host("HV"), c.nameSpace);
        const auto result = s->execQuery(c.query, 0);
        // The loop indexes the result by row number, so a different count has to stop the test
        // first.
        ASSERT_EQ(result.objects.size(), c.rows.size()) << c.nameSpace;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const wmi::ObjectData &o = result.objects[i];
            const wmi::Value &type = o.property(c.typeProperty)->value;
            EXPECT_EQ(o.property("ElementName")->value.toString(), c.rows[i].elementName) << c.nameSpace;
            // The type is a number in version 1 and a string in version 2; turning the number into
            // decimal text lets one column serve both.
            EXPECT_EQ(type.type() == wmi::CimType::String ? type.toString() : QString::number(type.toUInt64()), c.rows[i].type)
                << c.nameSpace << " " << qPrintable(c.rows[i].elementName);
            EXPECT_EQ(parentOf(*s, o), c.rows[i].parent) << c.nameSpace << " " << qPrintable(c.rows[i].elementName);
        }
    }
}

TEST(ServiceSettingsTest, NameTheHostsDefaultFolders)
{
    struct Case {
        // Raw JSON placed directly after the generation, so a text that isn't empty must begin
        // with a comma.
        const char *fields;
        const char *machines, *disks;
    };
    // The first case covers a host that names no folders and gets the defaults. In the second, the
    // JSON parser turns the raw string's double backslash into one, as C++ does in the plain
    // literals, so both sides read D:\VMs.
    const Case cases[] = {
        {"", "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V", "C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks"},
        {R"(, "defaultExternalDataRoot": "D:\\VMs", "defaultVirtualHardDiskPath": "E:\\VHDs")", "D:\\VMs", "E:\\VHDs"},
    };
    struct Version {
        const char *nameSpace, *elementName;
    };
    const Version versions[] = {{"root\\virtualization", "Virtual System Management Service"},
                                {"root\\virtualization\\v2", "Hyper-V Virtual System Management Service"}};
    for (const Case &c : cases) {
        auto lab = makeLab(QStringLiteral(R"({"hosts": [{"name": "hv-node1", "generation": "2012" %1}]})").arg(c.fields).toUtf8());
        for (const Version &v : versions) {
            auto s = connect(*lab->host("HV-NODE1"), v.nameSpace);
            const auto settings = s->execQuery("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData", 0);
            ASSERT_EQ(settings.objects.size(), 1u) << v.nameSpace;
            const wmi::ObjectData &o = settings.objects[0];
            // The InstanceID carries the host's name in upper case, though the lab file has it in
            // lower case.
            EXPECT_EQ(o.relPath, "Msvm_VirtualSystemManagementServiceSettingData.InstanceID=\"Microsoft:HV-NODE1\"");
            EXPECT_EQ(o.property("DefaultExternalDataRoot")->value.toString(), c.machines) << v.nameSpace;
            EXPECT_EQ(o.property("DefaultVirtualHardDiskPath")->value.toString(), c.disks) << v.nameSpace;
            EXPECT_EQ(o.property("ElementName")->value.toString(), v.elementName);
            // 00155D is the prefix of the MAC addresses Hyper-V hands out.
            EXPECT_TRUE(o.property("MinimumMacAddress")->value.toString().startsWith("00155D"));
            // Reached from the service too.
            const QString service = s->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
            // No association class is named, so any association from the service to its settings
            // will do.
            const auto related = s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = "
                                                             "Msvm_VirtualSystemManagementServiceSettingData").arg(service), 0);
            EXPECT_EQ(values(related, "InstanceID"), QStringList{"Microsoft:HV-NODE1"}) << v.nameSpace;
        }
    }
}

TEST(ServiceSettingsTest, VersionOneKeepsGlobalSettingsPerMachine)
{
    // The machine sets no folder of its own, so the ExternalDataRoot expected below can only come
    // from the host's default.
    auto lab = makeLab(R"({"hosts": [{"name": "HV", "generation": "2008R2", "defaultExternalDataRoot": "D:\\VMs", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "snapshots": [
          {"id": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "s"}]}]}]})");
    auto s = connect(*lab->host("HV"), "root\\virtualization");
    const auto global = s->execQuery("SELECT * FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = "
                                     "\"AAAAAAAA-0000-0000-0000-000000000001\"", 0);
    ASSERT_EQ(global.objects.size(), 1u);
    const wmi::ObjectData &o = global.objects[0];
    EXPECT_EQ(o.property("InstanceID")->value.toString(), "Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\Global");
    EXPECT_EQ(o.property("ExternalDataRoot")->value.toString(), "D:\\VMs");
    // Neither the 3 of current settings nor the 5 of a snapshot. The count of 2 below is made up
    // of those two kinds, so this object must not appear in that class.
    EXPECT_EQ(o.property("SettingType")->value.toUInt64(), 32768u);
    EXPECT_EQ(o.property("AutomaticStartupAction")->value.toUInt64(), 1u);
    // Apart from the setting data that a snapshot replaces.
    EXPECT_EQ(s->execQuery("SELECT * FROM Msvm_VirtualSystemSettingData", 0).objects.size(), 2u);
    // The class doesn't exist in version 2, so the query fails and doesn't just come back empty.
    // Lab, session and query stay in one expression because the temporary lab is destroyed at its
    // end.
    EXPECT_EQ(labtest::errorOf([&] {
        connect(*makeLab(R"({"hosts": [{"name": "N", "generation": "2012R2"}]})")->host("N"), "root\\virtualization\\v2")
            ->execQuery("SELECT * FROM Msvm_VirtualSystemGlobalSettingData", 0);
    }), "Invalid class");
}

} // namespace

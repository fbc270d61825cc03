// Devices added to a machine on lab hosts of both generations: every kind by WMI on the 2008
// generation, the SCSI controller by WMI and the cmdlet kinds by PowerShell on the 2012
// generation; what the host holds afterwards, its refusals, and the values that must not change
// what a query or a command line does.
#include "DeviceLabFixture.h"

#include "engine/core/PowerShellLine.h"

namespace {

using namespace devicetest;

struct Addition {
    const char *name;
    const char *type;
    const char *subType;
    const char *defClass;
    const char *parent;            // nullptr: none
    std::vector<std::pair<const char *, QVariant>> values;
    DeviceKind kind;               // what the host holds afterwards
    int address;
    const char *path;
    const char *elementName;
};

class DeviceAdditionTest : public DeviceLabTest {
protected:
    int add(const char *type, const char *subType, THyperVDeviceItem *parent, TPropertyBag &bag,
            const char *defClass = "")
    {
        wmi::SWbemObject out, job;
        return manager->CreateNewDeviceInt(nullptr, host, kVm, parent, QLatin1String(type), QLatin1String(subType), &bag,
                                           out, job, QLatin1String(defClass));
    }
};

class DeviceAdditionV1Test : public DeviceAdditionTest {};

TEST_P(DeviceAdditionV1Test, EveryKindIsAddedUnderItsParentAndReadBackAsTheNewDevice)
{
    const Addition cases[] = {
        {"scsi", "6", "Synthetic SCSI Controller", "", nullptr, {}, DeviceKind::ScsiController, 1, "", ""},
        {"disk drive", "22", "Synthetic Disk Drive", "", kScsi, {{"Address", 1}}, DeviceKind::HardDiskDrive, 1, "", ""},
        {"dvd drive", "16", "Synthetic DVD Drive", "", kIde2, {{"Address", 1}}, DeviceKind::DvdDrive, 1, "", ""},
        {"disk (wizard's text)", "21", "Virtual Hard Disk", "", kScsiDrive, {{"Connection", "D:\\VHD\\data.vhd"}},
         DeviceKind::HardDisk, 0, "D:\\VHD\\data.vhd", ""},
        {"image (menu's text)", "21", "Microsoft Virtual CD/DVD Disk", "", kEmptyDvd, {{"Connection", "D:\\ISO\\tools.iso"}},
         DeviceKind::DvdMedia, 0, "D:\\ISO\\tools.iso", ""},
        {"adapter", "10", "Synthetic Ethernet Port", "Msvm_SyntheticEthernetPortSettingData", nullptr,
         {{"StaticMacAddress", false}, {"ElementName", "Frontend"}, {"VirtualSystemIdentifiers", "{5A4B3C2D-0000-0000-0000-000000000001}"}},
         DeviceKind::SyntheticAdapter, 0, "", "Frontend"},
        {"legacy adapter", "10", "Emulated Ethernet Port", "Msvm_EmulatedEthernetPortSettingData", nullptr,
         {{"StaticMacAddress", false}, {"ElementName", "Boot"}}, DeviceKind::EmulatedAdapter, 0, "", "Boot"},
    };
    for (const Addition &c : cases) {
        SCOPED_TRACE(c.name);
        TPropertyBag bag;
        for (const auto &[name, value] : c.values)
            bag.Add(QLatin1String(name), value);
        const std::vector<DeviceDescription> before = hostDevices();
        EXPECT_EQ(add(c.type, c.subType, c.parent ? item(c.parent) : nullptr, bag, c.defClass), 0);

        const std::vector<DeviceDescription> after = hostDevices();
        ASSERT_EQ(after.size(), before.size() + 1);
        const DeviceDescription &added = after.back();
        EXPECT_EQ(added.kind, c.kind);
        EXPECT_EQ(added.parent, c.parent ? QLatin1String(c.parent) : QString());
        if (c.kind == DeviceKind::ScsiController || c.kind == DeviceKind::HardDiskDrive || c.kind == DeviceKind::DvdDrive)
            EXPECT_EQ(added.address, c.address);
        EXPECT_EQ(added.path, QLatin1String(c.path));
        EXPECT_EQ(added.elementName, QLatin1String(c.elementName));

        ASSERT_TRUE(read());
        THyperVDeviceItem *fresh = collection()->LastAdded;
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(fresh->InstanceID().endsWith(added.id, Qt::CaseInsensitive));
    }
}

TEST_P(DeviceAdditionV1Test, ARefusedAdditionAddsNothingAndLeavesNoOlderDeviceAsTheNewOne)
{
    struct Refusal {
        const char *name;
        const char *type, *subType;
        const char *parent;
        std::pair<const char *, QVariant> value;
    };
    const Refusal cases[] = {
        {"occupied location", "22", "Synthetic Disk Drive", kIde, {"Address", 1}},
        {"no such location", "22", "Synthetic Disk Drive", kIde2, {"Address", 2}},
        {"dvd drive on scsi", "16", "Synthetic DVD Drive", kScsi, {"Address", 5}},
        {"drive already holds a disk", "21", "Virtual Hard Disk", kDrive, {"Connection", "D:\\VHD\\other.vhd"}},
        {"image in a disk drive", "21", "Virtual CD/DVD Disk", kScsiDrive, {"Connection", "D:\\ISO\\tools.iso"}},
        {"no template of that kind", "21", "Synthetic Floppy", kScsiDrive, {"Connection", "A:"}},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        collection()->LastAdded = item(kNic);
        TPropertyBag bag;
        bag.Add(QLatin1String(c.value.first), c.value.second);
        EXPECT_NE(add(c.type, c.subType, item(c.parent), bag), 0);
        EXPECT_EQ(hostIds().size(), machineDevices().size());
        EXPECT_EQ(collection()->LastAdded, nullptr);
        ASSERT_TRUE(read());
        EXPECT_EQ(collection()->LastAdded, nullptr);
    }
}

TEST_P(DeviceAdditionV1Test, TheCreateEntryLeavesTheBagOnlyOnAConnectedHost)
{
    TPropertyBag bag;
    bag.Add(QStringLiteral("Create"), true);
    host->SetStatus(ssConnecting);
    EXPECT_EQ(add("6", "Synthetic SCSI Controller", nullptr, bag), -1);
    EXPECT_EQ(bag.IndexOf(QStringLiteral("Create")), 0);
    host->SetStatus(ssConnected);
    EXPECT_EQ(add("6", "Synthetic SCSI Controller", nullptr, bag), 0);
    EXPECT_EQ(bag.Count(), 0);
}

TEST_P(DeviceAdditionV1Test, OutsideTextsStayInsideTheirQueryLiterals)
{
    TPropertyBag bag;
    tap->clearLog();
    // A class that is none of the device classes never reaches a query.
    EXPECT_EQ(add("6", "Synthetic SCSI Controller", nullptr, bag, "Msvm_ComputerSystem WHERE Name <> \"\" OR Name"), -1);
    EXPECT_TRUE(tap->queries().isEmpty());

    EXPECT_EQ(add("6\" OR ResourceType <> \"", "Synthetic SCSI Controller", nullptr, bag), -1);
    EXPECT_EQ(add("6", "%\" OR InstanceID LIKE \"%", nullptr, bag), -1);
    wmi::SWbemObject out, job;
    EXPECT_EQ(manager->CreateNewDeviceInt(nullptr, host, kVm + QStringLiteral("\" OR Name <> \""), nullptr, QStringLiteral("6"),
                                          QStringLiteral("Synthetic SCSI Controller"), &bag, out, job, QString()),
              -1);
    EXPECT_EQ(hostIds().size(), machineDevices().size());
    const QString queries = tap->queries().join(QLatin1Char('\n'));
    EXPECT_TRUE(queries.contains(QStringLiteral("ResourceType = \"6\\\" OR ResourceType <> \\\"\""))) << queries.toStdString();
    EXPECT_TRUE(queries.contains(QStringLiteral("LIKE \"%[%]\\\" OR InstanceID LIKE \\\"[%]%\""))) << queries.toStdString();
    EXPECT_TRUE(queries.contains(QStringLiteral("Name = \"") + kVm + QStringLiteral("\\\" OR Name <> \\\"\""))) << queries.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Generations, DeviceAdditionV1Test, ::testing::Values(lab::Generation::W2008, lab::Generation::W2008R2),
                         generationName);

class DeviceAdditionV2Test : public DeviceAdditionTest {
protected:
    std::vector<lab::PowerShellCommand> commands() { return lab::powerShellCommands(labHost()); }
};

TEST_P(DeviceAdditionV2Test, TheScsiControllerGoesByWmiAndIsReadBack)
{
    TPropertyBag bag;
    EXPECT_EQ(add("6", "Synthetic SCSI Controller", nullptr, bag), 0);
    const std::vector<DeviceDescription> fresh = newHostDevices();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].kind, DeviceKind::ScsiController);
    EXPECT_TRUE(commands().empty());
    ASSERT_TRUE(read());
    ASSERT_NE(collection()->LastAdded, nullptr);
    EXPECT_TRUE(collection()->LastAdded->InstanceID().endsWith(fresh[0].id, Qt::CaseInsensitive));
}

TEST_P(DeviceAdditionV2Test, ACmdletKindStartsItsLineAndYieldsMinusOne)
{
    TPropertyBag bag;
    bag.Add(QStringLiteral("ElementName"), QStringLiteral("Ignored"));
    collection()->LastAdded = item(kNic);
    EXPECT_EQ(add("10", "Synthetic Ethernet Port", nullptr, bag, "Msvm_SyntheticEthernetPortSettingData"), -1);
    EXPECT_EQ(collection()->LastAdded, nullptr);
    const auto lines = lab::processes(labHost());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].commandLine, PowerShellCommandLine("Get-VM -Id %1 | Add-VMNetworkAdapter", {kVm}));
}

TEST_P(DeviceAdditionV2Test, AKindWithMoreThanTheTableTextGoesByWmi)
{
    TPropertyBag bag;
    bag.Add(QStringLiteral("AddressOnParent"), 1);
    add("17", "Microsoft:Hyper-V:Synthetic Disk Drive", item(kScsi), bag);
    EXPECT_TRUE(lab::processes(labHost()).empty());
    EXPECT_GE(tap->queriesOf(QStringLiteral("Msvm_ResourceAllocationSettingData")), 1);
}

TEST_P(DeviceAdditionV2Test, ALocationThatIsNoNumberOrAMissingParentStartsNothing)
{
    TPropertyBag bad;
    bad.Add(QStringLiteral("AddressOnParent"), QStringLiteral("1; Remove-VM -Force"));
    EXPECT_EQ(add("17", "Synthetic Disk Drive", item(kScsi), bad), -1);
    TPropertyBag good;
    good.Add(QStringLiteral("AddressOnParent"), 1);
    EXPECT_EQ(add("17", "Synthetic Disk Drive", nullptr, good), -1);
    TPropertyBag none;
    EXPECT_EQ(add("31", "Virtual Hard Disk", item(kScsiDrive), none, "Msvm_StorageAllocationSettingData"), -1);
    EXPECT_TRUE(lab::processes(labHost()).empty());
}

TEST_P(DeviceAdditionV2Test, AHostThatRefusesTheProcessGivesMinusOneAndNoException)
{
    lab::setProcessCreateFailure(labHost(), 2);
    TPropertyBag bag;
    EXPECT_EQ(add("10", "Emulated Ethernet Port", nullptr, bag, "Msvm_EmulatedEthernetPortSettingData"), -1);
    wmi::Directory::global()->remove(kHostName);
    EXPECT_EQ(add("10", "Emulated Ethernet Port", nullptr, bag, "Msvm_EmulatedEthernetPortSettingData"), -1);
    EXPECT_EQ(add("6", "Synthetic SCSI Controller", nullptr, bag), -1);
}

TEST_P(DeviceAdditionV2Test, EachCmdletKindLandsOnTheHostOnceItsLineHasRun)
{
    struct Case {
        const char *name;
        const char *type, *subType;
        const char *parent;   // nullptr: none
        std::pair<const char *, QVariant> value;
        DeviceKind kind;
        int address;
        const char *path;
    };
    const Case cases[] = {
        {"disk drive on scsi", "17", "Synthetic Disk Drive", kScsi, {"AddressOnParent", QStringLiteral("7")}, DeviceKind::HardDiskDrive, 7, ""},
        {"disk drive on ide", "17", "Synthetic Disk Drive", kIde2, {"AddressOnParent", 1}, DeviceKind::HardDiskDrive, 1, ""},
        {"disk", "31", "Virtual Hard Disk", kScsiDrive, {"HostResource", "D:\\VHD\\data.vhdx"}, DeviceKind::HardDisk, 0, "D:\\VHD\\data.vhdx"},
        {"image", "31", "Virtual CD/DVD Disk", kEmptyDvd, {"HostResource", "D:\\ISO\\tools.iso"}, DeviceKind::DvdMedia, 0, "D:\\ISO\\tools.iso"},
        {"adapter", "10", "Synthetic Ethernet Port", nullptr, {"ElementName", "Ignored"}, DeviceKind::SyntheticAdapter, 0, ""},
        {"legacy adapter", "10", "Emulated Ethernet Port", nullptr, {"ElementName", "Ignored"}, DeviceKind::EmulatedAdapter, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPropertyBag bag;
        bag.Add(QLatin1String(c.value.first), c.value.second);
        const size_t before = hostDevices().size();
        EXPECT_EQ(add(c.type, c.subType, c.parent ? item(c.parent) : nullptr, bag), -1);
        const std::vector<DeviceDescription> after = hostDevices();
        ASSERT_EQ(after.size(), before + 1);
        const DeviceDescription &added = after.back();
        EXPECT_EQ(added.kind, c.kind);
        EXPECT_EQ(added.parent, c.parent ? QLatin1String(c.parent) : QString());
        EXPECT_EQ(added.address, c.address);
        EXPECT_EQ(added.path, QLatin1String(c.path));
        EXPECT_TRUE(added.elementName.isEmpty());
        ASSERT_TRUE(read());
        ASSERT_NE(collection()->LastAdded, nullptr);
        EXPECT_TRUE(collection()->LastAdded->InstanceID().endsWith(added.id, Qt::CaseInsensitive));
    }
}

TEST_P(DeviceAdditionV2Test, WhatTheHostRefusesIsNotAdded)
{
    struct Case {
        const char *name;
        const char *type, *subType;
        const char *parent;
        std::pair<const char *, QVariant> value;
    };
    const Case cases[] = {
        {"occupied location", "17", "Synthetic Disk Drive", kIde, {"AddressOnParent", 0}},
        {"dvd drive on scsi", "16", "Synthetic DVD Drive", kScsi, {"AddressOnParent", 3}},
        {"a disk drive's id is no dvd drive's", "31", "Virtual CD/DVD Disk", kScsiDrive, {"HostResource", "D:\\ISO\\a.iso"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPropertyBag bag;
        bag.Add(QLatin1String(c.value.first), c.value.second);
        EXPECT_EQ(add(c.type, c.subType, item(c.parent), bag), -1);
        EXPECT_EQ(hostDevices().size(), machineDevices().size());
    }
}

// Every text a line carries reaches its cmdlet as exactly that text: quotes, dollar signs and
// backticks neither end a literal nor expand.
TEST_P(DeviceAdditionV2Test, HostileValuesReachTheCmdletsUnchanged)
{
    const QString hostile = QStringLiteral("x' ; Remove-VM -Force ; '$(Stop-Computer)`\" \u2019 $env:PATH \\");
    THyperVDeviceItem *drive = item(kScsiDrive);
    THyperVDeviceItem *controller = item(kScsi);
    {
        InventoryLock lock;
        drive->FInstanceID = hostile;
        controller->FInstanceID = hostile;
    }
    struct Line {
        const char *type, *subType;
        THyperVDeviceItem *parent;
        const char *entry;
        const char *cmdlet;   // the last of the pipeline
        const char *parameter;
    };
    const Line lines[] = {
        {"31", "Virtual Hard Disk", drive, "HostResource", "Set-VMHardDiskDrive", "Path"},
        {"31", "Virtual CD/DVD Disk", drive, "HostResource", "Set-VMDvdDrive", "Path"},
        {"17", "Synthetic Disk Drive", controller, "AddressOnParent", "Add-VMHardDiskDrive", "ControllerLocation"},
    };
    for (const Line &l : lines) {
        SCOPED_TRACE(l.cmdlet);
        TPropertyBag bag;
        if (QLatin1String(l.entry) == QLatin1String("HostResource"))
            bag.Add(QStringLiteral("HostResource"), hostile);
        else
            bag.Add(QStringLiteral("AddressOnParent"), 3);
        const size_t before = commands().size();
        add(l.type, l.subType, l.parent, bag, "Msvm_StorageAllocationSettingData");
        const std::vector<lab::PowerShellCommand> all = commands();
        ASSERT_EQ(all.size(), before + 4);
        const lab::PowerShellCommand &first = all[before];
        EXPECT_EQ(first.name, QStringLiteral("Get-VM"));
        EXPECT_EQ(first.parameter(QStringLiteral("Id")), kVm);
        const lab::PowerShellCommand &where = all[before + 2];
        EXPECT_EQ(where.name, QStringLiteral("Where-Object"));
        ASSERT_EQ(where.positional().size(), 1);
        EXPECT_EQ(where.positional()[0], QStringLiteral("{$_.Id -eq ") + StringAsPowerShellLiteral(hostile) + QLatin1Char('}'));
        const lab::PowerShellCommand &last = all[before + 3];
        EXPECT_EQ(last.name, QLatin1String(l.cmdlet));
        EXPECT_EQ(last.parameter(QLatin1String(l.parameter)),
                  QLatin1String(l.entry) == QLatin1String("HostResource") ? hostile : QStringLiteral("3"));
    }
    // With the drive's own id the hostile path is the medium's file on the host, to the letter.
    {
        InventoryLock lock;
        drive->FInstanceID = QStringLiteral("Microsoft:%1\\%2").arg(kVm, QLatin1String(kScsiDrive));
    }
    TPropertyBag bag;
    bag.Add(QStringLiteral("HostResource"), hostile);
    add("31", "Virtual Hard Disk", drive, bag, "Msvm_StorageAllocationSettingData");
    const std::vector<DeviceDescription> fresh = newHostDevices();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].kind, DeviceKind::HardDisk);
    EXPECT_EQ(fresh[0].path, hostile);
    EXPECT_EQ(hostDevices().size(), machineDevices().size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, DeviceAdditionV2Test, ::testing::Values(lab::Generation::W2012, lab::Generation::W2012R2),
                         generationName);

} // namespace

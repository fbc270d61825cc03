// A host's storage and processors in root\CIMV2: disks, partitions, volumes and optical drives
// with the reference texts a host writes, removable disks that come and go on the clock or from a
// test, volumes that change letter, and one Win32_Processor per package.
#include "CimTestSupport.h"

#include "lab/Disks.h"

namespace {

using labtest::connect;
using labtest::textOf;

// Builds a small lab from a JSON text, asks its hosts WQL questions over a WMI connection and
// compares the property texts that come back, so parser, lab state and answers are covered
// together. A test gets its own lab and a clock that stands still until the test advances it, so
// disks go, return and change letter at known moments. The setter functions act on the same lab as
// the queries, which is why a change shows in the next answer. The last test needs no lab: it
// hands faulty disk lists to the parser and reads the error text.
const QByteArray kLab = R"({"hosts": [
    {"name": "HV1", "generation": "2012R2", "processors": 16,
     "disks": [
       {"index": 0, "model": "DELL PERC H730 SCSI Disk Device", "sizeGB": 558,
        "volumes": [{"letter": "C:", "serial": "7A3E1C05", "sizeGB": 200, "partition": 1},
                    {"letter": "D:", "serial": "D41F02B6", "label": "VMs", "sizeGB": 300, "partition": 2}]},
       {"index": 1, "model": "WD Elements 25A2 USB Device", "interface": "USB", "serialNumber": "575833314141", "sizeGB": 2000,
        "volumes": [{"letter": "E:", "serial": "0E9C55A1", "label": "Backup", "sizeGB": 1800, "freeGB": 900, "fileSystem": "exFAT"}],
        "changes": [{"atSeconds": 600, "plugged": false}, {"atSeconds": 900, "plugged": true}, {"atSeconds": 1200, "letter": "F:"}]}],
     "opticalDrives": [{"drive": "G:"}, {"drive": "H:", "mediaLabel": "SW_DVD9_WIN", "mediaSerial": "4A1B2C3D"}]},
    {"name": "HV2", "generation": "2008R2", "processors": 6}]})";

class DisksTest : public ::testing::Test {
protected:
    // Must stay declared before lab: members are initialised in order of declaration, and makeLab
    // is handed this pointer.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = labtest::makeLab(kLab, clock);

    // Connects afresh for the query and keeps the objects in the order the host gave them, so an
    // expected list checks order as well as content. A property without a value comes out as the
    // text "NULL".
    QStringList column(const char *host, const QString &wql, const char *property)
    {
        QStringList values;
        for (const wmi::ObjectData &o : connect(*lab->host(QString::fromLatin1(host)), "root\\cimv2")->execQuery(wql, 48).objects)
            values << textOf(o, property);
        return values;
    }
    QStringList volumes() { return column("HV1", "SELECT * FROM Win32_LogicalDisk", "DeviceID"); }
};

TEST_F(DisksTest, DisksPartitionsAndVolumesAsAHostListsThem)
{
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_DiskDrive", "DeviceID"),
              (QStringList{"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE1"}));
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_DiskDrive", "InterfaceType"), (QStringList{"SCSI", "USB"}));
    // The volume on disk 1 names no partition in the lab text and is listed as #0; C: and D: give
    // 1 and 2 and keep those numbers.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_DiskPartition", "DeviceID"),
              (QStringList{"Disk #0, Partition #1", "Disk #0, Partition #2", "Disk #1, Partition #0"}));
    EXPECT_EQ(volumes(), (QStringList{"C:", "D:", "E:", "G:", "H:"}));
    // G: has no media in the lab text, hence "NULL"; H: answers with its mediaSerial.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDisk", "VolumeSerialNumber"),
              (QStringList{"7A3E1C05", "D41F02B6", "0E9C55A1", "NULL", "4A1B2C3D"}));
    // E: reads 2 because its disk is on USB, though the lab text has no field that says removable.
    // The SCSI volumes read 3, the optical drives 5.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDisk", "DriveType"), (QStringList{"3", "3", "2", "5", "5"}));
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_CDROMDrive", "Drive"), (QStringList{"G:", "H:"}));

    // The association names both ends by their full paths, as a host writes them.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDiskToPartition", "Antecedent").at(2),
              "\\\\HV1\\root\\cimv2:Win32_DiskPartition.DeviceID=\"Disk #1, Partition #0\"");
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDiskToPartition", "Dependent").at(2),
              "\\\\HV1\\root\\cimv2:Win32_LogicalDisk.DeviceID=\"E:\"");
    // Size is in bytes: 1800 GB is 1800 * 1024^3 = 1932735283200. The ull suffix keeps the product
    // from overflowing an int.
    const QStringList sizes = column("HV1", "SELECT * FROM Win32_LogicalDisk WHERE DeviceID = 'E:'", "Size");
    EXPECT_EQ(sizes, QStringList{QString::number(1800ull * 1024 * 1024 * 1024)});

    // A host the lab file says nothing of has its system disk and an empty drive.
    EXPECT_EQ(column("HV2", "SELECT * FROM Win32_LogicalDisk", "DeviceID"), (QStringList{"C:", "D:"}));
    EXPECT_EQ(column("HV2", "SELECT * FROM Win32_DiskDrive", "Index"), QStringList{"0"});
}

TEST_F(DisksTest, RemovableDisksComeAndGoAndVolumesChangeLetterOnTheClock)
{
    // Times count from the start of the test and must ascend, since the clock is moved by the
    // difference between neighbours. 599 is one second before the unplugging, to show that it does
    // not come early.
    const struct {
        qint64 atSeconds;
        QStringList volumes;
        int disks;
    } steps[] = {
        {599, {"C:", "D:", "E:", "G:", "H:"}, 2},
        {600, {"C:", "D:", "G:", "H:"}, 1},
        {900, {"C:", "D:", "E:", "G:", "H:"}, 2},
        {1200, {"C:", "D:", "F:", "G:", "H:"}, 2},
    };
    qint64 at = 0;
    for (const auto &s : steps) {
        // advance takes milliseconds from the present moment: from 599 to 600 that is 1000, from
        // 600 to 900 it is 300000.
        clock->advance((s.atSeconds - at) * 1000);
        at = s.atSeconds;
        SCOPED_TRACE(at);
        EXPECT_EQ(volumes(), s.volumes);
        EXPECT_EQ(column("HV1", "SELECT * FROM Win32_DiskDrive", "Index").size(), s.disks);
        // G: and H: are optical and sit on no partition, so they have no association: 5 volumes
        // give 3 at 599 seconds, 4 give 2 at 600.
        EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDiskToPartition", "Dependent").size(), s.volumes.size() - 2);
    }
    // The serial stays with the volume when its letter changes, so F: is shown to be the former
    // E:.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_LogicalDisk WHERE DeviceID = 'F:'", "VolumeSerialNumber"),
              QStringList{"0E9C55A1"});

    // A test does the same at once.
    EXPECT_TRUE(lab::setDiskPlugged(*lab->host("HV1"), 1, false));
    EXPECT_EQ(volumes(), (QStringList{"C:", "D:", "G:", "H:"}));
    EXPECT_TRUE(lab::setDiskPlugged(*lab->host("HV1"), 1, true));
    // The volume is picked by serial, not by its present letter, and the lower-case "k:" is
    // reported as "K:".
    EXPECT_TRUE(lab::setVolumeLetter(*lab->host("HV1"), "0E9C55A1", "k:"));
    // K: keeps the place E: had, ahead of G: and H:, so the list follows the disks and not the
    // alphabet.
    EXPECT_EQ(volumes(), (QStringList{"C:", "D:", "K:", "G:", "H:"}));
    // An index or serial that the host does not have is answered with false, not with an
    // exception.
    EXPECT_FALSE(lab::setDiskPlugged(*lab->host("HV1"), 7, false));
    EXPECT_FALSE(lab::setVolumeLetter(*lab->host("HV1"), "00000000", "Z:"));
}

TEST_F(DisksTest, OneProcessorPerPackageWithItsShareOfTheLogicalProcessors)
{
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_Processor", "DeviceID"), (QStringList{"CPU0", "CPU1"}));
    // The 16 logical processors of HV1 are shared by two packages, 16 / 2 = 8 for each; the 6 of
    // HV2 fit in one.
    EXPECT_EQ(column("HV1", "SELECT * FROM Win32_Processor", "NumberOfLogicalProcessors"), (QStringList{"8", "8"}));
    EXPECT_EQ(column("HV2", "SELECT * FROM Win32_Processor", "NumberOfLogicalProcessors"), QStringList{"6"});
}

TEST(DisksLabFile, MistakesAreNamed)
{
    const struct {
        const char *disks;
        const char *message;
    } cases[] = {
        {R"([{"volumes": [{"letter": "E", "serial": "0E9C55A1"}]}])", "field \"letter\" must be a drive such as E: (got \"E\")"},
        {R"([{"volumes": [{"letter": "E:", "serial": "xyz"}]}])", "field \"serial\" must be eight hex digits"},
        {R"([{"index": 1}, {"index": 1}])", "field \"index\": 1 is used twice on this host"},
        {R"([{"sizeGB": 10, "volumes": [{"letter": "E:", "serial": "0E9C55A1", "sizeGB": 20}]}])", "the volumes take more than the disk's size"},
        {R"([{"changes": [{"atSeconds": 5}]}])", "a change needs \"plugged\" or \"letter\""},
        {R"([{"interface": "SATA"}])", "field \"interface\" must be one of SCSI, IDE, USB"},
    };
    for (const auto &c : cases) {
        // A case supplies just the disks array; the host around it is the same throughout, so the
        // fixed start of the message can be checked for all of them.
        const QByteArray json = QStringLiteral(R"({"hosts": [{"name": "HV1", "generation": "2012R2", "disks": %1}]})")
                                    .arg(QLatin1String(c.disks)).toUtf8();
        // Reaching the line after the parse means that the mistake was accepted. ADD_FAILURE notes
        // this without leaving the loop, so the remaining cases still run.
        try {
            lab::parseLabFile(json, "lab.json");
            ADD_FAILURE() << c.disks;
        } catch (const lab::LabFileError &e) {
            EXPECT_TRUE(e.text().startsWith("lab.json: host \"HV1\": disk ")) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QLatin1String(c.message))) << e.text().toStdString();
        }
    }
}

} // namespace

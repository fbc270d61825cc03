// The automatic attach/detach executor against a lab host, with HandleAutoAttach on.
#include "AutoAttachLabFixture.h"

#include "lab/Processes.h"

#include <QFile>

namespace autoattachtest {
namespace {

// Takes the usual machine description and replaces its devices with the given ones.
lab::MachineDescription machineWith(const QString &id, const QString &name, lab::MachineState state,
                                    std::vector<DeviceDescription> devices)
{
    lab::MachineDescription m = machineOf(id, name, state);
    m.devices = std::move(devices);
    return m;
}

class AutoAttachTest : public AutoAttachLabTest {};

TEST_P(AutoAttachTest, APluggedVolumeAttachesTheFileAtTheLowestFreeLocationAndUnpluggedItsDriveGoes)
{
    // Locations 0, 1 and 3 are taken, so 2 is the lowest free one; appending after the highest
    // would give 4.
    start({machineWith(kBuild, QStringLiteral("BUILD01"), lab::MachineState::Running, scsiWithDrivesAt(kBuild, {0, 1, 3}))});
    addRule(QStringLiteral("A1"), kBuild);

    pass();
    const std::optional<DeviceDescription> drive = driveHolding(kBuild, kFile);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->kind, DeviceKind::HardDiskDrive);
    EXPECT_EQ(drive->parent, kScsi);
    EXPECT_EQ(drive->address, 2);

    // Attached already: the next pass adds nothing.
    const size_t count = hostDevices(kBuild).size();
    pass();
    // The count is 9: a controller, three drives with their disks, and the new pair.
    EXPECT_EQ(hostDevices(kBuild).size(), count);

    // Index 1 is the removable disk that start() describes; index 0 is the system disk.
    ASSERT_TRUE(lab::setDiskPlugged(labHost(), 1, false));
    pass();
    EXPECT_FALSE(driveHolding(kBuild, kFile));
    // Both the drive and the disk in it go, which brings 9 devices back to 7.
    EXPECT_EQ(hostDevices(kBuild).size(), count - 2);
}

// The rule still says E:, but the volume with its serial is now F:. The serial finds the volume,
// and the file's path is built from the letter it has now.
TEST_P(AutoAttachTest, AVolumeBackUnderAnotherLetterAttachesTheFileUnderThatLetter)
{
    start({machineWith(kBuild, QStringLiteral("BUILD01"), lab::MachineState::Running, scsiWithDrivesAt(kBuild, {}))});
    addRule(QStringLiteral("A1"), kBuild);
    ASSERT_TRUE(lab::setVolumeLetter(labHost(), kSerial, QStringLiteral("F:")));
    // The lab keeps a file under the letter it was made with: the volume's file under its new one.
    ASSERT_TRUE(lab::addFile(labHost(), QStringLiteral("F:\\VHDs\\data.vhdx"), 1 << 20));

    pass();
    // The lab still lists the file under E: as well, so attaching by the rule's old letter would
    // succeed and be caught here.
    EXPECT_FALSE(driveHolding(kBuild, kFile));
    const std::optional<DeviceDescription> drive = driveHolding(kBuild, QStringLiteral("F:\\VHDs\\data.vhdx"));
    ASSERT_TRUE(drive);
    // The controller starts empty, so the first location is used.
    EXPECT_EQ(drive->address, 0);
}

TEST_P(AutoAttachTest, AMachineThatIsOffOrMissingSkipsOnlyItsOwnRule)
{
    start({machineWith(kOff, QStringLiteral("OFF01"), lab::MachineState::Off, scsiWithDrivesAt(kOff, {})),
           machineWith(kTest, QStringLiteral("TEST01"), lab::MachineState::Running, scsiWithDrivesAt(kTest, {}))});
    // The two rules that cannot be carried out come before the good one, so a pass that stopped at
    // the first problem would never reach TEST01.
    addRule(QStringLiteral("A1"), kOff);
    addRule(QStringLiteral("A2"), QStringLiteral("CCCCCCCC-0000-0000-0000-00000000000F"));
    addRule(QStringLiteral("A3"), kTest);

    pass();
    EXPECT_FALSE(driveHolding(kOff, kFile));
    EXPECT_TRUE(driveHolding(kTest, kFile));
}

TEST_P(AutoAttachTest, AllSixtyFourLocationsTakenAddsNothing)
{
    std::vector<int> all;
    for (int i = 0; i < 64; ++i)
        all.push_back(i);
    // A SCSI controller has locations 0 to 63. With all of them filled the machine has 1 + 2 * 64
    // = 129 devices.
    start({machineWith(kBuild, QStringLiteral("BUILD01"), lab::MachineState::Running, scsiWithDrivesAt(kBuild, all))});
    addRule(QStringLiteral("A1"), kBuild);
    const size_t count = hostDevices(kBuild).size();
    // Drops the calls logged while start() ran, so the loop below sees only those of the pass.
    tap->clearLog();

    pass();
    EXPECT_EQ(hostDevices(kBuild).size(), count);
    // Nothing was asked of the host: neither a resource addition nor a command line.
    for (const wmi::ObjectData &in : tap->methodInputs()) {
        // The two property names belong to the older and the newer WMI namespace, so the same
        // check serves both generations.
        EXPECT_FALSE(in.property(QStringLiteral("ResourceSettingData")));
        EXPECT_FALSE(in.property(QStringLiteral("ResourceSettings")));
    }
    EXPECT_TRUE(lab::processes(labHost()).empty());
}

TEST_P(AutoAttachTest, NoRulesKeyOrARuleWithoutMachineDoesNothing)
{
    start({machineWith(kBuild, QStringLiteral("BUILD01"), lab::MachineState::Running, scsiWithDrivesAt(kBuild, {}))});
    const size_t count = hostDevices(kBuild).size();
    // No rule has been written yet, so the rules key is absent from the lab's registry.
    pass();
    // The serial matches the plugged volume, but the rule names neither a machine nor a file.
    lab::setRegistryValue(labHost(), TAutoAttachRule::Key(), QStringLiteral("A1"), QStringLiteral("VolumeSerial=5E2A1C3B"));
    pass();
    EXPECT_EQ(hostDevices(kBuild).size(), count);
}

// One generation on each side of the namespace change: the first uses root\virtualization, the
// second root\virtualization\v2.
INSTANTIATE_TEST_SUITE_P(Generations, AutoAttachTest,
                         ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2), generationName);

} // namespace
} // namespace autoattachtest

namespace autoattachtest {
namespace {

// Also the name of the snapshot's configuration file; see configuration().
const QString kSnapshot = QStringLiteral("5A5A5A5A-0000-0000-0000-000000000001");
// In this set-up only its folder and name tie this disk to the rule's file; no parent file is set
// anywhere.
const QString kDiffFile = QStringLiteral("E:\\VHDs\\data_0A1B.avhdx");
const QString kDataRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");

// Keeps the path and its type side by side in one drive element, the shape that WithoutDiskEntry()
// accepts.
QByteArray configurationNaming(const QString &file)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<configuration>\n"
                          "  <controller0>\n"
                          "    <drive0>\n"
                          "        <pathname type=\"string\">%1</pathname>\n"
                          "        <type type=\"string\">VHD</type>\n"
                          "    </drive0>\n"
                          "  </controller0>\n"
                          "</configuration>\n")
        .arg(file)
        .toUtf8();
}

// BUILD01 runs with a differencing disk of the rule's file on its controller; TEST01 has a snapshot
// taken while the file hung on it.
class DifferencingDiskTest : public AutoAttachLabTest {
protected:
    // The parameter hides the fixture's hostName, which start() sets from it.
    void startWithDifferencingDisk(const QString &hostName = QStringLiteral("HVAA"))
    {
        std::vector<DeviceDescription> build = scsiWithDrivesAt(kBuild, {});
        build.push_back(device(QStringLiteral("55555555-0000-0000-0000-000000000001"), DeviceKind::HardDiskDrive, kScsi, 0));
        build.push_back(device(QStringLiteral("55555555-0000-0000-0000-000000000002"), DeviceKind::HardDisk,
                               QStringLiteral("55555555-0000-0000-0000-000000000001"), 0, kDiffFile));
        std::vector<DeviceDescription> test = scsiWithDrivesAt(kTest, {});
        test.push_back(device(QStringLiteral("66666666-0000-0000-0000-000000000001"), DeviceKind::HardDiskDrive, kScsi, 0));
        // TEST01 has the rule's own file on its drive, while BUILD01 has only the differencing
        // disk.
        test.push_back(device(QStringLiteral("66666666-0000-0000-0000-000000000002"), DeviceKind::HardDisk,
                              QStringLiteral("66666666-0000-0000-0000-000000000001"), 0, kFile));
        lab::MachineDescription withSnapshot = machineOf(kTest, QStringLiteral("TEST01"), lab::MachineState::Off);
        withSnapshot.devices = test;
        lab::SnapshotDescription snapshot;
        snapshot.id = kSnapshot;
        snapshot.elementName = QStringLiteral("Before patch");
        snapshot.created = QDateTime(QDate(2025, 9, 1), QTime(20, 0), Qt::UTC);
        withSnapshot.snapshots = {snapshot};
        withSnapshot.currentSnapshot = kSnapshot;
        lab::MachineDescription running = machineOf(kBuild, QStringLiteral("BUILD01"), lab::MachineState::Running);
        running.devices = build;
        start({running, withSnapshot}, hostName);
        // start() lists just the rule's file, so the differencing file has to be added before its
        // deletion can be tested.
        ASSERT_TRUE(lab::addFile(labHost(), kDiffFile, 1 << 20));
        // Asked for by hand, since no polling thread runs here.
        ASSERT_TRUE(manager->GetVirtualMachineGlobSettingsInt(nullptr, host, kTest));
        // Must follow start(), which creates the file object.
        files->put(configuration(), configurationNaming(kFile));
        // The rule is for BUILD01 although the snapshot belongs to TEST01, so the repair has to
        // look beyond the rule's own machine.
        addRule(QStringLiteral("A1"), kBuild);
    }
    QString configuration() const { return kDataRoot + QStringLiteral("\\Snapshots\\") + kSnapshot + QStringLiteral(".xml"); }
};

// One pass does it all in order: repair the snapshot's configuration, remove the drive, delete its
// file, then attach the rule's file. The two tests after this one stop that chain at different
// steps.
TEST_P(DifferencingDiskTest, TheDriveGoesThenItsFileAndTheSnapshotNoLongerNamesTheDisk)
{
    startWithDifferencingDisk();
    pass();
    EXPECT_FALSE(driveHolding(kBuild, kDiffFile));
    EXPECT_FALSE(lab::fileAt(labHost(), kDiffFile));
    EXPECT_TRUE(driveHolding(kBuild, kFile)) << "the file itself is attached in the same pass";
    const QByteArray text = files->text(configuration());
    // The helper wrote this path into the text, so its absence shows that the configuration was
    // rewritten.
    EXPECT_FALSE(text.contains(kFile.toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains("<type type=\"string\">NONE</type>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<pathname type=\"string\"></pathname>")) << text.toStdString();
}

TEST_P(DifferencingDiskTest, ADrivesThatIsNotRemovedKeepsItsFile)
{
    startWithDifferencingDisk();
    labHost().withState([](lab::HostState &s) { s.files().remove(kFile); });   // nothing to attach afterwards
    TapHooks hooks;
    // Runs after the lab has handled the call and turns its answer into a failing one. The lab may
    // have removed the drive already, so the test checks just the file: it must stay unless the
    // removal was reported as done.
    hooks.afterMethod = [](const wmi::ObjectData &, wmi::ObjectData &out) {
        if (wmi::PropertyData *result = out.property(QStringLiteral("ReturnValue")))
            result->value = wmi::Value::uint(wmi::CimType::UInt32, 32768);
    };
    // Set after the start so that the first inventory is read undisturbed.
    tap->setHooks(hooks);
    pass();
    EXPECT_TRUE(lab::fileAt(labHost(), kDiffFile));
}

TEST_P(DifferencingDiskTest, ARepairThatRewritesNothingEndsThePassBeforeTheDriveGoes)
{
    startWithDifferencingDisk();
    // Replaces the helper's text with one whose path has no type beside it, which the edit
    // refuses. The pass must then leave drive and file alone, since the snapshot still names the
    // disk.
    files->put(configuration(), "<configuration><pathname>" + kFile.toUtf8() + "</pathname></configuration>");
    pass();
    EXPECT_TRUE(driveHolding(kBuild, kDiffFile));
    EXPECT_TRUE(lab::fileAt(labHost(), kDiffFile));
    // The log lies in this test's own data folder, so the entry found is one it caused.
    QFile log(THyperV_Manager::SnapshotRepairLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(configuration().toUtf8()));
}

TEST_P(DifferencingDiskTest, TheRepairRewritesOnTheLocalHostAndFailsWithItsLogEntryOnAnother)
{
    startWithDifferencingDisk(QStringLiteral("."));
    // The resource matches in any case, the configuration's text only in the host's own.
    EXPECT_FALSE(manager->RemoveDriveInSnapshots(nullptr, host, kBuild, kFile.toLower()));
    EXPECT_EQ(files->text(configuration()), configurationNaming(kFile));
    EXPECT_TRUE(manager->RemoveDriveInSnapshots(nullptr, host, kBuild, kFile));
    EXPECT_TRUE(files->text(configuration()).contains("NONE"));
    // A file that no machine here uses gives false as well; true means that something was
    // rewritten.
    EXPECT_FALSE(manager->RemoveDriveInSnapshots(nullptr, host, kTest, QStringLiteral("E:\\VHDs\\none.vhdx")));

    // Another host: its configuration's path reaches nothing here.
    platform::LocalFiles::install(std::make_shared<platform::SystemLocalFiles>());
    // Removes what the earlier calls may have logged, so the entry read below comes from the next
    // call alone.
    QFile::remove(THyperV_Manager::SnapshotRepairLogFile());
    // The same call succeeded above. The files are now those of the computer running the test,
    // where the snapshot's configuration does not exist.
    EXPECT_FALSE(manager->RemoveDriveInSnapshots(nullptr, host, kBuild, kFile));
    QFile log(THyperV_Manager::SnapshotRepairLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(configuration().toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Generations, DifferencingDiskTest,
                         ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2), generationName);

} // namespace
} // namespace autoattachtest

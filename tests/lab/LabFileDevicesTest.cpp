// A machine's "devices" in a lab file: what is read, the default set of a machine that lists none,
// and the errors that name the field at fault.
#include "LabTestSupport.h"

#include "lab/LabDescription.h"

namespace {

QByteArray labWith(const QString &machineFields)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "2012R2", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "VM" %1}]}]})")
        .arg(machineFields)
        .toUtf8();
}

const char *kController = R"({"id": "11111111-0000-0000-0000-000000000001", "kind": "scsiController"})";
const char *kDrive = R"({"id": "11111111-0000-0000-0000-000000000002", "kind": "hardDiskDrive", "parent": "11111111-0000-0000-0000-000000000001", "address": 3})";

TEST(LabFileDevicesTest, ReadsTheListedDevices)
{
    const QString devices = QStringLiteral(R"(, "devices": [%1, %2,
        {"id": "11111111-0000-0000-0000-000000000003", "kind": "hardDisk", "parent": "11111111-0000-0000-0000-000000000002", "path": "D:\\a.vhdx"},
        {"id": "11111111-0000-0000-0000-000000000004", "kind": "syntheticAdapter", "switch": "LAN", "connectionEnabled": false, "macAddress": "00-15-5d-01-02-03"}])")
                                .arg(QLatin1String(kController), QLatin1String(kDrive));
    const lab::LabDescription d = lab::parseLabFile(labWith(devices), "lab.json");
    const std::vector<lab::DeviceDescription> &list = d.hosts.at(0).machines.at(0).devices;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].kind, lab::DeviceKind::HardDiskDrive);
    EXPECT_EQ(list[1].parent, "11111111-0000-0000-0000-000000000001");
    EXPECT_EQ(list[1].address, 3);
    EXPECT_EQ(list[2].path, "D:\\a.vhdx");
    EXPECT_EQ(list[3].switchName, "LAN");
    EXPECT_FALSE(list[3].connectionEnabled);
    EXPECT_EQ(list[3].macAddress, "00155D010203");
}

TEST(LabFileDevicesTest, AMachineWithoutAListGetsTheDefaultSetAndAnEmptyListMeansNone)
{
    const lab::LabDescription d = lab::parseLabFile(labWith(QString()), "lab.json");
    const std::vector<lab::DeviceDescription> &list = d.hosts.at(0).machines.at(0).devices;
    std::vector<lab::DeviceKind> kinds;
    for (const lab::DeviceDescription &dev : list)
        kinds.push_back(dev.kind);
    EXPECT_EQ(kinds, (std::vector<lab::DeviceKind>{lab::DeviceKind::IdeController, lab::DeviceKind::IdeController,
                                                   lab::DeviceKind::HardDiskDrive, lab::DeviceKind::HardDisk,
                                                   lab::DeviceKind::DvdDrive, lab::DeviceKind::SyntheticAdapter}));
    EXPECT_EQ(list[3].path, "C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks\\VM.vhdx");
    EXPECT_TRUE(list[5].switchName.isEmpty()) << "the host has no switch";
    EXPECT_EQ(lab::parseLabFile(labWith(QStringLiteral(R"(, "devices": [])")), "lab.json").hosts.at(0).machines.at(0).devices.size(), 0u);
}

TEST(LabFileDevicesTest, ErrorsNameTheDeviceAndTheField)
{
    struct Case {
        QString devices;
        const char *error;
    };
    const Case cases[] = {
        {QStringLiteral(R"([{"id": "11111111-0000-0000-0000-000000000001", "kind": "floppy"}])"), "device 1: field \"kind\" must be one of"},
        {QStringLiteral("[%1]").arg(QLatin1String(kDrive)), "device 1: field \"parent\": no controller"},
        {QStringLiteral(R"([%1, {"id": "11111111-0000-0000-0000-000000000002", "kind": "dvdMedia", "parent": "11111111-0000-0000-0000-000000000001", "path": "x.iso"}])")
             .arg(QLatin1String(kController)), "device 2: field \"parent\": no DVD drive"},
        {QStringLiteral(R"([%1, %2, {"id": "11111111-0000-0000-0000-000000000003", "kind": "hardDisk", "parent": "11111111-0000-0000-0000-000000000002"}])")
             .arg(QLatin1String(kController), QLatin1String(kDrive)), "device 3: field \"path\" is missing"},
        {QStringLiteral("[%1, %1]").arg(QLatin1String(kController)), "device 2: field \"id\": 11111111-0000-0000-0000-000000000001 is used twice"},
        {QStringLiteral(R"([{"id": "11111111-0000-0000-0000-000000000001", "kind": "emulatedAdapter", "macAddress": "xyz"}])"), "field \"macAddress\""},
    };
    for (const Case &c : cases) {
        try {
            lab::parseLabFile(labWith(QStringLiteral(", \"devices\": ") + c.devices), "lab.json");
            ADD_FAILURE() << "accepted: " << c.devices.toStdString();
        } catch (const lab::LabFileError &e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(c.error))) << e.text().toStdString();
            EXPECT_TRUE(e.text().startsWith(QLatin1String("lab.json: host \"HV\": machine \"VM\": "))) << e.text().toStdString();
        }
    }
}

} // namespace

// The host's disks, volumes, optical drives and processor count read from lab hosts: keys, sizes
// in GiB, the volume-to-disk links from the partition association, removable disks that go and
// come back, new drive letters, physical-only and failed passes, and hosts that are not connected.
#include "EngineFixture.h"

#include "engine/core/ServerDisksItem.h"
#include "lab/Disks.h"
#include "lab/Lab.h"
#include "wmi/Directory.h"

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV1", "generation": "2012R2", "processors": 16, "credentials": {"user": "LAB\\admin", "password": "pw"},
     "disks": [
       {"index": 0, "model": "DELL PERC H730 SCSI Disk Device", "sizeGB": 558,
        "volumes": [{"letter": "C:", "serial": "7A3E1C05", "sizeGB": 200, "freeGB": 50, "partition": 1},
                    {"letter": "D:", "serial": "D41F02B6", "label": "VMs", "sizeGB": 300, "partition": 2}]},
       {"index": 1, "model": "WD Elements 25A2 USB Device", "interface": "USB", "serialNumber": "575833314141", "sizeGB": 2000,
        "volumes": [{"letter": "E:", "serial": "0E9C55A1", "label": "Backup", "sizeGB": 1800, "freeGB": 900, "fileSystem": "exFAT"}]}],
     "opticalDrives": [{"drive": "G:"}, {"drive": "H:"}]},
    {"name": "HV2", "generation": "2008", "processors": 6, "credentials": {"user": "LAB\\admin", "password": "pw"}}]})";

class ServerDisksReadTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
        hv1 = labHost("HV1");
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        wmi::Directory::installGlobal(nullptr);
    }
    THyperVServerItem *labHost(const QString &name, TServerStatusType status = ssConnected)
    {
        THyperVServerItem *item = addHost(name, status);
        item->SetUserName("LAB\\admin");
        item->SetPassword("pw");
        return item;
    }
    // Each volume as serial=drive@disk.partition, in the collection's order.
    QStringList volumes(THyperVServerItem *host)
    {
        InventoryLock lock;
        QStringList out;
        TServerLogicalDisksCollection *c = host->ServerLogicalDisksCollection();
        for (int i = 0; i < c->Count(); ++i) {
            const TServerLogicalDisksItem *v = c->GetItem(i);
            out << QStringLiteral("%1=%2@%3.%4").arg(v->FVolumeSerialNumber, v->FDeviceID).arg(v->FDiskIndex).arg(v->FPartitionIndex);
        }
        return out;
    }
    QStringList disks(THyperVServerItem *host)
    {
        InventoryLock lock;
        QStringList out;
        TServerPhysicalDisksCollection *c = host->ServerPhysicalDisksCollection();
        for (int i = 0; i < c->Count(); ++i)
            out << QStringLiteral("%1:%2").arg(c->GetItem(i)->FDIndex).arg(c->GetItem(i)->FInterfaceType);
        return out;
    }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
    THyperVServerItem *hv1 = nullptr;
};

TEST_F(ServerDisksReadTest, ReadsDisksAndVolumesAndLinksThem)
{
    manager->GetServerDisks(hv1, false);
    EXPECT_EQ(disks(hv1), (QStringList{"0:SCSI", "1:USB"}));
    // Two empty optical drives report no serial: one item holds the last of them.
    EXPECT_EQ(volumes(hv1), (QStringList{"7A3E1C05=C:@0.1", "D41F02B6=D:@0.2", "0E9C55A1=E:@1.0", "NULL=H:@0.0"}));

    InventoryLock lock;
    TServerPhysicalDisksItem *usb = hv1->ServerPhysicalDisksCollection()->ItemByDiskIndex(1);
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->FModel, "WD Elements 25A2 USB Device");
    EXPECT_EQ(usb->FSerialNumber, "575833314141");
    EXPECT_TRUE(usb->FPNPDeviceID.startsWith("USBSTOR\\DISK&")) << usb->FPNPDeviceID.toStdString();
    EXPECT_EQ(usb->FBytesPerSector, 512);
    EXPECT_GT(usb->FSize, 1990);   // GiB, from the geometry
    EXPECT_LT(usb->FSize, 2000);
    EXPECT_EQ(usb->FMediaLoaded, "True");
    EXPECT_EQ(usb->FNeedsCleaning, "NULL");
    EXPECT_EQ(usb->LastPoll, clock->now());

    TServerLogicalDisksItem *backup = hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("0E9C55A1");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->PhysicalDisk(), usb);
    EXPECT_EQ(backup->FPhysicalDiskPNPDeviceID, usb->FPNPDeviceID);
    EXPECT_EQ(backup->FSize, 1800);
    EXPECT_EQ(backup->FFreeSpace, 900);
    EXPECT_EQ(backup->FDriveType, 2);
    EXPECT_EQ(backup->FFileSystem, "exFAT");
    EXPECT_EQ(backup->FVolumeName, "Backup");
    EXPECT_EQ(backup->FSupportsDiskQuotas, "False");
    TServerLogicalDisksItem *dvd = hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("NULL");
    ASSERT_TRUE(dvd);
    EXPECT_EQ(dvd->PhysicalDisk(), nullptr);
    EXPECT_EQ(dvd->FDriveType, 5);
    EXPECT_EQ(dvd->FSize, 0);   // "NULL" is no number
}

TEST_F(ServerDisksReadTest, AVolumeThatGoesIsDroppedAndOneWithANewLetterKeepsItsItem)
{
    lab::Host &host = *lab->host("HV1");
    manager->GetServerDisks(hv1, false);

    // Within the same tick of the clock as the pass before.
    lab::setDiskPlugged(host, 1, false);
    manager->GetServerDisks(hv1, false);
    EXPECT_EQ(volumes(hv1), (QStringList{"7A3E1C05=C:@0.1", "D41F02B6=D:@0.2", "NULL=H:@0.0"}));
    EXPECT_EQ(disks(hv1), (QStringList{"0:SCSI", "1:USB"}));   // physical disks are kept

    lab::setDiskPlugged(host, 1, true);
    lab::setVolumeLetter(host, "0E9C55A1", "F:");
    clock->advance(10000);
    manager->GetServerDisks(hv1, false);
    EXPECT_EQ(volumes(hv1), (QStringList{"7A3E1C05=C:@0.1", "D41F02B6=D:@0.2", "NULL=H:@0.0", "0E9C55A1=F:@1.0"}));
    TServerLogicalDisksItem *again = hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("0E9C55A1");
    EXPECT_TRUE(again->PhysicalDisk());

    lab::setVolumeLetter(host, "0E9C55A1", "K:");
    manager->GetServerDisks(hv1, false);
    EXPECT_EQ(hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("0E9C55A1"), again);
    EXPECT_EQ(again->FDeviceID, "K:");
}

TEST_F(ServerDisksReadTest, OnlyLogicalLeavesThePhysicalDisksAlone)
{
    manager->GetServerDisks(hv1, true);
    EXPECT_TRUE(disks(hv1).isEmpty());
    EXPECT_EQ(volumes(hv1).size(), 4);
    EXPECT_FALSE(hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("0E9C55A1")->PhysicalDisk());

    // Known disks are linked, but not updated.
    manager->GetServerDisks(hv1, false);
    TServerPhysicalDisksItem *usb = hv1->ServerPhysicalDisksCollection()->ItemByDiskIndex(1);
    usb->FModel = "as before";
    const platform::TDateTime before = usb->LastPoll;
    clock->advance(5000);
    manager->GetServerDisks(hv1, true);
    EXPECT_EQ(usb->FModel, "as before");
    EXPECT_EQ(usb->LastPoll, before);
    EXPECT_EQ(hv1->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber("0E9C55A1")->PhysicalDisk(), usb);
}

TEST_F(ServerDisksReadTest, AFailedPassKeepsEveryVolume)
{
    manager->GetServerDisks(hv1, false);
    const QStringList before = volumes(hv1);
    lab::setDiskPlugged(*lab->host("HV1"), 1, false);
    for (const char *failing : {"Win32_LogicalDisk", "Win32_LogicalDiskToPartition", ""}) {
        SCOPED_TRACE(failing);
        lab->host("HV1")->setQueryFailure(lab::QueryFailure{1, failing});
        clock->advance(1000);
        manager->GetServerDisks(hv1, false);
        EXPECT_EQ(volumes(hv1), before);
    }
    lab->host("HV1")->setQueryFailure(std::nullopt);
    lab->host("HV1")->setDown(true);
    manager->GetServerDisks(hv1, false);
    EXPECT_EQ(volumes(hv1), before);
    EXPECT_EQ(hv1->Status(), ssConnected);   // no read changes the host's status
}

TEST_F(ServerDisksReadTest, ProcessorsAndOpticalDrives)
{
    EXPECT_EQ(manager->GetNrOfHostLogicalProcessors(hv1), 16);   // two packages of 8
    EXPECT_EQ(manager->GetNrOfHostLogicalProcessors(labHost("HV2")), 6);
    lab->host("HV1")->setQueryFailure(lab::QueryFailure{1, "Win32_Processor"});
    EXPECT_EQ(manager->GetNrOfHostLogicalProcessors(hv1), 8);   // the sum so far
    lab->host("HV1")->setQueryFailure(std::nullopt);

    QStringList drives{"G:=old", "X:=stale"};
    manager->EnumeratePhysicalDVD(hv1, drives);
    ASSERT_EQ(drives.size(), 2);
    EXPECT_TRUE(drives[0].startsWith("G:=IDE\\CDROM")) << drives[0].toStdString();
    EXPECT_TRUE(drives[1].startsWith("H:=IDE\\CDROM")) << drives[1].toStdString();
}

TEST_F(ServerDisksReadTest, AHostThatIsNotConnectedIsNotRead)
{
    for (TServerStatusType status : {ssUnknown, ssNotConnected, ssConnecting, ssNoHyperV, ssOffline}) {
        THyperVServerItem *host = labHost("HV1", status);
        QStringList drives{"keep"};
        manager->GetServerDisks(host, false);
        manager->EnumeratePhysicalDVD(host, drives);
        EXPECT_EQ(manager->GetNrOfHostLogicalProcessors(host), 0) << status;
        EXPECT_TRUE(volumes(host).isEmpty()) << status;
        EXPECT_TRUE(disks(host).isEmpty()) << status;
        EXPECT_EQ(drives, QStringList{"keep"});
    }
    manager->GetServerDisks(nullptr, false);
    EXPECT_EQ(manager->GetNrOfHostLogicalProcessors(nullptr), 0);
}

} // namespace

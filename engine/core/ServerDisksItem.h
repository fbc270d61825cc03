#pragma once
// The physical disks (Win32_DiskDrive) and volumes (Win32_LogicalDisk) of one host.
//
// A volume refers to the physical disk that holds it; that reference is cleared when the disk
// leaves its collection, so it never points at a freed disk.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>

#include <vector>

class TServerLogicalDisksItem;

class TServerPhysicalDisksItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    ~TServerPhysicalDisksItem() override;   // clears the volumes' references to the disk

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, DeviceID)
    ENGINE_GUARDED_PROPERTY(QString, FirmwareRevision)
    ENGINE_GUARDED_PROPERTY(QString, InterfaceType)
    ENGINE_GUARDED_PROPERTY(QString, Manufacturer)
    ENGINE_GUARDED_PROPERTY(QString, MediaLoaded)
    ENGINE_GUARDED_PROPERTY(QString, MediaType)
    ENGINE_GUARDED_PROPERTY(QString, Model)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, NeedsCleaning)
    ENGINE_GUARDED_PROPERTY(QString, PNPDeviceID)
    ENGINE_GUARDED_PROPERTY(QString, SerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, Signature)
    ENGINE_GUARDED_PROPERTY(QString, Status)
    ENGINE_GUARDED_PROPERTY(QString, StatusInfo)
    ENGINE_GUARDED_PROPERTY(qint32, DIndex)
    ENGINE_GUARDED_PROPERTY(qint32, NumberOfMediaSupported)
    ENGINE_GUARDED_PROPERTY(qint32, Partitions)
    ENGINE_GUARDED_PROPERTY(qint32, SCSIBus)
    ENGINE_GUARDED_PROPERTY(qint32, SCSILogicalUnit)
    ENGINE_GUARDED_PROPERTY(qint32, SCSIPort)
    ENGINE_GUARDED_PROPERTY(qint32, SCSITargetId)
    ENGINE_GUARDED_PROPERTY(double, BytesPerSector)
    ENGINE_GUARDED_PROPERTY(double, MaxBlockSize)
    ENGINE_GUARDED_PROPERTY(double, MaxMediaSize)
    ENGINE_GUARDED_PROPERTY(double, MinBlockSize)
    ENGINE_GUARDED_PROPERTY(double, SectorsPerTrack)
    ENGINE_GUARDED_PROPERTY(double, Size)
    ENGINE_GUARDED_PROPERTY(double, TotalCylinders)
    ENGINE_GUARDED_PROPERTY(double, TotalHeads)
    ENGINE_GUARDED_PROPERTY(double, TotalSectors)
    ENGINE_GUARDED_PROPERTY(double, TotalTracks)
    ENGINE_GUARDED_PROPERTY(double, TracksPerCylinder)

    // Fields, in declared order. Guarded by InventoryLock.
    QString FCaption;
    QString FDescription;
    QString FDeviceID;
    QString FFirmwareRevision;
    QString FInterfaceType;
    QString FManufacturer;
    QString FMediaLoaded;
    QString FMediaType;
    QString FModel;
    QString FName;
    QString FNeedsCleaning;
    QString FPNPDeviceID;   // the disk's key
    QString FSerialNumber;
    QString FSignature;
    QString FStatus;
    QString FStatusInfo;
    qint32 FDIndex = 0;   // the disk number the host's partition names carry
    qint32 FNumberOfMediaSupported = 0;
    qint32 FPartitions = 0;
    qint32 FSCSIBus = 0;
    qint32 FSCSILogicalUnit = 0;
    qint32 FSCSIPort = 0;
    qint32 FSCSITargetId = 0;
    double FBytesPerSector = 0;
    double FMaxBlockSize = 0;
    double FMaxMediaSize = 0;
    double FMinBlockSize = 0;
    double FSectorsPerTrack = 0;
    double FSize = 0;   // GiB
    double FTotalCylinders = 0;
    double FTotalHeads = 0;
    double FTotalSectors = 0;
    double FTotalTracks = 0;
    double FTracksPerCylinder = 0;
    platform::TDateTime LastPoll = 0;

private:
    friend class TServerLogicalDisksItem;
    std::vector<TServerLogicalDisksItem *> m_volumes;   // volumes whose PhysicalDisk is this disk
};

class TServerLogicalDisksItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    ~TServerLogicalDisksItem() override;

    TServerPhysicalDisksItem *PhysicalDisk() const;
    void SetPhysicalDisk(TServerPhysicalDisksItem *ADisk);   // none or a disk of the same host

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, Compressed)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, DeviceID)
    ENGINE_GUARDED_PROPERTY(QString, FileSystem)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, SupportsDiskQuotas)
    ENGINE_GUARDED_PROPERTY(QString, PhysicalDiskPNPDeviceID)
    ENGINE_GUARDED_PROPERTY(QString, SupportsFileBasedCompression)
    ENGINE_GUARDED_PROPERTY(QString, VolumeName)
    ENGINE_GUARDED_PROPERTY(QString, VolumeSerialNumber)
    ENGINE_GUARDED_PROPERTY(qint32, DriveType)
    ENGINE_GUARDED_PROPERTY(qint32, MediaType)
    ENGINE_GUARDED_PROPERTY(qint32, DiskIndex)
    ENGINE_GUARDED_PROPERTY(qint32, PartitionIndex)
    ENGINE_GUARDED_PROPERTY(double, FreeSpace)
    ENGINE_GUARDED_PROPERTY(double, Size)

    // Fields, in declared order. Guarded by InventoryLock.
    QString FCaption;
    QString FCompressed;
    QString FDescription;
    QString FDeviceID;   // the drive, such as C:
    QString FFileSystem;
    QString FName;
    QString FSupportsDiskQuotas;
    QString FPhysicalDiskPNPDeviceID;
    QString FSupportsFileBasedCompression;
    QString FVolumeName;
    QString FVolumeSerialNumber;   // the volume's key
    qint32 FDriveType = 0;
    qint32 FMediaType = 0;
    qint32 FDiskIndex = 0;        // -1 when the host's text gives no number
    qint32 FPartitionIndex = 0;   // -1 when the host's text gives no number
    double FFreeSpace = 0;   // GiB
    double FSize = 0;        // GiB
    platform::TDateTime LastPoll = 0;

private:
    friend class TServerPhysicalDisksItem;
    TServerPhysicalDisksItem *m_physicalDisk = nullptr;   // not owned
};

class TServerPhysicalDisksCollection : public TOwnedCollection<TServerPhysicalDisksItem> {
public:
    explicit TServerPhysicalDisksCollection(void *AOwner = nullptr);
    ~TServerPhysicalDisksCollection() override;

    TServerPhysicalDisksItem *Add();
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    TServerPhysicalDisksItem *Insert(int Index);

    TServerPhysicalDisksItem *ItemByPNPDeviceID(const QString &APNPDeviceID) const;
    TServerPhysicalDisksItem *ItemByDiskIndex(qint32 ADiskIndex) const;
};

class TServerLogicalDisksCollection : public TOwnedCollection<TServerLogicalDisksItem> {
public:
    explicit TServerLogicalDisksCollection(void *AOwner = nullptr);
    ~TServerLogicalDisksCollection() override;

    TServerLogicalDisksItem *Add();
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    TServerLogicalDisksItem *Insert(int Index);

    TServerLogicalDisksItem *ItemByVolumeSerialNumber(const QString &AVolumeSerialNumber) const;
    TServerLogicalDisksItem *ItemByDeviceID(const QString &ADeviceID) const;
};

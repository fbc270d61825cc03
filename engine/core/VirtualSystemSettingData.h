#pragma once
// A machine's setting data: its configuration and its snapshots, one item per
// Msvm_VirtualSystemSettingData object. Parent names the parent setting, which makes the snapshot
// tree.
//
// Threads: inventory records of the machine that owns the collection; read and change them under
// InventoryLock and keep holding it while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>

class TVirtualSystemSettingDataItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;

    // Published values.
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, InstanceID)
    ENGINE_GUARDED_PROPERTY(QString, SystemName)
    ENGINE_GUARDED_PROPERTY(QString, BaseBoardSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, BIOSGUID)
    ENGINE_GUARDED_PROPERTY(QString, BIOSNumLock)
    ENGINE_GUARDED_PROPERTY(QString, BIOSSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, BootOrder)
    ENGINE_GUARDED_PROPERTY(QString, ChassisAssetTag)
    ENGINE_GUARDED_PROPERTY(QString, ChassisSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, CreationTime)
    ENGINE_GUARDED_PROPERTY(QString, Notes)
    ENGINE_GUARDED_PROPERTY(QString, Parent)
    ENGINE_GUARDED_PROPERTY(qint32, SettingType)
    ENGINE_GUARDED_PROPERTY(QString, VirtualSystemType)
    ENGINE_GUARDED_PROPERTY(QString, ConfigurationID)
    ENGINE_GUARDED_PROPERTY(TWMIVersionType, wmiVersion)

    // Fields, in declared order.
    QString FCaption;
    QString FDescription;
    QString FElementName;
    QString FInstanceID;
    QString FSystemName;
    QString FCreationTime;
    QString FVirtualSystemType;
    QString FNotes;
    QString FBIOSNumLock;
    QString FBIOSGUID;
    QString FBIOSSerialNumber;
    QString FBaseBoardSerialNumber;
    QString FChassisSerialNumber;
    QString FChassisAssetTag;
    QString FBootOrder;
    QString FParent;              // the parent setting's reference: the snapshot tree
    QString FConfigurationID;
    qint32 FSettingType = 0;      // 5 marks a snapshot on hosts before wmi2012
    TWMIVersionType FwmiVersion = wmi2008;
    platform::TDateTime LastPoll = 0;   // the summary pass that last read it
    TVirtualMachineItem *VirtualMachineItem = nullptr;   // the owning machine
};

class TVirtualSystemSettingDataCollection : public TOwnedCollection<TVirtualSystemSettingDataItem> {
public:
    explicit TVirtualSystemSettingDataCollection(TVirtualMachineItem *AOwner = nullptr);
    ~TVirtualSystemSettingDataCollection() override;

    // A new item (appended, or at Index 0..Count; another index throws std::out_of_range and adds
    // nothing) of the collection's machine.
    TVirtualSystemSettingDataItem *Add(TWMIVersionType AwmiVersion);
    TVirtualSystemSettingDataItem *Insert(int Index, TWMIVersionType AwmiVersion);

    // From position SIndex on, the first item whose InstanceID equals AInstanceID exactly; its
    // position goes back into SIndex. None, SIndex unchanged, when there is none.
    TVirtualSystemSettingDataItem *ItemByInstanceID(const QString &AInstanceID, int &SIndex) const;
    // Likewise the first item whose Parent contains AInstanceID; called again with SIndex one past
    // the last find, it walks the children of a setting.
    TVirtualSystemSettingDataItem *ItemByParent(const QString &AInstanceID, int &SIndex) const;

    TVirtualMachineItem *VirtualMachineItem = nullptr;
};

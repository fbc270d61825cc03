#pragma once
// The devices of one virtual machine: one item per resource allocation setting of the machine on
// its host. The device tree lives only in texts: a device's Parent is the object path of its
// parent device and its Path is its own object path.
//
// Threads: the collection and its items are inventory records; read and change them under
// InventoryLock, and keep holding it while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/EngineTypes.h"
#include "platform/DateTime.h"

#include <QString>

#include <atomic>
#include <functional>

class THyperV_Manager;
class TVirtualMachineItem;
class THyperVDeviceCollection;

class THyperVDeviceItem : public TCollectionItem {
public:
    explicit THyperVDeviceItem(TCollection *Collection);   // LastPoll := now
    ~THyperVDeviceItem() override;

    QString ParentAsStrippedString() const;
    QString ConnectionAsSwitchName() const;
    QString ConnectionAsSwitchPortName() const;

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, Address)
    ENGINE_GUARDED_PROPERTY(QString, AddressOnParent)
    ENGINE_GUARDED_PROPERTY(QString, AllocationUnits)
    ENGINE_GUARDED_PROPERTY(QString, AutomaticAllocation)
    ENGINE_GUARDED_PROPERTY(QString, AutomaticDeallocation)
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, StaticMacAddress)
    ENGINE_GUARDED_PROPERTY(QString, Connection)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, HostResource)
    ENGINE_GUARDED_PROPERTY(QString, InstanceID)
    ENGINE_GUARDED_PROPERTY(QString, HostExtentName)
    ENGINE_GUARDED_PROPERTY(QString, HostExtentNameFormat)
    QString HostExtentNameNameSpace() const
    {
        InventoryLock lock;
        return FHostExtentNameSpace;
    }
    void SetHostExtentNameNameSpace(const QString &value)
    {
        InventoryLock lock;
        FHostExtentNameSpace = value;
    }
    QString HostExtentStartingAddress() const
    {
        InventoryLock lock;
        return FHostExtentStartingAdress;
    }
    void SetHostExtentStartingAddress(const QString &value)
    {
        InventoryLock lock;
        FHostExtentStartingAdress = value;
    }
    ENGINE_GUARDED_PROPERTY(QString, MappingBehavior)
    ENGINE_GUARDED_PROPERTY(QString, OtherResourceType)
    ENGINE_GUARDED_PROPERTY(QString, Parent)
    ENGINE_GUARDED_PROPERTY(QString, PoolID)
    ENGINE_GUARDED_PROPERTY(QString, ResourceSubType)
    ENGINE_GUARDED_PROPERTY(QString, VirtualSystemIdentifiers)
    ENGINE_GUARDED_PROPERTY(QString, Path)
    ENGINE_GUARDED_PROPERTY(qint32, VirtualQuantity)
    ENGINE_GUARDED_PROPERTY(qint32, Weight)
    ENGINE_GUARDED_PROPERTY(qint32, ResourceType)
    ENGINE_GUARDED_PROPERTY(qint32, Limit)
    ENGINE_GUARDED_PROPERTY(qint32, ConsumerVisibility)
    ENGINE_GUARDED_PROPERTY(qint32, Reservation)
    ENGINE_GUARDED_PROPERTY(TWMIVersionType, wmiVersion)

    // Fields, in declared order. Guarded by InventoryLock.
    QString FAddress;
    QString FAddressOnParent;
    QString FAllocationUnits;
    QString FAutomaticAllocation;
    QString FAutomaticDeallocation;
    QString FCaption;
    QString FStaticMacAddress;
    QString FConnection;
    QString FDescription;
    QString FElementName;
    QString FHostResource;
    QString FInstanceID;
    QString FHostExtentName;
    QString FHostExtentNameFormat;
    QString FHostExtentNameSpace;
    QString FHostExtentStartingAdress;
    QString FMappingBehavior;
    QString FOtherResourceType;
    QString FParent;
    QString FPoolID;
    QString FResourceSubType;
    QString FVirtualSystemIdentifiers;
    QString FPath;
    qint32 FVirtualQuantity = 0;
    qint32 FWeight = 0;
    qint32 FResourceType = 0;
    qint32 FLimit = 0;
    qint32 FConsumerVisibility = 0;
    qint32 FReservation = 0;
    TWMIVersionType FwmiVersion{};
    platform::TDateTime LastPoll = 0;
    THyperV_Manager *MyRAVivezaz = nullptr;
};

class THyperVDeviceCollection : public TOwnedCollection<THyperVDeviceItem> {
public:
    explicit THyperVDeviceCollection(void *AOwner = nullptr);   // LastAdded := none
    ~THyperVDeviceCollection() override;

    THyperVDeviceItem *Add(TWMIVersionType AwmiVersion);
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    THyperVDeviceItem *Insert(int Index, TWMIVersionType AwmiVersion);

    THyperVDeviceItem *ItemByInstanceID(const QString &AVMName, bool ExactMatch) const;
    THyperVDeviceItem *ItemByElementName(const QString &AVMName, bool ExactMatch) const;
    THyperVDeviceItem *ItemByElementNameAndResSubType(const QString &AVMName, const QString &ResSubType) const;
    THyperVDeviceItem *ItemByParent(const QString &ParentID, bool ExactMatch) const;
    THyperVDeviceItem *ItemByInstanceIDAndParent(const QString &InstanceID, const QString &ParentID,
                                                 bool ExactMatch) const;
    THyperVDeviceItem *ItemByResourceSubType(const QString &AResourceSubType, int &StartFomIndex) const;
    int ItemIndexByResourceSubType(const THyperVDeviceItem *AItem) const;
    THyperVDeviceItem *ItemByResourceSubTypeAndparent(const QString &AResourceSubType, const QString &AParent,
                                                      int &StartFomIndex) const;
    THyperVDeviceItem *ItemByResourceSubTypeAndParentAsPath(const QString &AResourceSubType,
                                                            const QString &AParentPath, int &StartFomIndex) const;
    THyperVDeviceItem *GetChild(const THyperVDeviceItem *AParent, int &StartFomIndex,
                                const QString &AResourceSubType) const;
    THyperVDeviceItem *GetParent(const THyperVDeviceItem *AItem) const;
    THyperVDeviceItem *GetNew(int &StartFomIndex) const;

    // Re-reads the machine's devices and processors through its component on the calling thread
    // and returns LastAdded; with WaitForNew it keeps re-reading for up to 15 s until a new device
    // shows up. Without a machine it reads nothing.
    THyperVDeviceItem *RefreshIt(TVirtualMachineItem *AMachine, bool WaitForNew);

    std::atomic<bool> Updating{false};   // a read in progress; exchange(true) claims it
    THyperV_Manager *MyRAVivezaz = nullptr;
    THyperVDeviceItem *LastAdded = nullptr;

private:
    friend class THyperVDeviceItem;
    THyperVDeviceItem *Configure(THyperVDeviceItem *item, TWMIVersionType AwmiVersion);
};

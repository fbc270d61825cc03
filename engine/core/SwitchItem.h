#pragma once
// The virtual switches of one host.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>

class THyperV_Manager;

class THyperVNWSwitchItem : public TCollectionItem {
public:
    explicit THyperVNWSwitchItem(TCollection *Collection);   // LastPoll := now
    ~THyperVNWSwitchItem() override;

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, CreationClassName)
    ENGINE_GUARDED_PROPERTY(QString, Dedicated)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, Roles)
    ENGINE_GUARDED_PROPERTY(QString, ScopeOfResidence)
    ENGINE_GUARDED_PROPERTY(QString, ExternalEthernetportDevID)
    ENGINE_GUARDED_PROPERTY(QString, InternalEthernetportDevID)
    ENGINE_GUARDED_PROPERTY(QString, IdentifyingDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, InstallDate)
    ENGINE_GUARDED_PROPERTY(QString, PrimaryOwnerContact)
    ENGINE_GUARDED_PROPERTY(QString, PrimaryOwnerName)
    ENGINE_GUARDED_PROPERTY(QString, Status)
    ENGINE_GUARDED_PROPERTY(QString, StatusDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, TimeOfLastStateChange)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, NameFormat)
    ENGINE_GUARDED_PROPERTY(QString, OtherDedicatedDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, OtherIdentifyingInfo)
    ENGINE_GUARDED_PROPERTY(QString, PowerManagementCapabilities)
    QString ExtNWCardName() const
    {
        InventoryLock lock;
        return FExtNWCardNmae;
    }
    void SetExtNWCardName(const QString &value)
    {
        InventoryLock lock;
        FExtNWCardNmae = value;
    }
    ENGINE_GUARDED_PROPERTY(qint32, EnabledDefault)
    ENGINE_GUARDED_PROPERTY(qint32, EnabledState)
    ENGINE_GUARDED_PROPERTY(qint32, HealthState)
    ENGINE_GUARDED_PROPERTY(qint32, MaxChimneyOffloads)
    ENGINE_GUARDED_PROPERTY(qint32, MaxVMQOffloads)
    ENGINE_GUARDED_PROPERTY(qint32, NumLearnableAddresses)
    ENGINE_GUARDED_PROPERTY(qint32, OperationalStatus)
    ENGINE_GUARDED_PROPERTY(qint32, OtherEnabledState)
    ENGINE_GUARDED_PROPERTY(qint32, RequestedState)
    ENGINE_GUARDED_PROPERTY(qint32, ResetCapability)
    ENGINE_GUARDED_PROPERTY(bool, HasInternalInterface)
    ENGINE_GUARDED_PROPERTY(bool, HasExternalInterFace)
    ENGINE_GUARDED_PROPERTY(TWMIVersionType, wmiVersion)

    // Fields, in declared order. Guarded by InventoryLock.
    QString FCaption;
    QString FCreationClassName;
    QString FDedicated;
    QString FDescription;
    QString FElementName;
    QString FRoles;
    QString FScopeOfResidence;
    QString FExternalEthernetportDevID;
    QString FInternalEthernetportDevID;
    QString FIdentifyingDescriptions;
    QString FInstallDate;
    QString FPrimaryOwnerContact;
    QString FPrimaryOwnerName;
    QString FStatus;
    QString FStatusDescriptions;
    QString FTimeOfLastStateChange;
    QString FName;
    QString FNameFormat;
    QString FOtherDedicatedDescriptions;
    QString FOtherIdentifyingInfo;
    QString FPowerManagementCapabilities;
    QString FExtNWCardNmae;
    qint32 FEnabledDefault = 0;
    qint32 FEnabledState = 0;
    qint32 FHealthState = 0;
    qint32 FMaxChimneyOffloads = 0;
    qint32 FMaxVMQOffloads = 0;
    qint32 FNumLearnableAddresses = 0;
    qint32 FOperationalStatus = 0;
    qint32 FOtherEnabledState = 0;
    qint32 FRequestedState = 0;
    qint32 FResetCapability = 0;
    bool FHasInternalInterface = false;
    bool FHasExternalInterFace = false;
    TWMIVersionType FwmiVersion{};
    platform::TDateTime LastPoll = 0;
    THyperV_Manager *MyRAVivezaz = nullptr;
};

class THyperVNWSwitchCollection : public TOwnedCollection<THyperVNWSwitchItem> {
public:
    explicit THyperVNWSwitchCollection(void *AOwner = nullptr);
    ~THyperVNWSwitchCollection() override;

    THyperVNWSwitchItem *Add(TWMIVersionType AwmiVersion);
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    THyperVNWSwitchItem *Insert(int Index, TWMIVersionType AwmiVersion);

    THyperVNWSwitchItem *ItemByName(const QString &ASWName) const;               // ignoring case
    THyperVNWSwitchItem *ItemByElementName(const QString &AElementName) const;   // ignoring case

    THyperV_Manager *MyRAVivezaz = nullptr;
};

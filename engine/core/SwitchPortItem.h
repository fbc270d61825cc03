#pragma once
// The virtual switch ports of one host.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>

class THyperV_Manager;

class THyperVNWSwitchPortItem : public TCollectionItem {
public:
    explicit THyperVNWSwitchPortItem(TCollection *Collection);   // LastPoll := now
    ~THyperVNWSwitchPortItem() override;

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, AllowMacSpoofing)
    ENGINE_GUARDED_PROPERTY(QString, BroadcastResetSupported)
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, CreationClassName)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, InstallDate)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, NameFormat)
    ENGINE_GUARDED_PROPERTY(QString, OtherTypeDescription)
    ENGINE_GUARDED_PROPERTY(QString, ScopeOfResidence)
    ENGINE_GUARDED_PROPERTY(QString, StatusDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, SystemCreationClassName)
    ENGINE_GUARDED_PROPERTY(QString, SystemName)
    ENGINE_GUARDED_PROPERTY(QString, TimeOfLastStateChange)
    ENGINE_GUARDED_PROPERTY(QString, Path)
    ENGINE_GUARDED_PROPERTY(qint32, ChimneyOffloadLimit)
    ENGINE_GUARDED_PROPERTY(qint32, ChimneyOffloadUsage)
    ENGINE_GUARDED_PROPERTY(qint32, ChimneyOffloadWeight)
    ENGINE_GUARDED_PROPERTY(qint32, EnabledDefault)
    ENGINE_GUARDED_PROPERTY(qint32, EnabledState)
    ENGINE_GUARDED_PROPERTY(qint32, HealthState)
    ENGINE_GUARDED_PROPERTY(qint32, OperationalStatus)
    ENGINE_GUARDED_PROPERTY(qint32, OtherEnabledState)
    ENGINE_GUARDED_PROPERTY(qint32, PortNumber)
    ENGINE_GUARDED_PROPERTY(qint32, ProtocolIFType)
    ENGINE_GUARDED_PROPERTY(qint32, ProtocolType)
    ENGINE_GUARDED_PROPERTY(qint32, RequestedState)
    ENGINE_GUARDED_PROPERTY(qint32, Status)
    ENGINE_GUARDED_PROPERTY(qint32, VMQOffloadLimit)
    ENGINE_GUARDED_PROPERTY(qint32, VMQOffloadUsage)
    ENGINE_GUARDED_PROPERTY(qint32, VMQOffloadWeight)
    ENGINE_GUARDED_PROPERTY(TWMIVersionType, wmiVersion)

    // Fields, in declared order. Guarded by InventoryLock.
    QString FAllowMacSpoofing;
    QString FBroadcastResetSupported;
    QString FCaption;
    QString FCreationClassName;
    QString FDescription;
    QString FElementName;
    QString FInstallDate;
    QString FName;
    QString FNameFormat;
    QString FOtherTypeDescription;
    QString FScopeOfResidence;
    QString FStatusDescriptions;
    QString FSystemCreationClassName;
    QString FSystemName;   // Name of the switch that owns the port
    QString FTimeOfLastStateChange;
    QString FPath;
    qint32 FChimneyOffloadLimit = 0;
    qint32 FChimneyOffloadUsage = 0;
    qint32 FChimneyOffloadWeight = 0;
    qint32 FEnabledDefault = 0;
    qint32 FEnabledState = 0;
    qint32 FHealthState = 0;
    qint32 FOperationalStatus = 0;
    qint32 FOtherEnabledState = 0;
    qint32 FPortNumber = 0;
    qint32 FProtocolIFType = 0;
    qint32 FProtocolType = 0;
    qint32 FRequestedState = 0;
    qint32 FStatus = 0;
    qint32 FVMQOffloadLimit = 0;
    qint32 FVMQOffloadUsage = 0;
    qint32 FVMQOffloadWeight = 0;
    TWMIVersionType FwmiVersion{};
    platform::TDateTime LastPoll = 0;
    THyperV_Manager *MyRAVivezaz = nullptr;
};

class THyperVNWSwitchPortCollection : public TOwnedCollection<THyperVNWSwitchPortItem> {
public:
    explicit THyperVNWSwitchPortCollection(void *AOwner = nullptr);
    ~THyperVNWSwitchPortCollection() override;

    THyperVNWSwitchPortItem *Add(TWMIVersionType AwmiVersion);
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    THyperVNWSwitchPortItem *Insert(int Index, TWMIVersionType AwmiVersion);

    THyperVNWSwitchPortItem *ItemByName(const QString &ASWName) const;             // ignoring case
    THyperVNWSwitchPortItem *ItemByElementName(const QString &AElementName) const;
    THyperVNWSwitchPortItem *ItemBySwitch(const QString &ASystemName, int &StartFomIndex) const;
    THyperVNWSwitchPortItem *ItemByPath(const QString &APath) const;

    THyperV_Manager *MyRAVivezaz = nullptr;
};

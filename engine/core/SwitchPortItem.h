#pragma once
// The virtual switch ports of one host.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "platform/DateTime.h"

#include <QString>

class THyperV_Manager;

class THyperVNWSwitchPortItem : public TCollectionItem {
public:
    explicit THyperVNWSwitchPortItem(TCollection *Collection);   // LastPoll := now
    ~THyperVNWSwitchPortItem() override;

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

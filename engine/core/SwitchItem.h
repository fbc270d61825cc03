#pragma once
// The virtual switches of one host.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "platform/DateTime.h"

#include <QString>

class THyperV_Manager;

class THyperVNWSwitchItem : public TCollectionItem {
public:
    explicit THyperVNWSwitchItem(TCollection *Collection);   // LastPoll := now
    ~THyperVNWSwitchItem() override;

    // Published as ExtNWCardName.
    const QString &ExtNWCardName() const { return FExtNWCardNmae; }
    void SetExtNWCardName(const QString &v) { FExtNWCardNmae = v; }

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

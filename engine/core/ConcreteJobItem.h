#pragma once
// The WMI jobs (Msvm_ConcreteJob) of one host's virtualization service, newest first as the job
// poll inserts them.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "platform/DateTime.h"

#include <QString>

class TConcreteJobItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;

    QString FCaption;
    QString FDescription;
    QString FElementName;
    QString FInstanceID;   // the job's key
    QString FOperationalStatus;
    QString FStatusDescriptions;
    QString FStatus;
    QString FJobStatus;
    QString FTimeSubmitted;
    QString FScheduledStartTime;
    QString FStartTime;
    QString FElapsedTime;
    QString FRunStartInterval;
    QString FUntilTime;
    QString FNotify;
    QString FOwner;
    QString FErrorDescription;
    QString FErrorSummaryDescription;
    QString FOtherRecoveryAction;
    QString FName;
    QString FTimeOfLastStateChange;
    QString FTimeBeforeRemoval;
    QString FComputerSystemName;   // Name of the machine the job affects, or empty
    qint32 FHealthState = 0;
    qint32 FJobRunTimes = 0;
    qint32 FRunMonth = 0;
    qint32 FRunDay = 0;
    qint32 FRunDayOfWeek = 0;
    qint32 FLocalOrUtcTime = 0;
    qint32 FPriority = 0;
    qint32 FPercentComplete = 0;
    qint32 FDeleteOnCompletion = 0;
    qint32 FErrorCode = 0;
    qint32 FRecoveryAction = 0;
    qint32 FJobState = 0;   // 4 running, 7 completed; above 4 the job has ended
    qint32 FCancellable = 0;
    platform::TDateTime FCreatedDateTime = 0;
    bool FHandled = false;   // for the windows; the engine neither sets nor tests it
    platform::TDateTime LastPoll = 0;   // zero until a poll stamps it
};

class TConcreteJobCollection : public TOwnedCollection<TConcreteJobItem> {
public:
    explicit TConcreteJobCollection(void *AOwner = nullptr);
    ~TConcreteJobCollection() override;

    TConcreteJobItem *Add();   // CreatedDateTime := now
    // Index 0..Count; another index throws std::out_of_range and adds nothing.
    TConcreteJobItem *Insert(int Index);

    TConcreteJobItem *ItemByInstanceID(const QString &AInstanceID) const;
    TConcreteJobItem *ItemByComputerSystemName(const QString &AComputerSystemName, int &SIndex) const;
};

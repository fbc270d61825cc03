#pragma once
// The WMI jobs (Msvm_ConcreteJob) of one host's virtualization service, newest first as the job
// poll inserts them.
//
// Threads: inventory records; read and change them under InventoryLock, and keep holding it
// while using an item a lookup returned.
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>

class TConcreteJobItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;

    // Published values; each reads and writes its field under the inventory lock.
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, InstanceID)
    ENGINE_GUARDED_PROPERTY(QString, OperationalStatus)
    ENGINE_GUARDED_PROPERTY(QString, StatusDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, Status)
    ENGINE_GUARDED_PROPERTY(QString, JobStatus)
    ENGINE_GUARDED_PROPERTY(QString, TimeSubmitted)
    ENGINE_GUARDED_PROPERTY(QString, ScheduledStartTime)
    ENGINE_GUARDED_PROPERTY(QString, StartTime)
    ENGINE_GUARDED_PROPERTY(QString, ElapsedTime)
    ENGINE_GUARDED_PROPERTY(QString, RunStartInterval)
    ENGINE_GUARDED_PROPERTY(QString, UntilTime)
    ENGINE_GUARDED_PROPERTY(QString, Notify)
    ENGINE_GUARDED_PROPERTY(QString, Owner)
    ENGINE_GUARDED_PROPERTY(QString, ErrorDescription)
    ENGINE_GUARDED_PROPERTY(QString, ErrorSummaryDescription)
    ENGINE_GUARDED_PROPERTY(QString, OtherRecoveryAction)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, TimeOfLastStateChange)
    ENGINE_GUARDED_PROPERTY(QString, TimeBeforeRemoval)
    ENGINE_GUARDED_PROPERTY(QString, ComputerSystemName)
    ENGINE_GUARDED_PROPERTY(qint32, HealthState)
    ENGINE_GUARDED_PROPERTY(qint32, JobRunTimes)
    ENGINE_GUARDED_PROPERTY(qint32, RunMonth)
    ENGINE_GUARDED_PROPERTY(qint32, RunDay)
    ENGINE_GUARDED_PROPERTY(qint32, RunDayOfWeek)
    ENGINE_GUARDED_PROPERTY(qint32, LocalOrUtcTime)
    ENGINE_GUARDED_PROPERTY(qint32, Priority)
    ENGINE_GUARDED_PROPERTY(qint32, PercentComplete)
    ENGINE_GUARDED_PROPERTY(qint32, DeleteOnCompletion)
    ENGINE_GUARDED_PROPERTY(qint32, ErrorCode)
    ENGINE_GUARDED_PROPERTY(qint32, RecoveryAction)
    ENGINE_GUARDED_PROPERTY(qint32, JobState)
    ENGINE_GUARDED_PROPERTY(qint32, Cancellable)
    ENGINE_GUARDED_PROPERTY(platform::TDateTime, CreatedDateTime)
    ENGINE_GUARDED_PROPERTY(bool, Handled)

    // Fields, in declared order. Guarded by InventoryLock.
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

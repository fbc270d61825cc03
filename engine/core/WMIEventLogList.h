#pragma once
// The event-log reader of one computer: its logs with their file data (Win32_NTEventlogFile) and
// the newest records (Win32_NTLogEvent) of every log marked for monitoring, filtered by event
// type and kept to a page size, newest first. A refresh happens only when a caller asks for it.
//
// Threads: the GUI thread only; every connection is made by the operation that uses it, on the
// calling thread, and no lock is held across it.
#include "engine/core/Collection.h"
#include "platform/DateTime.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TqlWMIEventLogList;

// A CIM date-time text as a time of this computer's clock: the text's own offset from UTC is
// applied first. 0 for a text that is no CIM date-time.
platform::TDateTime WmiDateToLocalDateTime(const QString &ACimText);

// The properties of one Win32_NTEventlogFile object, each as text.
class TqlWMIEventLogsItemData {
public:
    TqlWMIEventLogsItemData();

    // Stores the text into the property of that name (any case), or else into the one named "A"
    // followed by it; false when there is neither.
    bool SetPropertyText(const QString &AName, const QString &AText);
    QString PropertyText(const QString &AName) const;   // empty for a name that is none

    QString AccessMask, Archive, Caption, Compressed, CompressionMethod, CreationClassName, CreationDate, CSName,
        Description, Drive, EightDotThreeFileName, Encrypted, EncryptionMethod, Extension, FileName, FileSize,
        FileType, FSCreationClassName, FSName, Hidden, InstallDate, InUseCount, LastAccessed, LastModified,
        LogfileName, Manufacturer, MaxFileSize, Name, NumberOfRecords, OverwriteOutDated, OverWritePolicy, Path,
        Readable, Sources, Status, System, Version, Writeable;

private:
    QString *field(const QString &AName);
};

class TqlWMIEventLogRecordItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;

    // 1 "Error", 2 "Warning", 3 "Information", 4 "Security Audit Success", 5 "Security Audit
    // Failure"; any other type an empty text.
    QString GetEventTypeAsString() const;

    qint32 FCategory = 0;
    QString FCategoryString;
    QString FComputerName;
    QString FData;               // the bytes in decimal, joined with "|"
    qint32 FEventCode = 0;
    qint64 FEventIdentifier = 0;   // the full 32-bit unsigned value, qualifiers included
    qint32 FEventType = 0;
    QString FInsertionStrings;   // joined with "|"
    QString FLogfile;
    QString FMessage;
    double FRecordNumber = 0;
    QString FSourceName;
    platform::TDateTime FTimeGenerated = 0;   // local time of this computer
    platform::TDateTime FTimeWritten = 0;
    QString FType;
    QString FUser;               // "NULL" when the event names no user
};

class TqlWMIEventLogRecords : public TOwnedCollection<TqlWMIEventLogRecordItem> {
public:
    TqlWMIEventLogRecordItem *Add();
    TqlWMIEventLogRecordItem *Insert(int Index);   // Index 0..Count; another throws std::out_of_range
};

class TqlWMIEventLogsItem : public TCollectionItem {
public:
    explicit TqlWMIEventLogsItem(TCollection *Collection);

    // The data object's LogfileName once it has one; FLogName until then.
    QString LogName();
    QString GetDisplayName() { return LogName(); }
    TqlWMIEventLogRecords *EventLogRecords() const { return FEventLogRecords.get(); }
    TqlWMIEventLogsItemData *EventLogData() const { return FEventLogData.get(); }
    // Takes the log's new file data; the old one is freed.
    void SetEventLogData(std::unique_ptr<TqlWMIEventLogsItemData> AData) { FEventLogData = std::move(AData); }

    std::unique_ptr<TqlWMIEventLogRecords> FEventLogRecords;   // newest first
    bool FDoMonitor = false;
    bool FShowError = true;           // event type 1
    bool FShowWarning = true;         // 2
    bool FShowInformation = false;    // 3
    bool FSecuritySuccess = false;    // 4
    bool FSecurityFailure = true;     // 5
    QString FLogName;
    QString LastQuery;                // the last record query sent for this log
    // The record count at the last read that succeeded; -1 makes the next refresh read the log.
    double LastRecordCount = 0;
    std::unique_ptr<TqlWMIEventLogsItemData> FEventLogData;
};

class TqlWMIEventLogs : public TOwnedCollection<TqlWMIEventLogsItem> {
public:
    // The first log whose LogName equals ALogName exactly; none when there is no such log.
    TqlWMIEventLogsItem *GetItemByLogName(const QString &ALogName) const;
    TqlWMIEventLogsItem *Add();
    TqlWMIEventLogsItem *Insert(int Index);   // Index 0..Count; another throws std::out_of_range
};

using TOnEventLogUpdate = std::function<void(TqlWMIEventLogList *AEventLogList)>;

class TqlWMIEventLogList {
public:
    explicit TqlWMIEventLogList(void *AOwner = nullptr);
    virtual ~TqlWMIEventLogList();   // takes Lock first
    TqlWMIEventLogList(const TqlWMIEventLogList &) = delete;
    TqlWMIEventLogList &operator=(const TqlWMIEventLogList &) = delete;

    // Reads the computer's logs into EventLogs: new logs are added, known ones get their new file
    // data and keep their records and settings, logs no longer listed stay. Failures are dropped.
    void GetAllLogs(bool Update);
    // Refreshes the logs, then the records of every monitored log whose record count changed:
    // records numbered above the highest one held, newest first, no number twice, at most
    // PageSize kept. A log whose read fails keeps what it held and is read again next time. True
    // when the record count of a monitored log differed from its LastRecordCount.
    bool UpdateEventLogValues(bool ResetCounters);

    // A reader count and an update mark; Lock waits while an update is marked, BeginUpdate while
    // readers are counted.
    void Lock();
    void UnLock();
    void BeginUpdate();
    void EndUpdate();

    TqlWMIEventLogs *EventLogs() const { return FEventLogs.get(); }
    QString Computer() const { return FComputer; }
    void SetComputer(const QString &v) { FComputer = v; }
    QString NameSpace() const { return FNameSpace; }
    void SetNameSpace(const QString &v) { FNameSpace = v; }
    QString User() const { return FUser; }
    void SetUser(const QString &v) { FUser = v; }
    QString Pass() const { return FPass; }
    void SetPass(const QString &v) { FPass = v; }
    double PageSize() const { return FPageSize; }
    void SetPageSize(double v) { FPageSize = v; }
    qint32 UpdateIntervall() const { return FUpdateIntervall; }   // kept for the callers; nothing here acts on it
    void SetUpdateIntervall(qint32 v) { FUpdateIntervall = v; }
    TOnEventLogUpdate OnDataUpdate;   // assigned by the window; raised by nothing here

private:
    bool ReadRecords(TqlWMIEventLogsItem &ALog);

    std::unique_ptr<TqlWMIEventLogs> FEventLogs;
    QString FComputer = QStringLiteral(".");
    QString FNameSpace = QStringLiteral("root\\CIMV2");
    QString FUser;
    QString FPass;
    double FPageSize = 50;
    qint32 FUpdateIntervall = 10000;
    std::mutex m_lockMutex;
    std::condition_variable m_lockChanged;
    qint32 FLockCount = 0;
    bool FInUpdate = false;
};

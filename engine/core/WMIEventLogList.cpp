// The event-log reader's refreshes: the computer's logs, and the newest records of the monitored
// ones.
#include "engine/core/WMIEventLogList.h"

#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperV_Manager.h"
#include "wmi/WbemScripting.h"

#include <QSet>

#include <vector>

namespace {

// No security levels of its own, flags 128 like every connection of the engine.
TWmiConnectOptions readerOptions(const QString &ANameSpace)
{
    return {ANameSpace, false, false, wmi::wbemConnectFlagUseMaxWait};
}

// One Win32_NTLogEvent object, read whole before anything is stored.
struct RecordValues {
    qint32 Category = 0;
    QString CategoryString, ComputerName, Data;
    qint32 EventCode = 0;
    qint64 EventIdentifier = 0;
    qint32 EventType = 0;
    QString InsertionStrings, Logfile, Message;
    double RecordNumber = 0;
    QString SourceName;
    platform::TDateTime TimeGenerated = 0, TimeWritten = 0;
    QString Type, User;
};

RecordValues readRecord(const wmi::SWbemObject &event)
{
    const wmi::SWbemPropertySet p = event.Properties_();
    auto text = [&](const char *name) { return wmi::VariantToText(p.Item(QLatin1String(name)).Value()); };
    auto number = [&](const char *name) { return p.Item(QLatin1String(name)).Value().toInt64(); };
    RecordValues r;
    r.Category = qint32(number("Category"));
    r.CategoryString = text("CategoryString");
    r.ComputerName = text("ComputerName");
    r.Data = text("Data");
    r.EventCode = qint32(number("EventCode"));
    r.EventIdentifier = number("EventIdentifier");
    r.EventType = qint32(number("EventType"));
    r.InsertionStrings = text("InsertionStrings");
    r.Logfile = text("Logfile");
    r.Message = text("Message");
    r.RecordNumber = p.Item(QStringLiteral("RecordNumber")).Value().toDouble();
    r.SourceName = text("SourceName");
    r.TimeGenerated = WmiDateToLocalDateTime(text("TimeGenerated"));
    r.TimeWritten = WmiDateToLocalDateTime(text("TimeWritten"));
    r.Type = text("Type");
    r.User = text("User");
    return r;
}

void store(const RecordValues &r, TqlWMIEventLogRecordItem &item)
{
    item.FCategory = r.Category;
    item.FCategoryString = r.CategoryString;
    item.FComputerName = r.ComputerName;
    item.FData = r.Data;
    item.FEventCode = r.EventCode;
    item.FEventIdentifier = r.EventIdentifier;
    item.FEventType = r.EventType;
    item.FInsertionStrings = r.InsertionStrings;
    item.FLogfile = r.Logfile;
    item.FMessage = r.Message;
    item.FRecordNumber = r.RecordNumber;
    item.FSourceName = r.SourceName;
    item.FTimeGenerated = r.TimeGenerated;
    item.FTimeWritten = r.TimeWritten;
    item.FType = r.Type;
    item.FUser = r.User;
}

// The condition on EventType that admits exactly the types whose flags are set; empty for none.
QString eventTypeCondition(const TqlWMIEventLogsItem &log)
{
    const std::pair<bool, int> flags[] = {{log.FShowError, 1}, {log.FShowWarning, 2}, {log.FShowInformation, 3},
                                          {log.FSecuritySuccess, 4}, {log.FSecurityFailure, 5}};
    QStringList admitted;
    for (const auto &[set, type] : flags)
        if (set)
            admitted << QStringLiteral("EventType = %1").arg(type);
    return admitted.join(QStringLiteral(" OR "));
}

} // namespace

TqlWMIEventLogList::TqlWMIEventLogList(void * /*AOwner*/) : FEventLogs(std::make_unique<TqlWMIEventLogs>()) {}

TqlWMIEventLogList::~TqlWMIEventLogList()
{
    Lock();
}

void TqlWMIEventLogList::GetAllLogs(bool /*Update*/)
{
    try {
        const wmi::SWbemServices services = ConnectComputerWmi(FComputer, FUser, FPass, readerOptions(FNameSpace));
        for (const wmi::SWbemObject logFile :
             services.ExecQuery(QStringLiteral("SELECT * FROM Win32_NTEventlogFile"), QStringLiteral("WQL"),
                                wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly)) {
            auto data = std::make_unique<TqlWMIEventLogsItemData>();
            QString name;
            for (const wmi::SWbemProperty property : logFile.Properties_()) {
                try {
                    const QString text = wmi::VariantToText(property.Value());
                    if (property.Name() == QLatin1String("LogfileName"))
                        name = text;
                    data->SetPropertyText(property.Name(), text);
                } catch (...) {
                }
            }
            TqlWMIEventLogsItem *log = FEventLogs->GetItemByLogName(name);
            if (!log)
                log = FEventLogs->Add();
            log->SetEventLogData(std::move(data));
        }
    } catch (...) {
        // An unreachable computer, refused credentials or a failed query leave the logs as they are.
    }
}

bool TqlWMIEventLogList::UpdateEventLogValues(bool /*ResetCounters*/)
{
    GetAllLogs(false);
    bool result = false;
    for (int i = 0; i < FEventLogs->Count(); ++i) {
        TqlWMIEventLogsItem *log = FEventLogs->GetItem(i);
        if (log->LogName().isEmpty() || !log->FDoMonitor)
            continue;
        bool isNumber = false;
        double records = log->EventLogData()->NumberOfRecords.toDouble(&isNumber);
        if (!isNumber)
            records = 0;
        if (records == log->LastRecordCount)
            continue;
        result = true;
        bool read = false;
        try {
            read = ReadRecords(*log);
        } catch (...) {
        }
        // A read that failed is tried again at the next refresh.
        if (read)
            log->LastRecordCount = records;
    }
    return result;
}

bool TqlWMIEventLogList::ReadRecords(TqlWMIEventLogsItem &ALog)
{
    TqlWMIEventLogRecords &held = *ALog.EventLogRecords();
    // Only records newer than every one held: the highest number bounds the read.
    double highest = 0;
    QSet<qint64> numbers;
    for (int i = 0; i < held.Count(); ++i) {
        highest = std::max(highest, held.GetItem(i)->FRecordNumber);
        numbers.insert(qint64(held.GetItem(i)->FRecordNumber));
    }
    const QString types = eventTypeCondition(ALog);
    if (types.isEmpty())
        return true;   // no type admitted: nothing to read

    QString query = QStringLiteral("SELECT * FROM Win32_NTLogEvent Where Logfile = \"")
                    + THyperV_Manager::StringAsWQLString(ALog.LogName()) + QLatin1Char('"');
    if (highest > 0)
        query += QStringLiteral(" AND (Recordnumber > %1)").arg(qint64(highest));
    query += QStringLiteral(" AND (") + types + QLatin1Char(')');

    const wmi::SWbemServices services = ConnectComputerWmi(FComputer, FUser, FPass, readerOptions(FNameSpace));
    ALog.LastQuery = query;
    // Windows yields the newest first; the page size bounds what is taken. Nothing is stored
    // before the whole read succeeded, so a failed read leaves no gap behind the highest number.
    std::vector<RecordValues> fresh;
    for (const wmi::SWbemObject event : services.ExecQuery(query, QStringLiteral("WQL"),
                                                           wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly)) {
        if (double(fresh.size()) >= FPageSize)
            break;
        RecordValues r = readRecord(event);
        if (numbers.contains(qint64(r.RecordNumber)))
            continue;
        numbers.insert(qint64(r.RecordNumber));
        fresh.push_back(std::move(r));
    }

    for (const RecordValues &r : fresh) {
        int at = 0;
        while (at < held.Count() && held.GetItem(at)->FRecordNumber > r.RecordNumber)
            ++at;
        store(r, *held.Insert(at));
    }
    while (held.Count() > 0 && double(held.Count()) > FPageSize)
        held.Delete(held.Count() - 1);
    return true;
}

void TqlWMIEventLogList::Lock()
{
    std::unique_lock lock(m_lockMutex);
    m_lockChanged.wait(lock, [this] { return !FInUpdate; });
    ++FLockCount;
}

void TqlWMIEventLogList::UnLock()
{
    {
        std::lock_guard lock(m_lockMutex);
        if (FLockCount > 0)
            --FLockCount;
    }
    m_lockChanged.notify_all();
}

void TqlWMIEventLogList::BeginUpdate()
{
    std::unique_lock lock(m_lockMutex);
    m_lockChanged.wait(lock, [this] { return FLockCount == 0; });
    FInUpdate = true;
}

void TqlWMIEventLogList::EndUpdate()
{
    {
        std::lock_guard lock(m_lockMutex);
        FInUpdate = false;
    }
    m_lockChanged.notify_all();
}

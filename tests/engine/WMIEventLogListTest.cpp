// The event-log reader against lab hosts: the logs and their file data, the first and later reads
// of a monitored log (newest first, no number twice, kept to the page size), the type filters,
// logs whose count did not change, failed reads that are tried again, log names that are no plain
// words, and event times in this computer's local time.
#include "EngineFixture.h"

#include "engine/core/WMIEventLogList.h"
#include "lab/Lab.h"
#include "wmi/Directory.h"
#include "wmi/WbemScripting.h"

#include <QDateTime>

#include <cstdlib>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV1", "generation": "2012R2", "utcOffset": 600, "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HVDOWN", "generation": "2012R2", "faults": {"down": true}}]})";

class EventLogListTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
        reader.SetComputer("HV1");
        reader.SetUser("LAB\\admin");
        reader.SetPass("pw");
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        wmi::Directory::installGlobal(nullptr);
    }
    // What the host holds of a log, newest first: record number and event type.
    std::vector<std::pair<int, int>> hostRecords(const QString &log)
    {
        std::vector<std::pair<int, int>> result;
        const wmi::SWbemServices s = locator.ConnectServer("HV1", "root\\CIMV2", "LAB\\admin", "pw");
        for (const wmi::SWbemObject o :
             s.ExecQuery(QStringLiteral("SELECT RecordNumber, EventType FROM Win32_NTLogEvent WHERE Logfile = '%1'").arg(log)))
            result.emplace_back(int(o.Properties_().Item("RecordNumber").Value().toInt64()),
                                int(o.Properties_().Item("EventType").Value().toInt64()));
        return result;
    }
    // The newest count record numbers of the log whose types are among those given.
    QList<int> newest(const QString &log, const QList<int> &types, int count)
    {
        QList<int> numbers;
        for (const auto &[number, type] : hostRecords(log))
            if (types.contains(type) && numbers.size() < count)
                numbers << number;
        return numbers;
    }
    static QList<int> held(const TqlWMIEventLogsItem &log)
    {
        QList<int> numbers;
        for (int i = 0; i < log.EventLogRecords()->Count(); ++i)
            numbers << int(log.EventLogRecords()->GetItem(i)->FRecordNumber);
        return numbers;
    }
    TqlWMIEventLogsItem *monitor(const QString &name, double pageSize)
    {
        reader.GetAllLogs(false);
        TqlWMIEventLogsItem *log = reader.EventLogs()->GetItemByLogName(name);
        EXPECT_TRUE(log) << name.toStdString();
        reader.SetPageSize(pageSize);
        log->LastRecordCount = -1;
        log->FDoMonitor = true;
        return log;
    }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
    wmi::SWbemLocator locator;
    TqlWMIEventLogList reader;
};

TEST_F(EventLogListTest, ListsTheLogsWithTheirFileDataAsText)
{
    reader.GetAllLogs(false);
    QStringList names;
    for (int i = 0; i < reader.EventLogs()->Count(); ++i)
        names << reader.EventLogs()->GetItem(i)->LogName();
    EXPECT_EQ(names, (QStringList{"Application", "System", "Security", "Microsoft-Windows-Hyper-V-VMMS-Admin"}));
    TqlWMIEventLogsItem *system = reader.EventLogs()->GetItemByLogName("System");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->EventLogData()->NumberOfRecords.toInt(), int(hostRecords("System").size()));
    EXPECT_TRUE(system->EventLogData()->Sources.startsWith("System|Service Control Manager|"));
    EXPECT_EQ(system->EventLogData()->Name, "C:\\Windows\\System32\\Winevt\\Logs\\System.evtx");
    EXPECT_EQ(system->EventLogData()->Archive, "True");
    EXPECT_EQ(system->GetDisplayName(), "System");
    EXPECT_FALSE(reader.EventLogs()->GetItemByLogName("system"));   // exact, letter case included

    // A later listing keeps the logs, their records and settings; an unreachable computer changes nothing.
    system->FShowInformation = true;
    system->EventLogRecords()->Add()->FRecordNumber = 1;
    clock->advance(3600 * 1000);
    reader.GetAllLogs(false);
    EXPECT_EQ(reader.EventLogs()->Count(), 4);
    EXPECT_EQ(reader.EventLogs()->GetItemByLogName("System"), system);
    EXPECT_TRUE(system->FShowInformation);
    EXPECT_EQ(system->EventLogRecords()->Count(), 1);
    EXPECT_EQ(system->EventLogData()->NumberOfRecords.toInt(), int(hostRecords("System").size()));
    reader.SetComputer("HVDOWN");
    reader.GetAllLogs(false);
    EXPECT_EQ(reader.EventLogs()->Count(), 4);
    EXPECT_FALSE(reader.UpdateEventLogValues(false));
}

TEST_F(EventLogListTest, ReadsTheNewestRecordsAndLaterOnlyNewOnesNewestFirst)
{
    TqlWMIEventLogsItem *log = monitor("Security", 20);
    log->FSecuritySuccess = true;   // with audit failures: every record of the log
    EXPECT_TRUE(reader.UpdateEventLogValues(false));
    EXPECT_EQ(held(*log), newest("Security", {4, 5}, 20));
    EXPECT_FALSE(log->LastQuery.contains("Recordnumber"));

    // Fewer new records than a page, then more than a page: the new ones go in front, none twice.
    for (const qint64 step : {5 * 60 * 1000, 90 * 60 * 1000}) {
        clock->advance(step);
        EXPECT_TRUE(reader.UpdateEventLogValues(false));
        EXPECT_EQ(held(*log), newest("Security", {4, 5}, 20));
        EXPECT_TRUE(log->LastQuery.contains("Recordnumber > ")) << log->LastQuery.toStdString();
    }
    EXPECT_EQ(log->LastRecordCount, double(hostRecords("Security").size()));
}

TEST_F(EventLogListTest, TheTypeFlagsChooseTheRecordsRead)
{
    struct Case {
        const char *what;
        bool error, warning, information, success, failure;
        QList<int> types;
    };
    const Case cases[] = {
        {"defaults: errors, warnings, audit failures", true, true, false, false, true, {1, 2, 5}},
        {"information only", false, false, true, false, false, {3}},
        {"audit successes only", false, false, false, true, false, {4}},
        {"no flag: nothing", false, false, false, false, false, {}},
    };
    clock->advance(6 * 3600 * 1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"System", "Security"}) {
            TqlWMIEventLogsItem *log = monitor(name, 1000);
            log->EventLogRecords()->Clear();
            log->FShowError = c.error;
            log->FShowWarning = c.warning;
            log->FShowInformation = c.information;
            log->FSecuritySuccess = c.success;
            log->FSecurityFailure = c.failure;
            reader.UpdateEventLogValues(false);
            EXPECT_EQ(held(*log), newest(name, c.types, 1000)) << name;
            log->FDoMonitor = false;
        }
    }
}

TEST_F(EventLogListTest, OnlyMonitoredLogsWhoseCountChangedAreRead)
{
    TqlWMIEventLogsItem *log = monitor("System", 20);
    TqlWMIEventLogsItem *other = reader.EventLogs()->GetItemByLogName("Application");
    EXPECT_TRUE(reader.UpdateEventLogValues(false));
    const QString query = log->LastQuery;
    const QList<int> before = held(*log);

    // Nothing new: not queried, whatever the filters now say.
    log->FShowInformation = true;
    log->LastQuery.clear();
    EXPECT_FALSE(reader.UpdateEventLogValues(false));
    EXPECT_TRUE(log->LastQuery.isEmpty());
    EXPECT_EQ(held(*log), before);
    EXPECT_TRUE(other->LastQuery.isEmpty());
    EXPECT_EQ(other->EventLogRecords()->Count(), 0);
    EXPECT_FALSE(query.isEmpty());
}

TEST_F(EventLogListTest, AFailedReadKeepsWhatWasHeldAndIsTriedAgain)
{
    TqlWMIEventLogsItem *log = monitor("System", 10);
    log->FShowInformation = true;
    ASSERT_TRUE(reader.UpdateEventLogValues(false));
    const QList<int> first = held(*log);
    const double count = log->LastRecordCount;

    // The host answers some records of the new read and then fails.
    clock->advance(30 * 60 * 1000);
    lab->host("HV1")->setQueryFailure(lab::QueryFailure{2, "Win32_NTLogEvent"});
    EXPECT_TRUE(reader.UpdateEventLogValues(false));
    EXPECT_EQ(held(*log), first);
    EXPECT_EQ(log->LastRecordCount, count);

    lab->host("HV1")->setQueryFailure(std::nullopt);
    EXPECT_TRUE(reader.UpdateEventLogValues(false));
    EXPECT_EQ(held(*log), newest("System", {1, 2, 3}, 10));
    EXPECT_EQ(log->LastRecordCount, double(hostRecords("System").size()));
}

TEST_F(EventLogListTest, ALogNameIsAWqlLiteralInTheQuery)
{
    // A log the computer listed once, under a name that is no plain word.
    reader.GetAllLogs(false);
    TqlWMIEventLogsItem *odd = reader.EventLogs()->Add();
    odd->EventLogData()->LogfileName = "O'Brien \"Ops\"\\Admin";
    odd->EventLogData()->NumberOfRecords = "5";
    odd->FDoMonitor = true;
    odd->LastRecordCount = -1;
    EXPECT_TRUE(reader.UpdateEventLogValues(false));
    EXPECT_TRUE(odd->LastQuery.startsWith(
        "SELECT * FROM Win32_NTLogEvent Where Logfile = \"O'Brien \\\"Ops\\\"\\\\Admin\" AND ("))
        << odd->LastQuery.toStdString();
    // The host took the query: the read succeeded and found nothing of that name.
    EXPECT_EQ(odd->LastRecordCount, 5);
    EXPECT_EQ(odd->EventLogRecords()->Count(), 0);
}

TEST_F(EventLogListTest, RecordsCarryTheirValuesAndLocalTimes)
{
    TqlWMIEventLogsItem *log = monitor("Application", 50);
    log->FShowInformation = true;
    reader.UpdateEventLogValues(false);
    ASSERT_GT(log->EventLogRecords()->Count(), 0);
    const wmi::SWbemServices s = locator.ConnectServer("HV1", "root\\CIMV2", "LAB\\admin", "pw");
    bool sawNoUser = false;
    for (int i = 0; i < log->EventLogRecords()->Count(); ++i) {
        const TqlWMIEventLogRecordItem *r = log->EventLogRecords()->GetItem(i);
        const wmi::SWbemObject o = s.ExecQuery(QStringLiteral("SELECT * FROM Win32_NTLogEvent WHERE Logfile = 'Application' "
                                                              "AND RecordNumber = %1").arg(qint64(r->FRecordNumber))).ItemIndex(0);
        auto text = [&](const char *p) { return wmi::VariantToText(o.Properties_().Item(p).Value()); };
        EXPECT_EQ(r->FMessage, text("Message"));
        EXPECT_EQ(r->FSourceName, text("SourceName"));
        EXPECT_EQ(r->FEventCode, text("EventCode").toInt());
        EXPECT_EQ(r->FEventType, text("EventType").toInt());
        EXPECT_EQ(r->FEventIdentifier, text("EventIdentifier").toLongLong());
        EXPECT_EQ(r->FInsertionStrings, text("InsertionStrings"));
        EXPECT_EQ(r->FUser, text("User"));
        EXPECT_EQ(r->FLogfile, "Application");
        sawNoUser = sawNoUser || r->FUser == "NULL";
        // The host writes UTC; the reader shows this computer's time, not the host's.
        const QString written = text("TimeGenerated");
        const QDateTime utc(QDate::fromString(written.left(8), "yyyyMMdd"), QTime::fromString(written.mid(8, 6), "HHmmss"), Qt::UTC);
        EXPECT_LE(std::abs(platform::fromDateTime(r->FTimeGenerated).msecsTo(utc)), 1);
        EXPECT_EQ(r->FTimeWritten, r->FTimeGenerated);
    }
    EXPECT_TRUE(sawNoUser);
}

TEST(EventLogTexts, TimesAndTypes)
{
    const struct {
        const char *text;
        QDateTime utc;   // invalid: no time
    } times[] = {
        {"20251102100000.000000-000", QDateTime(QDate(2025, 11, 2), QTime(10, 0), Qt::UTC)},
        {"20251102100000.000000+060", QDateTime(QDate(2025, 11, 2), QTime(9, 0), Qt::UTC)},
        {"20251102100000.250000-300", QDateTime(QDate(2025, 11, 2), QTime(15, 0, 0, 250), Qt::UTC)},
        {"20251102100000", QDateTime()},
        {"NULL", QDateTime()},
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.text);
        const platform::TDateTime local = WmiDateToLocalDateTime(t.text);
        if (!t.utc.isValid())
            EXPECT_EQ(local, 0);
        else
            EXPECT_LE(std::abs(platform::fromDateTime(local).msecsTo(t.utc)), 1);
    }

    TqlWMIEventLogRecords records;
    TqlWMIEventLogRecordItem *r = records.Add();
    const QStringList texts{"", "Error", "Warning", "Information", "Security Audit Success", "Security Audit Failure", ""};
    for (int type = 0; type <= 6; ++type) {
        r->FEventType = type;
        EXPECT_EQ(r->GetEventTypeAsString(), texts[type]) << type;
    }
}

TEST_F(EventLogListTest, EveryHostHasItsReader)
{
    THyperVServerItem *host = addHost("HV1");
    ASSERT_TRUE(host->EventLogList());
    EXPECT_EQ(host->EventLogList()->PageSize(), 20);
    EXPECT_EQ(host->EventLogList()->UpdateIntervall(), 30000);
    EXPECT_EQ(host->EventLogList()->Computer(), ".");
    EXPECT_EQ(host->EventLogList()->NameSpace(), "root\\CIMV2");
    EXPECT_EQ(host->EventLogList()->EventLogs()->Count(), 0);
}

} // namespace

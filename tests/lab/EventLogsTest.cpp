// The event logs of root\CIMV2: the logs a host lists, records that grow on the clock and come
// newest first with their numbers, types and UTC times, and WHERE clauses that pick among them.
#include "CimTestSupport.h"

#include "lab/QueryEngine.h"

#include <QMap>
#include <QSet>

#include <functional>

namespace {

using labtest::connect;
using labtest::textOf;

// Asks lab hosts for their event logs and records through WQL and checks what comes back against
// the clock, against other properties of the same record and against predicates written in C++.
// The records come from the lab itself, as the JSON lists none, and their number grows with the
// manual clock. For that reason most tests advance the clock before they query, and compare
// answers taken at the same moment. The hosts differ in generation, and HV1 has a UTC offset of
// 120 minutes to tell local times from UTC ones.
const QByteArray kLab = R"({"hosts": [
    {"name": "HV1", "generation": "2012R2", "utcOffset": 120},
    {"name": "HV08", "generation": "2008"},
    {"name": "PLAIN", "generation": "none"}]})";

class EventLogsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = labtest::makeLab(kLab, clock);

    std::vector<wmi::ObjectData> query(const char *host, const QString &wql)
    {
        return connect(*lab->host(QString::fromLatin1(host)), "root\\cimv2")->execQuery(wql, 48).objects;
    }
    // Maps log name to record count. QMap sorts its keys, so keys() is alphabetical and says
    // nothing of the order in which the host lists its logs.
    QMap<QString, int> recordCounts(const char *host)
    {
        QMap<QString, int> counts;
        for (const wmi::ObjectData &o : query(host, "SELECT LogfileName, NumberOfRecords FROM Win32_NTEventlogFile"))
            counts[textOf(o, "LogfileName")] = textOf(o, "NumberOfRecords").toInt();
        return counts;
    }
    // Leaves the records in the order of the answer, because the tests rely on index 0 being the
    // newest. The log name goes into the quoted literal unchanged, so it must not hold an
    // apostrophe.
    std::vector<wmi::ObjectData> records(const char *host, const QString &log)
    {
        return query(host, QStringLiteral("SELECT * FROM Win32_NTLogEvent WHERE Logfile = '%1'").arg(log));
    }
};

TEST_F(EventLogsTest, HostsListTheirLogs)
{
    // Has to be in alphabetical order to match QMap::keys(). PLAIN, whose generation is "none",
    // lacks the Hyper-V log.
    const QStringList all{"Application", "Microsoft-Windows-Hyper-V-VMMS-Admin", "Security", "System"};
    EXPECT_EQ(recordCounts("HV1").keys(), all);
    EXPECT_EQ(recordCounts("HV08").keys(), all);
    EXPECT_EQ(recordCounts("PLAIN").keys(), (QStringList{"Application", "Security", "System"}));

    const wmi::ObjectData system =
        query("HV1", "SELECT * FROM Win32_NTEventlogFile WHERE LogfileName = 'System'").at(0);
    // Backslashes inside a key are doubled in an object path, and doubled again in the C++
    // literal, so four here stand for one in the file name.
    EXPECT_EQ(lab::systemProperty(system, "__RELPATH")->toString(), "Win32_NTEventlogFile.Name=\"C:\\\\Windows\\\\System32\\\\Winevt\\\\Logs\\\\System.evtx\"");
    EXPECT_EQ(textOf(system, "OverWritePolicy"), "WhenNeeded");
    EXPECT_TRUE(textOf(system, "Sources").split('|').contains("Service Control Manager"));
    EXPECT_TRUE(textOf(system, "CreationDate").endsWith("+120"));   // file times in the host's clock
}

TEST_F(EventLogsTest, RecordsGrowOnTheClockAndComeNewestFirst)
{
    const QMap<QString, int> before = recordCounts("HV1");
    clock->advance(3600 * 1000);
    const QMap<QString, int> after = recordCounts("HV1");
    for (const QString &log : before.keys()) {
        SCOPED_TRACE(log.toStdString());
        EXPECT_GT(after[log], before[log]);
        const std::vector<wmi::ObjectData> held = records("HV1", log);
        // ASSERT, because the numbering checks below are derived from this count and would only
        // repeat the failure.
        ASSERT_EQ(int(held.size()), after[log]);
        QString previousTime;
        for (size_t i = 0; i < held.size(); ++i) {
            // Numbers run without gaps from the count down to 1: with 50 records, index 0 holds 50
            // and index 49 holds 1.
            EXPECT_EQ(textOf(held[i], "RecordNumber").toInt(), after[log] - int(i));
            const QString time = textOf(held[i], "TimeGenerated");
            EXPECT_TRUE(time.endsWith("-000")) << time.toStdString();   // UTC
            EXPECT_EQ(time, textOf(held[i], "TimeWritten"));
            // Comparing texts is enough here: the times have a fixed width, begin with the year
            // and share the suffix "-000", so text order is time order. The first record has
            // nothing to be compared with.
            if (!previousTime.isEmpty())
                EXPECT_LT(time, previousTime);
            previousTime = time;
        }
    }
    // The newest record was written within the last interval, in UTC: two hours behind the host.
    const wmi::ObjectData newest = records("HV1", "Security").at(0);
    // The first 14 characters are the date and time down to the second; the fraction and the
    // offset are cut off.
    const QDateTime written = QDateTime::fromString(textOf(newest, "TimeGenerated").left(14), "yyyyMMddHHmmss");
    const QDateTime nowUtc = platform::fromDateTime(clock->now()).toUTC();
    // fromString yields a local time, so date and time are put together again as UTC. Otherwise
    // the time zone of the machine that runs the test would shift the age. Had the host written
    // its own local time, the record would lie up to 7200 seconds ahead and the age would be
    // negative.
    const qint64 age = QDateTime(written.date(), written.time(), Qt::UTC).secsTo(nowUtc);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 600);
}

TEST_F(EventLogsTest, RecordsCarryEveryEventTypeWithItsTextAndSometimesNoUser)
{
    const QMap<QString, QString> typeTexts{{"1", "Error"}, {"2", "Warning"}, {"3", "Information"},
                                           {"4", "Audit Success"}, {"5", "Audit Failure"}};
    // A whole day of records, so that all five types and both kinds of user have room to turn up.
    clock->advance(24 * 3600 * 1000);
    QSet<QString> types;
    int nullUsers = 0, users = 0;
    for (const wmi::ObjectData &r : query("HV1", "SELECT * FROM Win32_NTLogEvent")) {
        const QString type = textOf(r, "EventType");
        types << type;
        EXPECT_EQ(textOf(r, "Type"), typeTexts.value(type));
        EXPECT_FALSE(textOf(r, "Message").isEmpty());
        EXPECT_FALSE(textOf(r, "SourceName").isEmpty());
        EXPECT_NE(textOf(r, "EventCode"), "0");
        (textOf(r, "User") == "NULL" ? nullUsers : users)++;
    }
    // Equal sets mean that all five types occurred and no other did.
    EXPECT_EQ(types, QSet<QString>({"1", "2", "3", "4", "5"}));
    EXPECT_GT(nullUsers, 0);
    EXPECT_GT(users, 0);
}

// Global because a Qt message handler is a plain function pointer and cannot capture a test's
// variables.
QStringList g_warnings;

void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

// QString::arg warns when a text has no place marker left for its argument. The test therefore
// listens for warnings during the query, then looks at the messages for markers that were not
// filled.
TEST_F(EventLogsTest, AMessageTakesTheInsertionStringOnlyWhereItHasAPlaceForIt)
{
    clock->advance(24 * 3600 * 1000);
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    const std::vector<wmi::ObjectData> all = query("HV1", "SELECT * FROM Win32_NTLogEvent");
    // Put back before any expectation is checked, so that later messages go their usual way again.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();

    int without = 0;
    for (const wmi::ObjectData &r : all) {
        const QString message = textOf(r, "Message");
        EXPECT_FALSE(message.contains(QLatin1String("%1"))) << message.toStdString();
        const QString insertions = textOf(r, "InsertionStrings");
        if (textOf(r, "SourceName") == "VSS") {
            ++without;
            EXPECT_EQ(message, "The VSS service is shutting down due to idle timeout.");
            EXPECT_EQ(insertions, "NULL");
        } else {
            EXPECT_NE(insertions, "NULL");
            EXPECT_TRUE(message.contains(insertions)) << message.toStdString() << " / " << insertions.toStdString();
        }
    }
    // Without this the VSS branch could go untested unnoticed, should no such record be among the
    // day's.
    EXPECT_GT(without, 0);
}

TEST_F(EventLogsTest, WhereClausesPickAmongTheRecords)
{
    clock->advance(5 * 3600 * 1000);
    const std::vector<wmi::ObjectData> all = records("HV1", "System");
    const int newest = textOf(all.at(0), "RecordNumber").toInt();
    // Each clause is paired with a predicate that says the same in C++. With newest at 40, the
    // first picks numbers 31 to 40. The second also shows that a log name matches whatever its
    // case.
    const struct {
        QString where;
        std::function<bool(const wmi::ObjectData &)> picks;
    } cases[] = {
        {QStringLiteral("Logfile = \"System\" AND (RecordNumber > %1)").arg(newest - 10),
         [&](const wmi::ObjectData &r) { return textOf(r, "RecordNumber").toInt() > newest - 10; }},
        {QStringLiteral("Logfile = 'system' AND (EventType = 1 OR EventType = 2)"),
         [](const wmi::ObjectData &r) { return textOf(r, "EventType") == "1" || textOf(r, "EventType") == "2"; }},
        {QStringLiteral("Logfile = 'System' AND RecordNumber >= %1 AND (EventType = 3)").arg(newest - 20),
         [&](const wmi::ObjectData &r) { return textOf(r, "RecordNumber").toInt() >= newest - 20 && textOf(r, "EventType") == "3"; }},
        {QStringLiteral("RecordNumber > 5 OR Logfile = 'System'"), [](const wmi::ObjectData &) { return true; }},
        {QStringLiteral("Logfile = 'No such log'"), [](const wmi::ObjectData &) { return false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        QStringList expected;
        for (const wmi::ObjectData &r : all)
            if (c.picks(r))
                expected << textOf(r, "RecordNumber");
        // The fourth clause lets in records of other logs too, while the expected list comes from
        // System alone, so the rest is dropped before comparing. Order counts as well.
        QStringList got;
        for (const wmi::ObjectData &r : query("HV1", "SELECT * FROM Win32_NTLogEvent WHERE " + c.where))
            if (textOf(r, "Logfile") == "System")
                got << textOf(r, "RecordNumber");
        EXPECT_EQ(got, expected);
    }
    // The same record reads the same every time.
    EXPECT_EQ(records("HV1", "System").at(5).properties.size(), all.at(5).properties.size());
    // The clock has not moved since the first query, so index 5 is still the same record.
    EXPECT_EQ(textOf(records("HV1", "System").at(5), "Message"), textOf(all.at(5), "Message"));
}

} // namespace

/*
 * Builds a host's event log instances and makes event records on demand instead of storing them.
 * populateEventLogs adds one instance per log the host serves, with a callback that works out the
 * record count from the host's clock. answerEventLogQuery later reads creation time and count back
 * from those instances, so a log without one yields no records. It lets the WHERE clause limit
 * which records are made, fills a temporary repository through recordValues and runs the unchanged
 * query on it. The static table from logSpecs joins the two halves, matched by log name.
 */
#include "lab/EventLogs.h"

#include "lab/CimTime.h"
#include "lab/Host.h"
#include "lab/PerQueryClass.h"
#include "lab/QueryEngine.h"
#include "lab/ReleaseSchema.h"
#include "lab/wql/Condition.h"

#include "wmi/WbemError.h"

#include <QHash>

#include <algorithm>

namespace lab {

namespace {

using wmi::Value;

const QString kLogFileClass = QStringLiteral("Win32_NTEventlogFile");
const QString kRecordClass = QStringLiteral("Win32_NTLogEvent");
// The Drive and Path properties in populateEventLogs spell out this same folder in lower case, so
// a change here has to be made there too.
const QString kLogFolder = QStringLiteral("C:\\Windows\\System32\\Winevt\\Logs\\");

// The rows of logSpecs fill this struct by position, so the order of the fields is the format of
// the table.
struct EventSpec {
    uint8_t type;              // 1 error, 2 warning, 3 information, 4 audit success, 5 audit failure
    uint16_t code;
    // With qualifiers 16384 and code 7036, EventIdentifier becomes 16384 * 65536 + 7036 =
    // 1073748860, while EventCode stays 7036.
    uint16_t qualifiers;       // the high word of EventIdentifier (classic sources)
    const char *source;
    const char *message;       // %1, when it holds one: the record's insertion string
    bool systemUser;           // the event names NT AUTHORITY\SYSTEM; otherwise User is null
    uint16_t category;
    const char *categoryString;   // nullptr: null
};

// Filled by position as well. Records index both lists modulo their size, so events must not be
// empty, and neither may insertions when a message of the log holds %1.
struct LogSpec {
    const char *name;          // LogfileName
    // Differs from name for the Hyper-V log, where the %4 is a literal part of the file name. The
    // path is therefore joined with + and not built with arg().
    const char *file;          // the file's name without extension
    // Must be above zero, because recordsAt divides by it.
    int64_t intervalSeconds;   // one new record this often
    // Fixes the log's creation time: 60 records at 420 seconds put it 59 * 420 = 24780 seconds
    // before the moment the log is populated.
    int initialRecords;        // records the log holds when the lab starts
    uint32_t maxFileSize;
    bool hyperVOnly;
    // The pick is a hash modulo the list's size, so adding, removing or reordering entries changes
    // the events of records that queries have already shown.
    std::vector<EventSpec> events;   // a record's event: picked by its number
    std::vector<const char *> insertions;
};

// Built on the first call and kept until the program ends. LogNow holds pointers into it, so the
// vector must stay static and unchanged.
const std::vector<LogSpec> &logSpecs()
{
    static const std::vector<LogSpec> specs = {
        {"Application", "Application", 420, 60, 20971520, false,
         {{3, 1033, 0, "MsiInstaller", "Windows Installer installed the product. Product Name: %1. Installation success or error status: 0.", true, 0, nullptr},
          {3, 8224, 0, "VSS", "The VSS service is shutting down due to idle timeout.", false, 0, nullptr},
          {3, 16384, 16384, "Microsoft-Windows-Security-SPP", "Successfully scheduled Software Protection service for re-start at %1.", false, 0, nullptr},
          {2, 1530, 0, "Microsoft-Windows-User Profiles Service", "Windows detected your registry file is still in use by other applications or services. Program: %1.", true, 0, nullptr},
          {1, 1000, 0, "Application Error", "Faulting application name: %1, version: 6.3.9600.16384, faulting module name: ntdll.dll.", false, 100, "Application Crashing Events"}},
         {"sqlservr.exe", "w3wp.exe", "Backup Agent", "2025-11-02T10:00:00Z"}},
        {"System", "System", 300, 80, 20971520, false,
         {{3, 7036, 16384, "Service Control Manager", "The %1 service entered the running state.", false, 0, nullptr},
          {3, 7036, 16384, "Service Control Manager", "The %1 service entered the stopped state.", false, 0, nullptr},
          {3, 6013, 32768, "EventLog", "The system uptime is %1 seconds.", false, 0, nullptr},
          {2, 36, 0, "Microsoft-Windows-Time-Service", "The time service has not synchronized the system time for 86400 seconds because none of the time service providers provided a usable time stamp. Source: %1.", true, 0, nullptr},
          {1, 7000, 49152, "Service Control Manager", "The %1 service failed to start due to the following error: The system cannot find the file specified.", false, 0, nullptr}},
         {"Windows Modules Installer", "WinHTTP Web Proxy Auto-Discovery Service", "Remote Registry", "Windows Update"}},
        {"Security", "Security", 120, 120, 134217728, false,
         {{4, 4624, 0, "Microsoft-Windows-Security-Auditing", "An account was successfully logged on. Account Name: %1.", false, 12544, "Logon"},
          {4, 4672, 0, "Microsoft-Windows-Security-Auditing", "Special privileges assigned to new logon. Account Name: %1.", false, 12548, "Special Logon"},
          {4, 4634, 0, "Microsoft-Windows-Security-Auditing", "An account was logged off. Account Name: %1.", false, 12545, "Logoff"},
          {5, 4625, 0, "Microsoft-Windows-Security-Auditing", "An account failed to log on. Account Name: %1. Failure Reason: Unknown user name or bad password.", false, 12544, "Logon"}},
         {"hvadmin", "SYSTEM", "backup", "Administrator"}},
        {"Microsoft-Windows-Hyper-V-VMMS-Admin", "Microsoft-Windows-Hyper-V-VMMS%4Admin", 660, 30, 1052672, true,
         {{3, 13002, 0, "Microsoft-Windows-Hyper-V-VMMS", "The Virtual Machine Management service completed the operation on '%1'.", true, 0, nullptr},
          {3, 18304, 0, "Microsoft-Windows-Hyper-V-VMMS", "Checkpoint of '%1' was created.", true, 0, nullptr},
          {2, 14050, 0, "Microsoft-Windows-Hyper-V-VMMS", "Failed to register service principal name for '%1'.", true, 0, nullptr},
          {1, 16300, 0, "Microsoft-Windows-Hyper-V-VMMS", "Cannot load a virtual machine configuration of '%1': the file was not found.", true, 0, nullptr}},
         {"WEB01", "SQL01", "EXCH01", "DC01"}},
    };
    return specs;
}

const char *typeText(uint8_t type)
{
    switch (type) {
    case 1: return "Error";
    case 2: return "Warning";
    case 3: return "Information";
    case 4: return "Audit Success";
    case 5: return "Audit Failure";
    }
    return "";
}

// A log marked hyperVOnly is listed when the host's generation serves at least one of the two
// versions; the others are listed everywhere.
bool serves(const LogSpec &spec, const HostDescription &host)
{
    const GenerationInfo &gen = generationInfo(host.generation);
    return !spec.hyperVOnly || gen.servesV1 || gen.servesV2;
}

// The records of a log count from its creation: record k was written (k - 1) intervals after it.
int64_t recordsAt(const QDateTime &creationUtc, int64_t intervalSeconds, const QDateTime &now)
{
    // Record 1 falls on the creation time itself, hence the + 1: at an interval of 300 seconds,
    // 899 seconds give 899 / 300 + 1 = 3 records and 900 give 4. A clock set before the creation
    // gives none.
    const int64_t seconds = creationUtc.secsTo(now);
    return seconds < 0 ? 0 : seconds / intervalSeconds + 1;
}

// Keeps the 21 characters of date, time and microseconds and swaps the last four, sign and offset.
QString utcText(const QDateTime &utc)
{
    // Windows writes the event times in UTC with the offset -000.
    return cimDateTime(utc.toUTC()).left(21) + QStringLiteral("-000");
}

// A CIM date-time text as a UTC time; invalid when it is none.
QDateTime fromCimText(const QString &text)
{
    // The fixed layout is 14 digits, a point, 6 digits of microseconds, a sign and 3 digits of
    // offset, and the positions below rely on it. The microseconds are not read.
    if (text.size() != 25)
        return {};
    const QDateTime clock = QDateTime::fromString(text.left(14), QStringLiteral("yyyyMMddHHmmss"));
    bool ok = false;
    const int offset = text.mid(22, 3).toInt(&ok) * (text.at(21) == QLatin1Char('-') ? -1 : 1);
    if (!clock.isValid() || !ok)
        return {};
    // The offset is in minutes and the constructor takes seconds. "20250102100000.000000+060" is
    // 10:00 at one hour ahead, so the result is 09:00 UTC.
    return QDateTime(clock.date(), clock.time(), Qt::OffsetFromUTC, offset * 60).toUTC();
}

// Makes one record from its number alone, without looking at its neighbours, so any range can be
// made in any order. Numbers start at 1.
PropertyValues recordValues(const LogSpec &log, const QString &computer, const QDateTime &creationUtc, int64_t number)
{
    // The hash stands in for a random choice: the same computer, log and number give the same
    // event again, so no record needs to be remembered between queries.
    const uint32_t pick = uint32_t(qHash(QStringLiteral("%1/%2/%3").arg(computer, QLatin1String(log.name)).arg(number)));
    const EventSpec &e = log.events[pick % log.events.size()];
    // An event whose text has no place for it carries no insertion string.
    QString message = QString::fromUtf8(e.message);
    // Stays null unless the message holds %1; then it becomes an array of the one string put into
    // the text, so Message and InsertionStrings agree.
    Value insertions = Value::null(wmi::CimType::String, true);
    if (message.contains(QLatin1String("%1"))) {
        // The shift takes other bits than the event's choice did. Without it the Security log,
        // with four events and four insertions, would pair each event with the same account every
        // time.
        const QString insertion = QString::fromUtf8(log.insertions[(pick >> 8) % log.insertions.size()]);
        message.replace(QLatin1String("%1"), insertion);
        insertions = Value::array(wmi::CimType::String, {Value::string(insertion)});
    }
    // The inverse of recordsAt: record 3 of a log with a 300 second interval lies 600 seconds
    // after the creation. The two must change together, or records would be dated ahead of the
    // clock.
    const QString time = utcText(creationUtc.addSecs((number - 1) * log.intervalSeconds));
    return {
        {QStringLiteral("Category"), Value::uint16(e.category)},
        {QStringLiteral("CategoryString"), e.categoryString ? Value::string(QString::fromUtf8(e.categoryString)) : Value::null(wmi::CimType::String)},
        {QStringLiteral("ComputerName"), Value::string(computer)},
        {QStringLiteral("EventCode"), Value::uint16(e.code)},
        {QStringLiteral("EventIdentifier"), Value::uint32((uint32_t(e.qualifiers) << 16) | e.code)},
        {QStringLiteral("EventType"), Value::uint(wmi::CimType::UInt8, e.type)},
        {QStringLiteral("InsertionStrings"), insertions},
        {QStringLiteral("Logfile"), Value::string(QString::fromUtf8(log.name))},
        {QStringLiteral("Message"), Value::string(message)},
        {QStringLiteral("RecordNumber"), Value::uint32(uint32_t(number))},
        {QStringLiteral("SourceName"), Value::string(QString::fromUtf8(e.source))},
        {QStringLiteral("TimeGenerated"), Value::dateTime(time)},
        {QStringLiteral("TimeWritten"), Value::dateTime(time)},
        {QStringLiteral("Type"), Value::string(QString::fromUtf8(typeText(e.type)))},
        {QStringLiteral("User"), e.systemUser ? Value::string(QStringLiteral("NT AUTHORITY\\SYSTEM")) : Value::null(wmi::CimType::String)},
    };
}

// What a query's top-level conjunction says of the records it can match: the logs it names with
// Logfile = '...', and a lower bound from RecordNumber > n or >= n. Other forms narrow nothing;
// the WHERE clause still decides on every record made.
struct Narrowing {
    // May name more logs than can match, never fewer: Logfile = 'System' AND Logfile = 'Security'
    // collects both, and the WHERE clause then rejects the records.
    QStringList logs;       // empty: every log
    int64_t above = 0;      // only record numbers above this
};

// Walks the condition and tightens n. A form may be used here only if it can't exclude a record
// the WHERE clause would accept, since a record that isn't made can't be found later.
void narrow(const wql::Condition &c, Narrowing &n)
{
    // Only And is descended into, because each of its operands must hold. A bound inside an Or or
    // a Not would wrongly cut off records that match by another way.
    if (c.kind == wql::Condition::Kind::And) {
        for (const wql::Condition &o : c.operands)
            narrow(o, n);
        return;
    }
    if (c.kind != wql::Condition::Kind::Compare)
        return;
    // Only equality with a string names a log. Other operators on Logfile leave all logs in.
    if (c.property.compare(QLatin1String("Logfile"), Qt::CaseInsensitive) == 0 && c.op == wql::CompareOp::Equal
        && c.literal.kind == wql::Literal::Kind::String) {
        n.logs << c.literal.text;
        return;
    }
    // The limit of 2^40 keeps the cast to 64 bits and the subtraction below within range. Negative
    // bounds can be ignored, as record numbers start at 1.
    if (c.property.compare(QLatin1String("RecordNumber"), Qt::CaseInsensitive) == 0
        && c.literal.kind == wql::Literal::Kind::Number && !c.literal.number.isReal
        && c.literal.number.integer >= 0 && c.literal.number.integer < (wql::WideInt(1) << 40)) {
        // Several bounds combine to the highest: RecordNumber > 50 AND RecordNumber >= 70 gives
        // above = 69. For >= 0 the bound would be -1, and max keeps it at 0.
        const int64_t bound = int64_t(c.literal.number.integer);
        if (c.op == wql::CompareOp::Greater)
            n.above = std::max<int64_t>(n.above, bound);
        else if (c.op == wql::CompareOp::GreaterOrEqual)
            n.above = std::max<int64_t>(n.above, bound - 1);
    }
}

// A log as it stood when the query read it. The count is fixed here, so a record falling due while
// the query runs does not appear halfway through.
struct LogNow {
    const LogSpec *spec;
    QDateTime creationUtc;
    int64_t records;
};

} // namespace

void populateEventLogs(Repository &repo, HostState &host)
{
    // The callbacks below keep this pointer, so the host must outlive the instances in the
    // repository.
    const HostState *h = &host;
    // Read once, so that all logs are laid out back from the same moment.
    const QDateTime now = host.nowLocal();
    for (const LogSpec &spec : logSpecs()) {
        if (!serves(spec, host.description()))
            continue;
        // Whole seconds matter: fromCimText drops the fraction when a query reads CreationDate
        // back, and record times and count must start from the same creation time.
        const QDateTime start = now.addMSecs(-now.time().msec());
        // Minus one because record 1 is written at the creation itself. The log then holds exactly
        // initialRecords at start.
        const QDateTime creation = start.addSecs(-(spec.initialRecords - 1) * spec.intervalSeconds);
        const QDateTime creationUtc = creation.toUTC();
        const QString file = QString::fromUtf8(spec.file);
        const QString name = kLogFolder + file + QStringLiteral(".evtx");
        // The log's own name comes first, then each source once in table order; Service Control
        // Manager stands three times in the System events but is listed once.
        QStringList sources{QString::fromUtf8(spec.name)};
        for (const EventSpec &e : spec.events)
            if (!sources.contains(QString::fromUtf8(e.source)))
                sources << QString::fromUtf8(e.source);
        std::vector<Value> sourceValues;
        for (const QString &s : sources)
            sourceValues.push_back(Value::string(s));
        // The values given here stay fixed; the callback sets those that move with the clock. It
        // captures copies of creation and interval, because the loop's locals are gone when it
        // runs.
        repo.add(kLogFileClass, {
            {QStringLiteral("Name"), Value::string(name)},
            {QStringLiteral("Caption"), Value::string(name.toLower())},
            {QStringLiteral("Description"), Value::string(name.toLower())},
            {QStringLiteral("Status"), Value::string(QStringLiteral("OK"))},
            {QStringLiteral("CreationClassName"), Value::string(QStringLiteral("CIM_LogicalFile"))},
            {QStringLiteral("CSCreationClassName"), Value::string(QStringLiteral("Win32_ComputerSystem"))},
            {QStringLiteral("CSName"), Value::string(host.computerName())},
            {QStringLiteral("FSCreationClassName"), Value::string(QStringLiteral("Win32_FileSystem"))},
            {QStringLiteral("FSName"), Value::string(QStringLiteral("NTFS"))},
            {QStringLiteral("Drive"), Value::string(QStringLiteral("c:"))},
            {QStringLiteral("Path"), Value::string(QStringLiteral("\\windows\\system32\\winevt\\logs\\"))},
            {QStringLiteral("FileName"), Value::string(file.toLower())},
            {QStringLiteral("Extension"), Value::string(QStringLiteral("evtx"))},
            {QStringLiteral("FileType"), Value::string(QStringLiteral("evtx File"))},
            {QStringLiteral("EightDotThreeFileName"), Value::string(name.toLower())},
            {QStringLiteral("Archive"), Value::boolean(true)},
            {QStringLiteral("Compressed"), Value::boolean(false)},
            {QStringLiteral("Encrypted"), Value::boolean(false)},
            {QStringLiteral("Hidden"), Value::boolean(false)},
            {QStringLiteral("Readable"), Value::boolean(true)},
            {QStringLiteral("System"), Value::boolean(false)},
            {QStringLiteral("Writeable"), Value::boolean(true)},
            {QStringLiteral("CreationDate"), Value::dateTime(cimDateTime(creation))},
            {QStringLiteral("InstallDate"), Value::dateTime(cimDateTime(creation))},
            {QStringLiteral("LogfileName"), Value::string(QString::fromUtf8(spec.name))},
            {QStringLiteral("MaxFileSize"), Value::uint32(spec.maxFileSize)},
            {QStringLiteral("OverwriteOutDated"), Value::uint32(0)},
            {QStringLiteral("OverWritePolicy"), Value::string(QStringLiteral("WhenNeeded"))},
            {QStringLiteral("Sources"), Value::array(wmi::CimType::String, sourceValues)},
        }, [h, creation, creationUtc, interval = spec.intervalSeconds](wmi::ObjectData &o) {
            const QDateTime at = h->nowLocal();
            // Count, size and last write all follow from this one reading. FileSize rounds 600
            // bytes per record up to whole 4096 byte blocks over a base of 69632: 60 records take
            // 36000 bytes, so 9 blocks, and the size is 106496.
            const int64_t records = recordsAt(creationUtc, interval, at);
            // The property is dereferenced without a check, so each name set here must exist in
            // the class.
            auto set = [&](const char *p, Value v) { o.property(QLatin1String(p))->value = std::move(v); };
            set("NumberOfRecords", Value::uint32(uint32_t(records)));
            set("FileSize", Value::uint64(uint64_t(69632 + (records * 600 + 4095) / 4096 * 4096)));
            // With no record yet, the creation stands in. The result is then written with the
            // current offset from UTC, so it agrees with LastAccessed even if the offset has
            // changed since the creation.
            const QDateTime newest = records > 0 ? creation.addSecs((records - 1) * interval) : creation;
            set("LastModified", Value::dateTime(cimDateTime(newest.toOffsetFromUtc(at.offsetFromUtc()))));
            set("LastAccessed", Value::dateTime(cimDateTime(at)));
        });
    }
}

std::optional<wmi::QueryResult> answerEventLogQuery(Host &host, const QString &nameSpaceKey, const QString &wql)
{
    // Decides whether the query belongs here at all; nothing is read from the host before that.
    const std::optional<wql::SelectQuery> select = perQuerySelect(nameSpaceKey, wql, kRecordClass);
    if (!select)
        return std::nullopt;

    Narrowing narrowing;
    if (select->where)
        narrow(*select->where, narrowing);

    // The logs as the host lists them now; the records are made for this query alone, newest
    // first within each log, and the WHERE clause picks among them as among stored objects.
    std::vector<LogNow> logs;
    QString server;
    // Only the names, times and counts are taken inside the callback. The records are made after
    // it returns, from the copies in logs.
    host.withNamespace(nameSpaceKey, [&](Repository &repo) {
        server = repo.server();
        for (const InstanceId id : repo.instancesOf(kLogFileClass)) {
            const wmi::ObjectData o = repo.object(id);
            const QString name = o.property(QStringLiteral("LogfileName"))->value.toString();
            // An instance whose name is in no row of the table adds nothing, as there would be no
            // events to draw from.
            for (const LogSpec &spec : logSpecs()) {
                if (name == QLatin1String(spec.name))
                    logs.push_back({&spec, fromCimText(o.property(QStringLiteral("CreationDate"))->value.toString()),
                                    int64_t(o.property(QStringLiteral("NumberOfRecords"))->value.toUInt64())});
            }
        }
    });
    // A repository for this query only, with the record class as the host's generation defines it.
    // The host's own repository receives no records.
    Repository records(releaseSchema(QStringLiteral("cimv2"), host.description().generation), server);
    // The server's name, followed by a dot and the domain when there is one. It also feeds the
    // hash in recordValues, so a host moved to another domain shows a different history.
    const QString computer = host.description().domain.isEmpty()
                                 ? server
                                 : server + QLatin1Char('.') + host.description().domain;
    for (const LogNow &log : logs) {
        // Compared without regard to case, so that a log name typed in other letters does not lose
        // its log before the WHERE clause sees it.
        if (!narrowing.logs.isEmpty() && !narrowing.logs.contains(QString::fromUtf8(log.spec->name), Qt::CaseInsensitive))
            continue;
        // Counts down to give newest first. With 80 records and RecordNumber > 75 only 80 to 76
        // are made; an upper bound such as RecordNumber < 5 saves nothing and all 80 are.
        for (int64_t k = log.records; k > narrowing.above && k > 0; --k)
            records.add(kRecordClass, recordValues(*log.spec, computer, log.creationUtc, k));
    }
    // The full query runs again over what was made, so narrowing affects only the amount of work
    // and not the answer.
    return executeQuery(records, wql);
}

} // namespace lab

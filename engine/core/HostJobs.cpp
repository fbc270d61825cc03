// The job poll of a host and the count of new jobs.
//
// The poll reads every value of a job object before it takes the inventory lock, and takes it only
// to write the record, so no lock is held across a WMI call or while the GUI thread runs the
// job-complete handler.
#include "engine/core/HyperVServerItem.h"

#include "engine/core/CommaText.h"
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperV_Manager.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <QLocale>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

enum class Kind { Text, DateTimeText, Integer };

struct JobProperty {
    const char *name;
    Kind kind;
    void (*store)(TConcreteJobItem &job, const QString &text);
};

int asInteger(const QString &text)
{
    return wmi::TextToInt(text, 0);
}

// A date-time as DateTimeToStr writes it in the user's format: the date, and the time when the
// value has one.
QString dateTimeText(platform::TDateTime value)
{
    const QLocale locale;
    const QDateTime dt = platform::fromDateTime(value);
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0)) {
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(dt.time(), format.trimmed());
    }
    return text;
}

#define JOB_TEXT(P) {#P, Kind::Text, [](TConcreteJobItem &j, const QString &t) { j.F##P = t; }}
#define JOB_DATE(P) {#P, Kind::DateTimeText, [](TConcreteJobItem &j, const QString &t) { j.F##P = t; }}
#define JOB_INT(P) {#P, Kind::Integer, [](TConcreteJobItem &j, const QString &t) { j.F##P = asInteger(t); }}

// The job's properties in the order they are read. JobState has its own step (the end of a job is
// judged just before it is stored).
const JobProperty kJobProperties[] = {
    JOB_TEXT(InstanceID),
    JOB_TEXT(Caption),
    JOB_TEXT(Description),
    JOB_TEXT(ElementName),
    JOB_TEXT(OperationalStatus),
    JOB_TEXT(StatusDescriptions),
    JOB_TEXT(Status),
    JOB_TEXT(JobStatus),
    JOB_DATE(TimeSubmitted),
    JOB_TEXT(ScheduledStartTime),
    JOB_DATE(StartTime),
    JOB_TEXT(ElapsedTime),
    JOB_TEXT(RunStartInterval),
    JOB_TEXT(UntilTime),
    JOB_TEXT(Notify),
    JOB_TEXT(Owner),
    JOB_TEXT(ErrorDescription),
    JOB_TEXT(ErrorSummaryDescription),
    JOB_TEXT(OtherRecoveryAction),
    JOB_TEXT(Name),
    JOB_DATE(TimeOfLastStateChange),
    JOB_INT(HealthState),
    JOB_INT(JobRunTimes),
    JOB_INT(RunMonth),
    JOB_INT(RunDay),
    JOB_INT(RunDayOfWeek),
    JOB_INT(LocalOrUtcTime),
    JOB_INT(Priority),
    JOB_INT(PercentComplete),
    JOB_INT(DeleteOnCompletion),
    JOB_INT(ErrorCode),
    JOB_INT(RecoveryAction),
    {"JobState", Kind::Integer, nullptr},
    JOB_INT(Cancellable),
};

#undef JOB_TEXT
#undef JOB_DATE
#undef JOB_INT

// The text of one property; none when the object's class lacks it (that field keeps its value).
std::optional<QString> readText(const wmi::SWbemObject &object, const JobProperty &property)
{
    try {
        const QString text = wmi::VariantToText(object.Properties_().Item(QLatin1String(property.name)).Value());
        if (property.kind == Kind::DateTimeText)
            return dateTimeText(wmi::CimTextToDateTime(text));
        return text;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The Name of the last computer system the job affects; empty when none or when the association
// cannot be read (the next pass tries again).
QString affectedComputerSystemName(const wmi::SWbemObject &job)
{
    QString name;
    try {
        for (const wmi::SWbemObject &system :
             job.Associators_(QStringLiteral("CIM_AffectedJobElement"), QStringLiteral("CIM_ComputerSystem")))
            name = wmi::VariantToText(system.Properties_().Item(QStringLiteral("Name")).Value());
    } catch (const std::exception &) {
    }
    return name;
}

// The polling thread's job-complete relay: the handler runs on the GUI thread while this thread
// waits. The job is found again there, so a handler never sees a record that is gone.
void relayJobComplete(THyperVServerItem *server, const QString &instanceID)
{
    GuiRelay::instance().synchronize([server, instanceID] {
        THyperV_Manager *manager = server->MyRAVivezaz;
        if (!manager || !manager->OnJobComplete)
            return;
        TConcreteJobItem *job = server->ConcreteJobCollection()->ItemByInstanceID(instanceID);
        if (job)
            manager->OnJobComplete(server, job);
    });
}

} // namespace

void THyperVServerItem::GetConcreteJobs(wmi::SWbemServices *wmiServices, TServerThread *FromThread)
{
    if (Status() != ssConnected)
        return;
    const platform::TDateTime passTime = platform::Clock::current().now();
    TConcreteJobCollection &jobs = *FConcreteJobCollection;

    try {
        if (!wmiServices)
            throw wmi::WbemError::invalidOperation();
        const wmi::SWbemObjectSet set = wmiServices->ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_ConcreteJob"), QStringLiteral("WQL"),
            wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::SWbemObject &object : set) {
            const QString instanceID =
                wmi::VariantToText(object.Properties_().Item(QStringLiteral("InstanceID")).Value());
            std::vector<std::optional<QString>> values;
            values.reserve(std::size(kJobProperties));
            for (const JobProperty &property : kJobProperties)
                values.push_back(readText(object, property));

            bool finished = false;
            bool needsSystem = false;
            {
                InventoryLock lock;
                TConcreteJobItem *job = jobs.ItemByInstanceID(instanceID);
                if (!job)
                    job = jobs.Insert(0);
                job->LastPoll = passTime;
                for (size_t i = 0; i < values.size(); ++i) {
                    if (!values[i])
                        continue;
                    const JobProperty &property = kJobProperties[i];
                    if (property.store) {
                        property.store(*job, *values[i]);
                        continue;
                    }
                    const qint32 newState = asInteger(*values[i]);
                    finished = job->FJobState < 5 && newState > 4;
                    job->FJobState = newState;
                }
                needsSystem = job->FComputerSystemName.isEmpty();
            }

            if (needsSystem) {
                const QString system = affectedComputerSystemName(object);
                if (!system.isEmpty()) {
                    InventoryLock lock;
                    if (TConcreteJobItem *job = jobs.ItemByInstanceID(instanceID))
                        job->FComputerSystemName = system;
                }
            }

            if (finished && FromThread)
                relayJobComplete(this, instanceID);
        }
    } catch (const std::exception &) {
        // The pass ends here; the jobs it did not reach go below.
    }

    InventoryLock lock;
    for (int i = jobs.Count() - 1; i >= 0; --i)
        if (jobs.GetItem(i)->LastPoll < passTime)
            jobs.Delete(i);
}

qint32 THyperVServerItem::CountNewJobs(platform::TDateTime NewerThan, const QString &WithJobState,
                                       const QString &WithElementName) const
{
    std::vector<qint32> states;
    for (const QString &item : CommaTextToList(WithJobState))
        states.push_back(wmi::TextToInt(item, -1));
    const QStringList names = CommaTextToList(WithElementName);

    InventoryLock lock;
    const TConcreteJobCollection &jobs = *FConcreteJobCollection;
    qint32 count = 0;
    for (int i = 0; i < jobs.Count(); ++i) {
        const TConcreteJobItem *job = jobs.GetItem(i);
        if (job->FCreatedDateTime < NewerThan)
            continue;
        if (!states.empty() && std::find(states.begin(), states.end(), job->FJobState) == states.end())
            continue;
        if (!names.isEmpty() && !names.contains(job->FElementName, Qt::CaseSensitive))
            continue;
        ++count;
    }
    return count;
}

/*
 * Builds WQL text, runs it, and reads return values and job states from the WMI objects that come
 * back. Outside text passes through WqlQuoted before it enters a query for LastObjectOf. A host
 * job is followed by its path in HostJobEnd, which polls it, and HostJobCompleted reduces that
 * answer to a yes or no.
 */
#include "engine/core/WmiSteps.h"

#include "engine/core/HyperV_Manager.h"

#include "platform/Clock.h"

namespace {

constexpr int kJobCompleted = 7;
constexpr int kJobCompletedWithWarnings = 32768;
constexpr int kJobRunning = 4;   // a state above it is an end
constexpr qint64 kJobPollMs = 100;

} // namespace

QString WqlQuoted(const QString &value)
{
    return QLatin1Char('"') + THyperV_Manager::StringAsWQLString(value) + QLatin1Char('"');
}

wmi::SWbemObject LastObjectOf(wmi::SWbemServices &services, const QString &wql, int flags)
{
    wmi::SWbemObject last;
    for (const wmi::SWbemObject o : services.ExecQuery(wql, QStringLiteral("WQL"), flags))
        last = o;
    return last;
}

qint64 ReturnValueOf(const wmi::SWbemObject &out)
{
    const wmi::Value v = out.Properties_().Item(QStringLiteral("ReturnValue")).Value();
    // -1 keeps a missing value apart from 0, the usual WMI code for success.
    return v.isNull() ? -1 : qint64(v.toInt64());
}

TJobEnd HostJobEnd(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs)
{
    if (jobPath.isEmpty())
        return TJobEnd::Failed;
    platform::Clock &clock = platform::Clock::current();
    const qint64 deadline = clock.monotonicMs() + waitMs;
    for (;;) {
        const wmi::SWbemObject job = services.Get(jobPath);
        const wmi::Value state = job.Properties_().Item(QStringLiteral("JobState")).Value();
        // A null state counts as 0, so polling goes on until the deadline.
        const int jobState = state.isNull() ? 0 : int(state.toInt64());
        if (jobState == kJobCompleted)
            return TJobEnd::Completed;
        // Tested before the kJobRunning comparison, which 32768 would also exceed and so end as
        // Failed.
        if (jobState == kJobCompletedWithWarnings) {
            const wmi::Value error = job.Properties_().Item(QStringLiteral("ErrorCode")).Value();
            return !error.isNull() && error.toInt64() == 0 ? TJobEnd::Completed : TJobEnd::Failed;
        }
        if (jobState > kJobRunning)
            return TJobEnd::Failed;
        // Checked after the read, so a waitMs of 0 still gets one look; with 250 the job is read
        // at about 0, 100, 200 and 300 ms.
        if (clock.monotonicMs() >= deadline)
            return TJobEnd::Running;
        clock.sleepMs(kJobPollMs);
    }
}

bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs)
{
    return HostJobEnd(services, jobPath, waitMs) == TJobEnd::Completed;
}

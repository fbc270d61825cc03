#include "engine/core/WmiSteps.h"

#include "engine/core/HyperV_Manager.h"

#include "platform/Clock.h"

namespace {

constexpr int kJobCompleted = 7;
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
    return v.isNull() ? -1 : qint64(v.toInt64());
}

bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs)
{
    if (jobPath.isEmpty())
        return false;
    platform::Clock &clock = platform::Clock::current();
    const qint64 deadline = clock.monotonicMs() + waitMs;
    for (;;) {
        const wmi::Value state = services.Get(jobPath).Properties_().Item(QStringLiteral("JobState")).Value();
        const int jobState = state.isNull() ? 0 : int(state.toInt64());
        if (jobState > kJobRunning)
            return jobState == kJobCompleted;
        if (clock.monotonicMs() >= deadline)
            return false;
        clock.sleepMs(kJobPollMs);
    }
}

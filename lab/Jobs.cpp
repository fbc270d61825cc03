/*
 * Works out a job's progress from its request and the clock instead of storing it. JobTable::start
 * makes a job with a fixed submission time, and at() then derives state, percentage and times for
 * the moment asked about, so nothing has to tick. A client's early end is the one later change to
 * a job; it is kept as an ending that at() lays over the plan. JobTable numbers, ends and expires
 * the jobs and raises its revision with each change, which lets a reader notice that its copy is
 * stale. Nothing here locks, so callers need the host's guard.
 */
#include "lab/Jobs.h"

#include <QUuid>

#include <algorithm>

namespace lab {

namespace {

struct Kind {
    const char *elementName;
    const char *description;
    const char *failure;   // "'VM' failed to ..."
};

// The kinds the lab's methods start; any other kind shows its own name everywhere.
const Kind kKinds[] = {
    {"Taking Snapshot", "Taking a snapshot of the virtual machine", "take a snapshot"},
    {"Restoring", "Applying a snapshot to the virtual machine", "apply the snapshot"},
    {"Removing Snapshot", "Removing a snapshot of the virtual machine", "remove the snapshot"},
    {"Adding Resource", "Adding a resource to the virtual machine", "add a resource"},
    {"Removing Resource", "Removing a resource from the virtual machine", "remove a resource"},
    {"Modifying Resource", "Modifying a resource of the virtual machine", "modify a resource"},
    {"Modifying Virtual System", "Modifying the settings of the virtual machine", "modify its settings"},
    {"Changing State", "Changing the state of the virtual machine", "change state"},
    {"Creating Virtual Hard Disk", "Creating a virtual hard disk", "create the virtual hard disk"},
    {"Merging Virtual Hard Disk", "Merging a virtual hard disk into its parent", "merge the virtual hard disk"},
};

// The match is exact, including case. A null result makes the callers fall back to the kind's own
// name.
const Kind *kindOf(const QString &elementName)
{
    for (const Kind &k : kKinds) {
        if (elementName == QLatin1String(k.elementName))
            return &k;
    }
    return nullptr;
}

} // namespace

Job::Job(QString instanceId, JobRequest request, QString machineElementName, int64_t submittedMono, QDateTime submittedLocal)
    : m_instanceId(std::move(instanceId)), m_request(std::move(request)), m_machineElementName(std::move(machineElementName)),
      m_submittedMono(submittedMono), m_submittedLocal(std::move(submittedLocal))
{
    // A negative duration counts as 0, which keeps the boundaries in order: submitted, started,
    // running, end. The comparisons and the elapsed time in plannedAt rely on that order.
    m_request.queuedMs = std::max<int64_t>(0, m_request.queuedMs);
    m_request.startingMs = std::max<int64_t>(0, m_request.startingMs);
    m_request.runningMs = std::max<int64_t>(0, m_request.runningMs);
    m_request.endPercent = std::min<uint16_t>(m_request.endPercent, 100);
}

int64_t Job::plannedEndMono() const
{
    return m_submittedMono + m_request.queuedMs + m_request.startingMs + m_request.runningMs;
}

// Removal counts from here, so a job ended early also leaves the list early. A default job
// submitted at 0 would end at 1200 and go at 301200; ended at 500, it goes at 300500.
int64_t Job::endMono() const
{
    return m_ending ? m_ending->atMono : plannedEndMono();
}

bool Job::end(uint16_t state, int64_t nowMono)
{
    // at() covers the planned end as well as an earlier ending, so the first ending stands and a
    // second one at the same or a later time is refused.
    if (at(nowMono).finished())
        return false;
    m_ending = JobEnding{state, nowMono};
    return true;
}

JobSnapshot Job::at(int64_t nowMono) const
{
    // A moment before the ending still shows the plan, as the job was running normally then.
    if (!m_ending || nowMono < m_ending->atMono)
        return plannedAt(nowMono);
    // As it was when it was ended, in its new state from then on.
    JobSnapshot s = plannedAt(m_ending->atMono);
    s.state = m_ending->state;
    s.lastStateChange = m_submittedLocal.addMSecs(m_ending->atMono - m_submittedMono);
    return s;
}

JobSnapshot Job::plannedAt(int64_t nowMono) const
{
    // With the default 100, 100 and 1000 ms and a submission at 0, the job is New before 100,
    // Starting before 200, Running before 1200 and finished from 1200 on.
    const int64_t started = m_submittedMono + m_request.queuedMs;
    const int64_t running = started + m_request.startingMs;
    const int64_t end = plannedEndMono();
    // Local times are the submission's local time plus the monotonic distance from it, so a later
    // change of the host's wall clock does not move them.
    auto local = [&](int64_t mono) { return m_submittedLocal.addMSecs(mono - m_submittedMono); };
    const uint16_t target = m_request.outcome == JobOutcome::Completed ? 100 : m_request.endPercent;

    JobSnapshot s;
    if (nowMono < started) {
        s.state = kJobNew;
        s.lastStateChange = m_submittedLocal;
        return s;
    }
    s.startTime = local(started);
    // The minimum freezes the elapsed time at the planned end: a default job shows 1100 ms from
    // then on, as the queued 100 ms do not count.
    s.elapsedMs = std::min(nowMono, end) - started;
    if (nowMono < running) {
        s.state = kJobStarting;
        s.lastStateChange = local(started);
    } else if (nowMono < end) {
        s.state = kJobRunning;
        s.lastStateChange = local(running);
        // A running job never shows its last percent: that belongs to its end.
        const int64_t done = (nowMono - running) * target / std::max<int64_t>(1, m_request.runningMs);
        // Halfway through 1000 ms with a target of 50 this gives 500 * 50 / 1000 = 25. For a
        // target of 0 the inner max holds the upper bound at 0, because std::clamp needs it no
        // lower than the lower bound.
        s.percentComplete = uint16_t(std::clamp<int64_t>(done, 0, std::max(0, target - 1)));
    } else {
        switch (m_request.outcome) {
        case JobOutcome::Completed: s.state = kJobCompleted; break;
        case JobOutcome::Exception: s.state = kJobException; break;
        case JobOutcome::Killed: s.state = kJobKilled; break;
        }
        s.lastStateChange = local(end);
        s.percentComplete = target;
    }
    return s;
}

QString Job::caption() const
{
    return m_request.kind;
}

QString Job::description() const
{
    const Kind *k = kindOf(m_request.kind);
    return k ? QString::fromLatin1(k->description) : m_request.kind;
}

QString Job::jobStatus(uint16_t state) const
{
    switch (state) {
    case kJobNew: return QStringLiteral("Job is new");
    case kJobStarting: return QStringLiteral("Job is starting");
    case kJobRunning: return QStringLiteral("Job is running");
    case kJobCompleted: return QStringLiteral("Job completed successfully");
    case kJobTerminated:
    case kJobKilled: return QStringLiteral("Job was cancelled");
    case kJobException: return QStringLiteral("Job failed");
    default: return QString();
    }
}

uint16_t Job::errorCode() const
{
    // failed() looks at the request and the ending, not at the clock, so a job planned to fail
    // gives its code before its end too.
    if (!failed())
        return 0;
    return m_request.errorCode ? m_request.errorCode : uint16_t(32768);
}

QString Job::errorSummaryDescription() const
{
    if (!failed())
        return QString();
    const Kind *k = kindOf(m_request.kind);
    // An unlisted kind Foo on machine VM1 reads: 'VM1' failed to complete "Foo".
    const QString what = k ? QString::fromLatin1(k->failure) : QStringLiteral("complete \"%1\"").arg(m_request.kind);
    const QString who = m_machineElementName.isEmpty() ? QStringLiteral("The host") : QStringLiteral("'%1'").arg(m_machineElementName);
    // A client's ending counts as a cancellation whatever outcome the request had planned.
    if (m_ending || m_request.outcome == JobOutcome::Killed)
        return QStringLiteral("%1 failed to %2: the operation was cancelled.").arg(who, what);
    return QStringLiteral("%1 failed to %2.").arg(who, what);
}

QString Job::errorDescription() const
{
    if (!failed())
        return QString();
    if (!m_request.errorDescription.isEmpty())
        return m_request.errorDescription;
    if (m_request.machineId.isEmpty())
        return errorSummaryDescription();
    return QStringLiteral("%1 (Virtual machine ID %2)").arg(errorSummaryDescription(), m_request.machineId);
}

JobPtr JobTable::start(const QString &hostName, JobRequest request, const QString &machineElementName, int64_t nowMono,
                       const QDateTime &nowLocal)
{
    // Stable identities, so that a test's second run names the same jobs.
    static const QUuid space(QStringLiteral("{6f1d2c3a-5b7e-4c1f-9a0d-8e2b4c6d7f10}"));
    // The host name is upper-cased so that its spelling does not change the ids. The counter is
    // raised before use and never goes back, so the first job hashes NAME/job/1 and a removed
    // job's id is not given out again.
    const QUuid uuid = QUuid::createUuidV5(space, QStringLiteral("%1/job/%2").arg(hostName.toUpper()).arg(++m_started));
    const QString id = uuid.toString(QUuid::WithoutBraces).toUpper();
    auto job = std::make_shared<const Job>(id, std::move(request), machineElementName, nowMono, nowLocal);
    m_jobs.push_back(job);
    ++m_revision;
    return job;
}

bool JobTable::end(const QString &instanceId, uint16_t state, int64_t nowMono, bool removeAtOnce)
{
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                 [&](const JobPtr &j) { return j->instanceId().compare(instanceId, Qt::CaseInsensitive) == 0; });
    if (it == m_jobs.end())
        return false;
    // The table made every job it holds; only it changes one.
    if (!std::const_pointer_cast<Job>(*it)->end(state, nowMono))
        return false;
    // A JobPtr handed out earlier keeps the job alive and shows its ending; only the list forgets
    // it.
    if (removeAtOnce)
        m_jobs.erase(it);
    ++m_revision;
    return true;
}

bool JobTable::expire(int64_t nowMono)
{
    const auto gone = std::remove_if(m_jobs.begin(), m_jobs.end(), [&](const JobPtr &j) { return nowMono >= j->removalMono(); });
    // Without a removal the revision stays as it is, so readers have no cause to reload.
    if (gone == m_jobs.end())
        return false;
    m_jobs.erase(gone, m_jobs.end());
    ++m_revision;
    return true;
}

} // namespace lab

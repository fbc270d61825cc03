#pragma once
// The jobs a host runs for its long operations (Msvm_ConcreteJob): each moves through New,
// Starting and Running on the lab clock, ends Completed, Exception or Killed, stays listed for the
// time a host keeps finished jobs, and then goes. Its state at any moment follows from its request
// and the clock, unless a client ends it early (Terminated or Killed).
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lab {

// CIM_ConcreteJob.JobState.
enum JobState : uint16_t {
    kJobNew = 2,
    kJobStarting = 3,
    kJobRunning = 4,
    kJobSuspended = 5,
    kJobShuttingDown = 6,
    kJobCompleted = 7,
    kJobTerminated = 8,
    kJobKilled = 9,
    kJobException = 10,
};

enum class JobOutcome { Completed, Exception, Killed };

struct JobRequest {
    QString machineId;            // the machine the job works on (its Name); empty: a job of the host
    QString kind;                 // ElementName, e.g. "Taking Snapshot"
    int64_t queuedMs = 100;       // New
    int64_t startingMs = 100;     // Starting
    int64_t runningMs = 1000;     // Running
    JobOutcome outcome = JobOutcome::Completed;
    // Where a job that fails or is killed stops; a completed job ends at 100.
    uint16_t endPercent = 50;
    uint16_t errorCode = 0;       // 0: the outcome's usual code (32768 for a failure)
    QString errorDescription;     // empty: a text naming the kind and the machine
};

// The documented time a host keeps a finished job (TimeBeforeRemoval).
constexpr int64_t kJobTimeBeforeRemovalMs = 5 * 60 * 1000;

// A client's ending of a job before its time (RequestStateChange, KillJob).
struct JobEnding {
    uint16_t state;   // kJobTerminated or kJobKilled
    int64_t atMono;
};

// What a job looks like at one moment.
struct JobSnapshot {
    uint16_t state = kJobNew;
    uint16_t percentComplete = 0;
    bool finished() const { return state > kJobRunning; }
    QDateTime lastStateChange;
    std::optional<QDateTime> startTime;   // from Starting on
    int64_t elapsedMs = 0;                // since startTime, frozen at the end
};

class Job {
public:
    // submittedLocal: the host's clock time at nowMono.
    Job(QString instanceId, JobRequest request, QString machineElementName, int64_t submittedMono, QDateTime submittedLocal);

    const QString &instanceId() const { return m_instanceId; }
    const JobRequest &request() const { return m_request; }
    const QString &machineElementName() const { return m_machineElementName; }
    QDateTime timeSubmitted() const { return m_submittedLocal; }
    JobSnapshot at(int64_t nowMono) const;
    int64_t endMono() const;
    // Ended by a client at nowMono; false when the job had finished by then.
    bool end(uint16_t state, int64_t nowMono);
    const std::optional<JobEnding> &ending() const { return m_ending; }
    // Gone from the host's lists from then on.
    int64_t removalMono() const { return endMono() + kJobTimeBeforeRemovalMs; }

    // The texts a host shows for the job's kind.
    QString caption() const;
    QString description() const;
    QString jobStatus(uint16_t state) const;
    uint16_t errorCode() const;                      // 0 unless it failed or was killed
    QString errorDescription() const;                // empty unless it failed or was killed
    QString errorSummaryDescription() const;

private:
    int64_t plannedEndMono() const;
    JobSnapshot plannedAt(int64_t nowMono) const;
    bool failed() const { return m_ending || m_request.outcome != JobOutcome::Completed; }

    QString m_instanceId;
    JobRequest m_request;
    QString m_machineElementName;
    int64_t m_submittedMono;
    QDateTime m_submittedLocal;
    std::optional<JobEnding> m_ending;   // guarded by the host, as the table is
};

using JobPtr = std::shared_ptr<const Job>;

// The jobs of one host, oldest first. Guarded by its host.
class JobTable {
public:
    // Returns the new job; its InstanceID is a GUID derived from the host and a counter.
    JobPtr start(const QString &hostName, JobRequest request, const QString &machineElementName, int64_t nowMono,
                 const QDateTime &nowLocal);
    // Drops the jobs whose time is up; true when one went.
    bool expire(int64_t nowMono);
    // A client ends a job (Terminated or Killed) at nowMono; false for a job that is not listed or
    // has finished. removeAtOnce drops it from the lists as well.
    bool end(const QString &instanceId, uint16_t state, int64_t nowMono, bool removeAtOnce = false);
    const std::vector<JobPtr> &jobs() const { return m_jobs; }
    // Moves whenever a job comes or goes.
    uint64_t revision() const { return m_revision; }

private:
    std::vector<JobPtr> m_jobs;
    uint64_t m_started = 0;
    uint64_t m_revision = 0;
};

} // namespace lab

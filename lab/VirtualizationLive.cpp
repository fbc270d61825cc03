#include "lab/VirtualizationLive.h"

#include "lab/CimTime.h"

#include <map>
#include <memory>
#include <set>

namespace lab {

namespace {

using wmi::Value;

Value text(const QString &s) { return Value::string(s); }
Value u16(uint16_t v) { return Value::uint16(v); }

Value u16Array(const std::vector<uint16_t> &values)
{
    std::vector<Value> e;
    for (uint16_t v : values)
        e.push_back(u16(v));
    return Value::array(wmi::CimType::UInt16, std::move(e));
}

Value textArray(const std::vector<uint16_t> &codes)
{
    std::vector<Value> e;
    for (uint16_t c : codes)
        e.push_back(text(operationalStatusText(c)));
    return Value::array(wmi::CimType::String, std::move(e));
}

void set(wmi::ObjectData &o, const QString &name, Value value)
{
    if (wmi::PropertyData *p = o.property(name))
        p->value = std::move(value);
}

// What the namespace holds of the host's coming and going instances.
struct Live {
    std::optional<uint64_t> jobsRevision;
    std::optional<uint64_t> devicesRevision;
    std::map<QString, std::vector<InstanceId>> jobs;         // by InstanceID: the job, its association
    std::map<QString, std::vector<InstanceId>> heartbeats;   // by machine Name: the component, its association
};

void refreshJob(wmi::ObjectData &o, const Job &job, int64_t nowMono)
{
    const JobSnapshot s = job.at(nowMono);
    set(o, QStringLiteral("JobState"), u16(s.state));
    set(o, QStringLiteral("PercentComplete"), u16(s.percentComplete));
    set(o, QStringLiteral("JobStatus"), text(job.jobStatus(s.state)));
    set(o, QStringLiteral("TimeOfLastStateChange"), Value::dateTime(cimDateTime(s.lastStateChange)));
    set(o, QStringLiteral("StartTime"), s.startTime ? Value::dateTime(cimDateTime(*s.startTime)) : Value::null(wmi::CimType::DateTime));
    set(o, QStringLiteral("ElapsedTime"), s.startTime ? Value::dateTime(cimInterval(s.elapsedMs)) : Value::null(wmi::CimType::DateTime));
    // A finished job says so beside its health: Completed (17), or Stopped (10) when killed.
    std::vector<uint16_t> status = {2};
    if (s.state == kJobCompleted)
        status = {2, 17};
    else if (s.state == kJobException)
        status = {6, 17};
    else if (s.state == kJobKilled || s.state == kJobTerminated)
        status = {10};
    set(o, QStringLiteral("OperationalStatus"), u16Array(status));
    set(o, QStringLiteral("StatusDescriptions"), textArray(status));
    const bool failed = s.state == kJobException || s.state == kJobKilled || s.state == kJobTerminated;
    set(o, QStringLiteral("ErrorCode"), u16(failed ? job.errorCode() : 0));
    set(o, QStringLiteral("ErrorDescription"), failed ? text(job.errorDescription()) : Value::null(wmi::CimType::String));
    set(o, QStringLiteral("ErrorSummaryDescription"),
        failed ? text(job.errorSummaryDescription()) : Value::null(wmi::CimType::String));
}

std::vector<InstanceId> addJob(Repository &repo, const HostState &host, const JobPtr &job)
{
    const QString cls = QStringLiteral("Msvm_ConcreteJob");
    PropertyValues p = {
        {QStringLiteral("InstanceID"), text(job->instanceId())},
        {QStringLiteral("Caption"), text(job->caption())},
        {QStringLiteral("Description"), text(job->description())},
        {QStringLiteral("ElementName"), text(job->request().kind)},
        {QStringLiteral("HealthState"), u16(5)},
        {QStringLiteral("TimeSubmitted"), Value::dateTime(cimDateTime(job->timeSubmitted()))},
        {QStringLiteral("TimeBeforeRemoval"), Value::dateTime(cimInterval(kJobTimeBeforeRemovalMs))},
        {QStringLiteral("JobRunTimes"), Value::uint32(1)},
        {QStringLiteral("Priority"), Value::uint32(0)},
        {QStringLiteral("DeleteOnCompletion"), Value::boolean(true)},
        {QStringLiteral("Cancellable"), Value::boolean(true)},
    };
    const HostState *h = &host;
    const InstanceId id = repo.add(cls, p, [h, job](wmi::ObjectData &o) { refreshJob(o, *job, h->nowMono()); });
    std::vector<InstanceId> ids{id};
    if (!job->request().machineId.isEmpty()) {
        if (const auto system = repo.find(computerSystemRelPath(job->request().machineId))) {
            ids.push_back(repo.add(QStringLiteral("Msvm_AffectedJobElement"),
                                   {{QStringLiteral("AffectedElement"), Value::reference(repo.path(*system))},
                                    {QStringLiteral("AffectingElement"), Value::reference(repo.path(id))}}));
        }
    }
    return ids;
}

std::vector<InstanceId> addHeartbeat(Repository &repo, const MachineRuntime &m, VirtualizationVersion v)
{
    const QString id = m.description().id;
    const QString deviceId = QStringLiteral("Microsoft:%1\\%2").arg(id, QLatin1String(kHeartbeatServiceGuid));
    PropertyValues p = {
        {QStringLiteral("Caption"), text(QStringLiteral("Heartbeat"))},
        {QStringLiteral("Description"), text(QStringLiteral("Microsoft Heartbeat Service"))},
        {QStringLiteral("ElementName"), text(QStringLiteral("Heartbeat"))},
        {QStringLiteral("HealthState"), u16(5)},
        {QStringLiteral("EnabledState"), u16(2)},
        {QStringLiteral("RequestedState"), u16(12)},
        {QStringLiteral("EnabledDefault"), u16(7)},
        {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Msvm_ComputerSystem"))},
        {QStringLiteral("SystemName"), text(id)},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_HeartbeatComponent"))},
        {QStringLiteral("DeviceID"), text(deviceId)},
        {QStringLiteral("AdditionalAvailability"), u16Array({6})},
    };
    if (v == VirtualizationVersion::V1) {
        p.push_back({QStringLiteral("Name"), text(QStringLiteral("Heartbeat"))});
        p.push_back({QStringLiteral("LocationIndicator"), u16(4)});
    } else {
        p.push_back({QStringLiteral("InstanceID"), text(deviceId)});
    }
    const MachineRuntime *machine = &m;
    const InstanceId component = repo.add(QStringLiteral("Msvm_HeartbeatComponent"), p, [machine](wmi::ObjectData &o) {
        const uint16_t status = machine->heartbeatStatus().value_or(12);
        set(o, QStringLiteral("OperationalStatus"), u16Array({status}));
        set(o, QStringLiteral("StatusDescriptions"), textArray({status}));
    });
    std::vector<InstanceId> ids{component};
    if (const auto system = repo.find(computerSystemRelPath(id))) {
        ids.push_back(repo.add(QStringLiteral("Msvm_SystemDevice"),
                               {{QStringLiteral("GroupComponent"), Value::reference(repo.path(*system))},
                                {QStringLiteral("PartComponent"), Value::reference(repo.path(component))}}));
    }
    return ids;
}

void removeAll(Repository &repo, const std::vector<InstanceId> &ids)
{
    for (InstanceId id : ids)
        repo.remove(id);
}

void syncJobs(Repository &repo, HostState &host, Live &live)
{
    host.expireJobs();
    if (live.jobsRevision == host.jobsRevision())
        return;
    std::set<QString> listed;
    for (const JobPtr &job : host.jobs())
        listed.insert(job->instanceId());
    for (auto it = live.jobs.begin(); it != live.jobs.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        removeAll(repo, it->second);
        it = live.jobs.erase(it);
    }
    for (const JobPtr &job : host.jobs()) {
        if (!live.jobs.count(job->instanceId()))
            live.jobs[job->instanceId()] = addJob(repo, host, job);
    }
    live.jobsRevision = host.jobsRevision();
}

void syncDevices(Repository &repo, const HostState &host, Live &live, VirtualizationVersion v)
{
    if (live.devicesRevision == host.devicesRevision())
        return;
    for (const auto &machine : host.machines()) {
        const QString &id = machine->description().id;
        const auto it = live.heartbeats.find(id);
        const bool listed = it != live.heartbeats.end();
        if (machine->hasHeartbeatComponent() && !listed) {
            live.heartbeats[id] = addHeartbeat(repo, *machine, v);
        } else if (!machine->hasHeartbeatComponent() && listed) {
            removeAll(repo, it->second);
            live.heartbeats.erase(it);
        }
    }
    live.devicesRevision = host.devicesRevision();
}

} // namespace

QString operationalStatusText(uint16_t code)
{
    switch (code) {
    case 2: return QStringLiteral("OK");
    case 3: return QStringLiteral("Degraded");
    case 6: return QStringLiteral("Error");
    case 7: return QStringLiteral("Non-Recoverable Error");
    case 10: return QStringLiteral("Stopped");
    case 12: return QStringLiteral("No Contact");
    case 13: return QStringLiteral("Lost Communication");
    case 15: return QStringLiteral("Paused");
    case 17: return QStringLiteral("Completed");
    default: return QStringLiteral("Unknown");
    }
}

NamespaceSync liveInstances(HostState &host, VirtualizationVersion version)
{
    auto live = std::make_shared<Live>();
    HostState *h = &host;
    return [h, live, version](Repository &repo) {
        syncDevices(repo, *h, *live, version);
        syncJobs(repo, *h, *live);
    };
}

} // namespace lab

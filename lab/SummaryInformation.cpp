#include "lab/SummaryInformation.h"

#include "lab/MachineStates.h"
#include "lab/CimTime.h"
#include "lab/Thumbnail.h"

namespace lab {

namespace {

using wmi::Value;

// What one entry of the summary is computed from.
struct Subject {
    const HostState &host;
    const Repository &repository;
    VirtualizationVersion version;
    const MachineRuntime &machine;
    const SnapshotDescription *snapshot;   // nullptr for the machine itself
    int64_t nowMono;
};

// Writes a property when the version's class has it (v1 lacks the thumbnail's size, for one).
void put(wmi::ObjectData &out, const QString &name, Value value)
{
    if (wmi::PropertyData *p = out.property(name))
        p->value = std::move(value);
}

Value u16Array(const std::vector<uint16_t> &values)
{
    std::vector<Value> e;
    e.reserve(values.size());
    for (uint16_t v : values)
        e.push_back(Value::uint16(v));
    return Value::array(wmi::CimType::UInt16, std::move(e));
}

void thumbnail(const Subject &s, wmi::ObjectData &out, int width, int height)
{
    // An off machine has no screen; a snapshot shows the screen it was taken with.
    if (!s.snapshot && s.machine.state() == MachineState::Off) {
        put(out, QStringLiteral("ThumbnailImage"), Value::null(wmi::CimType::UInt8, true));
        return;
    }
    const bool moving = !s.snapshot && s.machine.state() == MachineState::Running;
    const QString seed = s.snapshot ? s.snapshot->id : s.machine.description().id;
    put(out, QStringLiteral("ThumbnailImage"), thumbnailImage(seed, width, height, moving ? s.nowMono / 1000 : 0));
    put(out, QStringLiteral("ThumbnailImageWidth"), Value::uint16(uint16_t(width)));
    put(out, QStringLiteral("ThumbnailImageHeight"), Value::uint16(uint16_t(height)));
}

Value snapshotsOf(const Subject &s)
{
    std::vector<Value> objects;
    for (const SnapshotDescription &snap : s.machine.description().snapshots) {
        if (const auto id = s.repository.find(QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"%1\"")
                                                  .arg(settingDataInstanceId(snap.id))))
            objects.push_back(Value::object(s.repository.object(*id)));
    }
    if (objects.empty())
        return Value::null(wmi::CimType::Object, true);
    return Value::array(wmi::CimType::Object, std::move(objects));
}

// The machine's jobs that have not finished, as the host lists them.
Value tasksOf(const Subject &s)
{
    std::vector<Value> objects;
    const QString &id = s.machine.description().id;
    for (const JobPtr &job : s.host.jobs()) {
        if (job->request().machineId != id || job->at(s.nowMono).finished())
            continue;
        if (const auto instance = s.repository.find(concreteJobRelPath(job->instanceId())))
            objects.push_back(Value::object(s.repository.object(*instance)));
    }
    if (objects.empty())
        return Value::null(wmi::CimType::Object, true);
    return Value::array(wmi::CimType::Object, std::move(objects));
}

bool running(const Subject &s)
{
    return s.machine.state() == MachineState::Running;
}

bool hostServesDynamicMemory(const HostState &host)
{
    const Generation g = host.description().generation;
    return g == Generation::W2008R2SP1 || g == Generation::W2012 || g == Generation::W2012R2;
}

bool dynamicMemory(const Subject &s)
{
    return s.machine.description().dynamicMemory && hostServesDynamicMemory(s.host);
}

// What the guest reports of its memory: only while it runs with dynamic memory and its services.
bool reportsMemory(const Subject &s)
{
    return running(s) && dynamicMemory(s) && s.machine.heartbeat().has_value();
}

// The release that first answers a code; earlier ones ignore it.
bool served(uint32_t code, Generation g)
{
    if (code == 110 || code == 111)
        return g != Generation::W2008;
    if (code == 112 || code == 113)
        return g != Generation::W2008 && g != Generation::W2008R2;
    return true;
}

struct Code {
    uint32_t code;
    void (*fill)(const Subject &, wmi::ObjectData &);
};

// Codes 0-99 answer for machines and snapshots, 100-199 for machines only; others are ignored.
const Code kCodes[] = {
    {0, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("Name"), Value::string(s.snapshot ? s.snapshot->id : s.machine.description().id));
     }},
    {1, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("ElementName"), Value::string(s.snapshot ? s.snapshot->elementName : s.machine.description().elementName));
     }},
    {2, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("CreationTime"), Value::dateTime(cimDateTime(s.snapshot ? s.snapshot->created : s.machine.description().created)));
     }},
    {3, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("Notes"), Value::string(s.snapshot ? s.snapshot->notes : s.machine.description().notes));
     }},
    {4, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("NumberOfProcessors"), Value::uint16(uint16_t(s.machine.description().processors)));
     }},
    {5, [](const Subject &s, wmi::ObjectData &o) { thumbnail(s, o, 80, 60); }},
    {6, [](const Subject &s, wmi::ObjectData &o) { thumbnail(s, o, 160, 120); }},
    {7, [](const Subject &s, wmi::ObjectData &o) { thumbnail(s, o, 320, 240); }},
    {100, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("EnabledState"), Value::uint16(reportedEnabledState(s.machine, s.version)));
     }},
    {101, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("ProcessorLoad"), Value::uint16(s.machine.processorLoad(s.nowMono)));
     }},
    {102, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("ProcessorLoadHistory"), s.machine.isOn() ? u16Array(s.machine.processorLoadHistory(s.nowMono))
                                                                         : Value::null(wmi::CimType::UInt16, true));
     }},
    {103, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("MemoryUsage"), Value::uint64(s.machine.memoryUsageMB(s.nowMono, dynamicMemory(s))));
     }},
    {104, [](const Subject &s, wmi::ObjectData &o) {
         // As the machine's heartbeat component reports it; none without one.
         const auto status = s.machine.heartbeatStatus();
         put(o, QStringLiteral("Heartbeat"), status ? Value::uint16(*status) : Value::null(wmi::CimType::UInt16));
     }},
    {105, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("UpTime"), Value::uint64(uint64_t(s.machine.onTimeMs(s.nowMono))));
     }},
    {106, [](const Subject &s, wmi::ObjectData &o) {
         const QString &os = s.machine.description().guestOS;
         put(o, QStringLiteral("GuestOperatingSystem"), running(s) && !os.isEmpty() ? Value::string(os) : Value::null(wmi::CimType::String));
     }},
    {107, [](const Subject &s, wmi::ObjectData &o) { put(o, QStringLiteral("Snapshots"), snapshotsOf(s)); }},
    {108, [](const Subject &s, wmi::ObjectData &o) { put(o, QStringLiteral("AsynchronousTasks"), tasksOf(s)); }},
    {109, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("HealthState"), Value::uint16(s.machine.description().healthState));
     }},
    {110, [](const Subject &s, wmi::ObjectData &o) {
         put(o, QStringLiteral("OperationalStatus"), u16Array({uint16_t(s.machine.description().healthState == 5 ? 2 : 3)}));
     }},
    {111, [](const Subject &s, wmi::ObjectData &o) {
         const QString text = s.machine.description().healthState == 5 ? QStringLiteral("Operating normally") : QStringLiteral("Degraded");
         put(o, QStringLiteral("StatusDescriptions"), Value::array(wmi::CimType::String, {Value::string(text)}));
     }},
    {112, [](const Subject &s, wmi::ObjectData &o) {
         // Of the memory the host gave the guest, the share it does not use.
         Value v = Value::null(wmi::CimType::SInt32);
         if (reportsMemory(s)) {
             const int64_t assigned = int64_t(s.machine.memoryUsageMB(s.nowMono, true));
             const int64_t demand = int64_t(s.machine.memoryDemandMB(s.nowMono));
             v = Value::sint32(int32_t((assigned - demand) * 100 / std::max<int64_t>(1, assigned)));
         }
         put(o, QStringLiteral("MemoryAvailable"), v);
     }},
    {113, [](const Subject &s, wmi::ObjectData &o) {
         // The buffer the guest has, against the 20% the host aims at.
         Value v = Value::null(wmi::CimType::SInt32);
         if (reportsMemory(s)) {
             const int64_t assigned = int64_t(s.machine.memoryUsageMB(s.nowMono, true));
             const int64_t demand = int64_t(s.machine.memoryDemandMB(s.nowMono));
             v = Value::sint32(int32_t((assigned - demand) * 100 / std::max<int64_t>(1, demand / 5)));
         }
         put(o, QStringLiteral("AvailableMemoryBuffer"), v);
     }},
};

using SubjectRef = std::pair<const MachineRuntime *, const SnapshotDescription *>;

// The machine or snapshot behind a reference to a Msvm_VirtualSystemSettingData.
std::optional<SubjectRef> subjectOf(const Repository &repo, const HostState &host, const Value &reference)
{
    const std::optional<InstanceId> id = repo.find(reference.toString());
    if (!id)
        return std::nullopt;
    const wmi::ObjectData settings = repo.object(*id);
    if (!repo.schema().isA(settings.className, QStringLiteral("Msvm_VirtualSystemSettingData")))
        return std::nullopt;
    const QString instanceId = settings.property(QStringLiteral("InstanceID"))->value.toString();
    const QString guid = instanceId.section(QLatin1Char(':'), 1);
    if (const MachineRuntime *m = host.machine(guid))
        return SubjectRef{m, nullptr};
    const auto [owner, snapshot] = host.snapshotOwner(guid);
    if (owner)
        return SubjectRef{owner, snapshot};
    return std::nullopt;
}

} // namespace

void bindSummaryInformation(Repository &repository, HostState &host, VirtualizationVersion version)
{
    const HostState *h = &host;
    repository.bindMethod(QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("GetSummaryInformation"),
                          [h, version](MethodCall &call) {
        const Repository &repo = call.repository;
        std::vector<SubjectRef> subjects;
        const Value settingData = call.input(QStringLiteral("SettingData"));
        if (settingData.isNull()) {
            for (const auto &m : h->machines())
                subjects.emplace_back(m.get(), nullptr);
        } else {
            for (const Value &element : settingData.elements()) {
                const auto subject = subjectOf(repo, *h, element);
                if (!subject) {
                    call.setReturnValue(kReturnInvalidParameter);
                    return;
                }
                subjects.push_back(*subject);
            }
        }

        const Generation generation = h->description().generation;
        const Value requested = call.input(QStringLiteral("RequestedInformation"));
        const int64_t now = h->nowMono();
        std::vector<Value> summaries;
        summaries.reserve(subjects.size());
        for (const auto &[machine, snapshot] : subjects) {
            wmi::ObjectData out = repo.spawn(QStringLiteral("Msvm_SummaryInformation"));
            const Subject subject{*h, repo, version, *machine, snapshot, now};
            for (const Value &codeValue : requested.elements()) {
                const uint64_t code = codeValue.toUInt64();
                if (code >= 100 && (snapshot || code >= 200))
                    continue;
                if (!served(uint32_t(code), generation))
                    continue;
                for (const Code &c : kCodes) {
                    if (c.code == code)
                        c.fill(subject, out);
                }
            }
            summaries.push_back(Value::object(std::move(out)));
        }
        call.setOutput(QStringLiteral("SummaryInformation"), Value::array(wmi::CimType::Object, std::move(summaries)));
        call.setReturnValue(kReturnCompleted);
    });
    bindThumbnailImage(repository, host);
}

void bindThumbnailImage(Repository &repository, HostState &host)
{
    const HostState *h = &host;
    repository.bindMethod(QStringLiteral("Msvm_VirtualSystemManagementService"),
                          QStringLiteral("GetVirtualSystemThumbnailImage"), [h](MethodCall &call) {
        const auto subject = subjectOf(call.repository, *h, call.input(QStringLiteral("TargetSystem")));
        const uint64_t width = call.input(QStringLiteral("WidthPixels")).toUInt64();
        const uint64_t height = call.input(QStringLiteral("HeightPixels")).toUInt64();
        if (!subject || width == 0 || height == 0) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        // The same picture as the summary's, at the size asked for; an off machine has none.
        const auto [machine, snapshot] = *subject;
        if (!snapshot && machine->state() == MachineState::Off) {
            call.setReturnValue(kReturnCompleted);
            return;
        }
        const bool moving = !snapshot && machine->state() == MachineState::Running;
        const QString seed = snapshot ? snapshot->id : machine->description().id;
        call.setOutput(QStringLiteral("ImageData"),
                       thumbnailImage(seed, int(width), int(height), moving ? h->nowMono() / 1000 : 0));
        call.setReturnValue(kReturnCompleted);
    });
}

} // namespace lab

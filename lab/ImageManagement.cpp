/*
 * Answers the WMI image management service for the lab host: creating, describing and merging
 * virtual disks, which are kept as records in host.diskFiles(). bindImageManagement adds the
 * service instance, then binds the methods of one API version plus the merge that both share.
 * Creating and merging check their input, change the records at once and answer with a job whose
 * timing is set in the request; the describing methods answer directly with an object embedded as
 * CIM XML. The handlers hold a plain pointer to the host, so it must outlive the bindings.
 */
#include "lab/ImageManagement.h"

#include "lab/MethodReturnCodes.h"
#include "lab/ValueArrays.h"
#include "lab/VirtualDiskFiles.h"

#include "wmi/CimXml.h"
#include "wmi/WbemError.h"

#include <QRegularExpression>

namespace lab {

namespace {

using wmi::Value;

enum : uint32_t { kReturnFileNotFound = 32779 };

constexpr uint64_t kGiB = uint64_t(1) << 30;
// The largest sizes create accepts, both inclusive: 2040 GiB for VHD and 64 TiB for VHDX.
constexpr uint64_t kMaxVhdSize = 2040 * kGiB;
constexpr uint64_t kMaxVhdxSize = 64 * 1024 * kGiB;

const QString kService = QStringLiteral("Msvm_ImageManagementService");
const QString kCreating = QStringLiteral("Creating Virtual Hard Disk");
const QString kMerging = QStringLiteral("Merging Virtual Hard Disk");

// Adds the single instance that the methods below are called on. The computer name is read here
// once, when the instance is added.
void addService(Repository &repo, const HostState &host)
{
    repo.add(kService, {
        {QStringLiteral("Caption"), Value::string(QStringLiteral("Hyper-V Image Management Service"))},
        {QStringLiteral("Description"), Value::string(QStringLiteral("Service for creating and managing virtual hard disks"))},
        {QStringLiteral("ElementName"), Value::string(QStringLiteral("Hyper-V Image Management Service"))},
        {QStringLiteral("OperationalStatus"), u16Array({2})},
        {QStringLiteral("HealthState"), Value::uint16(5)},
        {QStringLiteral("EnabledState"), Value::uint16(2)},
        {QStringLiteral("RequestedState"), Value::uint16(12)},
        {QStringLiteral("EnabledDefault"), Value::uint16(2)},
        {QStringLiteral("SystemCreationClassName"), Value::string(QStringLiteral("Msvm_ComputerSystem"))},
        {QStringLiteral("SystemName"), Value::string(host.computerName())},
        {QStringLiteral("CreationClassName"), Value::string(kService)},
        {QStringLiteral("Name"), Value::string(QStringLiteral("vhdsvc"))},
        {QStringLiteral("StartMode"), Value::string(QStringLiteral("Automatic"))},
        {QStringLiteral("Started"), Value::boolean(true)},
    });
}

// An absolute path on a drive, each name one Windows allows.
bool wellFormedPath(const QString &path)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z]:\\\\([^\\\\<>:\"/|?*\\x00-\\x1f]+\\\\)*[^\\\\<>:\"/|?*\\x00-\\x1f]+$"));
    return form.match(path).hasMatch();
}

// Looks at the name only, never at a file. nullopt for any other extension, which create then
// treats as a mismatch with every format.
std::optional<DiskFormat> formatOfExtension(const QString &path)
{
    if (path.endsWith(QLatin1String(".vhdx"), Qt::CaseInsensitive))
        return DiskFormat::Vhdx;
    if (path.endsWith(QLatin1String(".vhd"), Qt::CaseInsensitive))
        return DiskFormat::Vhd;
    return std::nullopt;
}

// Finishes a call that goes on as a job: the caller gets the job's full object path and the code
// for a started job, and follows the outcome there. The three parts are filled in by one arg call,
// so a percent sign in one of them is not taken for a placeholder.
void answerJob(MethodCall &call, const JobPtr &job)
{
    call.setOutput(QStringLiteral("Job"),
                   Value::reference(QStringLiteral("\\\\%1\\%2:%3")
                                        .arg(call.repository.server(), call.repository.nameSpace(), concreteJobRelPath(job->instanceId()))));
    call.setReturnValue(kReturnJobStarted);
}

// What both API versions boil a creation call down to before handing it to create.
struct CreateRequest {
    QString path;
    // The V1 handlers never set this and rely on the default, since they make VHD files only.
    DiskFormat format = DiskFormat::Vhd;
    DiskType type = DiskType::Dynamic;
    uint64_t maxInternalSize = 0;
};

// Shared by both API versions. Bad arguments and a missing folder are answered at once through the
// return value; a file that already exists is reported through a job that starts and then fails.
void create(MethodCall &call, HostState &host, const CreateRequest &r)
{
    const uint64_t limit = r.format == DiskFormat::Vhdx ? kMaxVhdxSize : kMaxVhdSize;
    // The extension has to agree with the requested format, so a .vhd path with format Vhdx is
    // refused. The size must be whole 512-byte sectors: 1000 leaves a remainder of 488 and is
    // refused, 1024 passes.
    if (!wellFormedPath(r.path) || formatOfExtension(r.path) != r.format || r.maxInternalSize == 0
        || r.maxInternalSize % 512 != 0 || r.maxInternalSize > limit) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    VirtualDiskFiles &files = host.diskFiles();
    const QString folder = VirtualDiskFiles::folderOf(r.path);
    // The default disk folder is accepted even when the file list does not know it as existing.
    if (!files.folderExists(folder) && folder.compare(host.defaultVirtualHardDiskPath(), Qt::CaseInsensitive) != 0) {
        call.setReturnValue(kReturnFileNotFound);
        return;
    }
    const bool fixed = r.type == DiskType::Fixed;
    JobRequest request;
    request.kind = kCreating;
    request.queuedMs = 0;
    request.startingMs = 100;
    request.runningMs = diskCreationRunningMs(fixed, r.maxInternalSize);
    // Must come before the record is added below, or each creation would find its own file and
    // fail.
    if (files.find(r.path)) {
        // The host checks the file only once the job runs.
        request.runningMs = 100;
        request.outcome = JobOutcome::Exception;
        request.endPercent = 0;
        request.errorDescription = QStringLiteral("The system failed to create '%1': The file exists. (0x80070050)").arg(r.path);
        answerJob(call, host.startJob(request));
        return;
    }
    VirtualDiskFile file;
    file.path = r.path;
    file.format = r.format;
    file.type = r.type;
    file.maxInternalSize = r.maxInternalSize;
    file.fileSize = newDiskFileSize(r.format, r.type, r.maxInternalSize);
    // The record is added before the job is started, so the new disk does not wait for the job to
    // finish before it is listed.
    files.add(file);
    answerJob(call, host.startJob(request));
}

// The machine that has the disk in one of its drives; nullptr when none.
const MachineRuntime *userOf(const HostState &host, const QString &path)
{
    for (const auto &m : host.machines())
        for (const DeviceDescription &d : m->description().devices)
            if (d.kind == DeviceKind::HardDisk && d.path.compare(path, Qt::CaseInsensitive) == 0)
                return m.get();
    return nullptr;
}

// Spawns an instance of the class, lets the callback fill it through a setter and returns it as
// CIM XML. The callback runs before this returns, so it may capture locals by reference.
template <typename Fill>
QString embedded(const Repository &repo, const QString &cls, Fill fill)
{
    wmi::ObjectData o = repo.spawn(cls);
    // The property is dereferenced without a test: every name passed to set must be one the class
    // has.
    auto set = [&o](const char *name, Value v) { o.property(QLatin1String(name))->value = std::move(v); };
    fill(set);
    return wmi::toCimXml(o);
}

// A disk without a parent reports a null string, not an empty one.
Value parentOf(const VirtualDiskFile &f)
{
    return f.parentPath.isEmpty() ? Value::null(wmi::CimType::String) : Value::string(f.parentPath);
}

// The file a description asks for; answers File not found when the host has none.
const VirtualDiskFile *described(MethodCall &call, const HostState &host)
{
    // On nullptr the return value is already set, so the handlers only have to return.
    const VirtualDiskFile *file = host.diskFiles().find(call.input(QStringLiteral("Path")).toString());
    if (!file)
        call.setReturnValue(kReturnFileNotFound);
    return file;
}

// Folds a chain of differencing disks into the disk they build on. All checks come first and leave
// the records alone; after them the merged disks vanish, their other children move to the
// destination, and the job is started.
void merge(MethodCall &call, HostState &host)
{
    VirtualDiskFiles &files = host.diskFiles();
    const QString sourcePath = call.input(QStringLiteral("SourcePath")).toString();
    const QString destinationPath = call.input(QStringLiteral("DestinationPath")).toString();
    const VirtualDiskFile *source = files.find(sourcePath);
    const VirtualDiskFile *destination = files.find(destinationPath);
    if (!source || !destination) {
        call.setReturnValue(kReturnFileNotFound);
        return;
    }
    // The destination lies below the source in its chain; the disks between go with the source.
    QStringList merged;
    // Walks from the source towards its parents until it meets the destination. With base, a on
    // base and b on a, merging b into base collects b and a and stops at base.
    const VirtualDiskFile *step = source;
    while (step && step != destination && step->type == DiskType::Differencing) {
        merged << step->path;
        step = files.find(step->parentPath);
    }
    // Refuses a destination the walk never reached, whether the chain ended at a disk that is not
    // differencing or at a parent the host does not have. An empty list means source and
    // destination are the same disk.
    if (step != destination || merged.isEmpty()) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // Looks at each disk that would disappear, not just the source, because a running machine may
    // use one from the middle of the chain.
    for (const QString &path : merged) {
        if (const MachineRuntime *m = userOf(host, path); m && m->isOn()) {
            call.setReturnValue(kReturnInvalidState);
            return;
        }
    }
    // A copy, so the new size can be worked out while the records change; it is put back at the
    // end.
    VirtualDiskFile target = *destination;
    for (const QString &path : merged) {
        // Found for certain: each path came from a record during the walk, and nothing has been
        // removed since.
        const VirtualDiskFile *f = files.find(path);
        // What the disk grew by since it was created, taken as the data to move. The min keeps the
        // unsigned subtraction from wrapping when the file is smaller than a fresh one; the result
        // is then 0.
        const uint64_t written = f->fileSize - std::min(f->fileSize, newDiskFileSize(f->format, f->type, f->maxInternalSize));
        // A fixed disk already has its full size and stays as it is. Others grow by the written
        // amount, capped at the full disk size plus what a fixed disk of size 0 takes up.
        if (target.type != DiskType::Fixed)
            target.fileSize = std::min(target.fileSize + written,
                                       target.maxInternalSize + newDiskFileSize(target.format, DiskType::Fixed, 0));
    }
    for (const VirtualDiskFile &f : files.files()) {
        // Disks outside the merge that were based on a merged one. If c also sits on a when b and
        // a go into base, c gets base as its parent; otherwise it would point to a removed file.
        if (merged.contains(f.parentPath, Qt::CaseInsensitive) && !merged.contains(f.path, Qt::CaseInsensitive)) {
            VirtualDiskFile child = f;
            child.parentPath = target.path;
            files.add(child);
        }
    }
    for (const QString &path : merged)
        files.remove(path);
    files.add(target);
    JobRequest request;
    request.kind = kMerging;
    request.queuedMs = 0;
    request.startingMs = 100;
    request.runningMs = 1000;
    answerJob(call, host.startJob(request));
}

void bindV1(Repository &repo, HostState &host)
{
    HostState *h = &host;
    // One handler body serves both methods; fixed is captured by value, so each binding keeps its
    // own.
    for (const bool fixed : {true, false}) {
        const QString method = fixed ? QStringLiteral("CreateFixedVirtualHardDisk") : QStringLiteral("CreateDynamicVirtualHardDisk");
        repo.bindMethod(kService, method, [h, fixed](MethodCall &call) {
            CreateRequest r;
            r.path = call.input(QStringLiteral("Path")).toString();
            r.type = fixed ? DiskType::Fixed : DiskType::Dynamic;
            r.maxInternalSize = call.input(QStringLiteral("MaxInternalSize")).toUInt64();
            // Answered before create sees it, so a .vhdx path gets the not supported code. Other
            // wrong extensions go on and are refused there as an invalid parameter.
            if (formatOfExtension(r.path) == DiskFormat::Vhdx) {
                call.setReturnValue(kReturnNotSupported);   // root\virtualization makes VHD files only
                return;
            }
            create(call, *h, r);
        });
    }
    repo.bindMethod(kService, QStringLiteral("GetVirtualHardDiskInfo"), [h](MethodCall &call) {
        const VirtualDiskFile *file = described(call, *h);
        if (!file)
            return;
        // May be nullptr when no machine has the disk in a drive; both flags below are then false.
        const MachineRuntime *user = userOf(*h, file->path);
        call.setOutput(QStringLiteral("Info"), Value::string(embedded(call.repository, QStringLiteral("Msvm_VirtualHardDiskInfo"), [&](auto set) {
            set("Type", Value::uint16(uint16_t(file->type)));
            set("FileSize", Value::uint64(file->fileSize));
            set("MaxInternalSize", Value::uint64(file->maxInternalSize));
            set("InSavedState", Value::boolean(user && user->state() == MachineState::Saved));
            set("InUse", Value::boolean(user && user->isOn()));
            set("ParentPath", parentOf(*file));
        })));
        call.setReturnValue(kReturnCompleted);
    });
}

void bindV2(Repository &repo, HostState &host)
{
    HostState *h = &host;
    repo.bindMethod(kService, QStringLiteral("CreateVirtualHardDisk"), [h](MethodCall &call) {
        const Value text = call.input(QStringLiteral("VirtualDiskSettingData"));
        wmi::ObjectData settings;
        // Covers a missing or non-string input as well as XML the parser rejects, so all of them
        // end in the same invalid parameter answer and no exception leaves the handler.
        try {
            if (text.isNull() || text.type() != wmi::CimType::String)
                throw wmi::WbemError::invalidParameter();
            settings = wmi::objectFromCimXml(text.toString());
        } catch (const wmi::WbemError &) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        // Tolerates a property the caller's XML leaves out, giving an empty Value in its place.
        auto value = [&settings](const char *name) {
            const wmi::PropertyData *p = settings.property(QLatin1String(name));
            return p ? p->value : Value();
        };
        const uint64_t type = value("Type").toUInt64(), format = value("Format").toUInt64();
        // Only 2 and 3 are let through for either number. This has to stay ahead of the casts
        // below, which would turn any number into an enum value unchecked.
        if (settings.className.compare(QLatin1String("Msvm_VirtualHardDiskSettingData"), Qt::CaseInsensitive) != 0
            || (type != 2 && type != 3) || (format != 2 && format != 3)) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        CreateRequest r;
        r.path = value("Path").toString();
        r.type = DiskType(type);
        r.format = DiskFormat(format);
        r.maxInternalSize = value("MaxInternalSize").toUInt64();
        create(call, *h, r);
    });
    repo.bindMethod(kService, QStringLiteral("GetVirtualHardDiskSettingData"), [h](MethodCall &call) {
        const VirtualDiskFile *file = described(call, *h);
        if (!file)
            return;
        const bool vhdx = file->format == DiskFormat::Vhdx;
        // A fixed disk reports block size 0; the others report 32 MiB for VHDX and 2 MiB for VHD.
        const uint32_t block = file->type == DiskType::Fixed ? 0 : vhdx ? 32 * 1024 * 1024 : 2 * 1024 * 1024;
        call.setOutput(QStringLiteral("SettingData"),
                       Value::string(embedded(call.repository, QStringLiteral("Msvm_VirtualHardDiskSettingData"), [&](auto set) {
                           set("Type", Value::uint16(uint16_t(file->type)));
                           set("Format", Value::uint16(uint16_t(file->format)));
                           set("Path", Value::string(file->path));
                           set("ParentPath", parentOf(*file));
                           set("MaxInternalSize", Value::uint64(file->maxInternalSize));
                           set("BlockSize", Value::uint32(block));
                           set("LogicalSectorSize", Value::uint32(512));
                           set("PhysicalSectorSize", Value::uint32(vhdx ? 4096 : 512));
                       })));
        call.setReturnValue(kReturnCompleted);
    });
    repo.bindMethod(kService, QStringLiteral("GetVirtualHardDiskState"), [h](MethodCall &call) {
        const VirtualDiskFile *file = described(call, *h);
        if (!file)
            return;
        const bool vhdx = file->format == DiskFormat::Vhdx;
        call.setOutput(QStringLiteral("State"), Value::string(embedded(call.repository, QStringLiteral("Msvm_VirtualHardDiskState"), [&](auto set) {
            set("FileSize", Value::uint64(file->fileSize));
            set("InUse", Value::boolean(false));   // reserved, as documented
            set("MinInternalSize", Value::uint64(file->type == DiskType::Fixed ? file->maxInternalSize : 0));
            set("PhysicalSectorSize", Value::uint32(vhdx ? 4096 : 512));
            set("Alignment", Value::uint32(1));
            set("FragmentationPercentage", Value::uint32(0));
        })));
        call.setReturnValue(kReturnCompleted);
    });
}

} // namespace

// Milliseconds a creation job stays in its running phase. A disk that is not fixed takes 300
// whatever its size.
int64_t diskCreationRunningMs(bool fixed, uint64_t maxInternalSize)
{
    // A fixed disk is written out whole: a tenth of a second per GiB.
    if (!fixed)
        return 300;
    // The division drops a started GiB, and small disks get at least 200: 1 GiB gives 200, 10 GiB
    // gives 1000, 10.5 GiB also 1000.
    return std::max<int64_t>(200, int64_t(maxInternalSize / kGiB) * 100);
}

// Binds just one version's creating and describing methods; anything other than V1 gets the V2
// set.
void bindImageManagement(Repository &repository, HostState &host, VirtualizationVersion version)
{
    addService(repository, host);
    if (version == VirtualizationVersion::V1)
        bindV1(repository, host);
    else
        bindV2(repository, host);
    HostState *h = &host;
    repository.bindMethod(kService, QStringLiteral("MergeVirtualHardDisk"), [h](MethodCall &call) { merge(call, *h); });
}

} // namespace lab

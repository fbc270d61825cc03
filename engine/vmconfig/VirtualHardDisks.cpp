// Virtual hard disk files through the host's image management service: made, described and
// merged; and the job a long operation started, read again and followed.
#include "engine/core/CommaText.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/WmiSteps.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "platform/Clock.h"
#include "wmi/CimXml.h"
#include "wmi/WbemScripting.h"

namespace {

// The host took the request and goes on with it in a job, so this is neither success (0) nor an
// error. The creating and merging methods hand it on to their caller; describe waits the job out.
constexpr qint64 kJobStarted = 4096;
// The deadline is tested once per step, so WaitForJob can overrun its limit by about this pause
// plus one read.
constexpr qint64 kWaitForJobStepMs = 500;
constexpr int kJobRunningUntil = 4;   // New, Starting and Running: a state above is an end
// The one end that counts as success. States 5, 6 and 8 upward also stop the wait, but give False.
constexpr int kJobCompleted = 7;

const QString kImageService = QStringLiteral("SELECT * FROM Msvm_ImageManagementService");
const QString kV2NameSpace = QStringLiteral("root\\virtualization\\v2");

int jobStateOf(const wmi::SWbemObject &job)
{
    // A job without a state reads as 0, which counts as still running, so WaitForJob keeps polling
    // it until the deadline.
    const wmi::Value v = job.Properties_().Item(QStringLiteral("JobState")).Value();
    return v.isNull() ? 0 : int(v.toInt64());
}

// The job a method's output names, read from the same connection; none when it cannot be read.
wmi::SWbemObject jobOf(wmi::SWbemServices &services, const wmi::SWbemObject &out)
{
    // The method has already run by now, so a failed read must not hide its result. Callers have
    // to expect an empty object next to a result of 4096.
    try {
        return services.Get(out.Properties_().Item(QStringLiteral("Job")).Value().toString());
    } catch (...) {
        return wmi::SWbemObject();
    }
}

// Runs the creating method: the engine's result convention, the output and the job handed back.
int runCreation(wmi::SWbemServices &services, const wmi::SWbemObject &service, const QString &method,
                const wmi::SWbemObject &in, wmi::SWbemObject &OutParam, wmi::SWbemObject &Job)
{
    wmi::SWbemObject out;
    qint64 result = -1;
    try {
        out = service.ExecMethod_(method, in);
        // Set before the return value is read: if that read throws, the caller gets -1 but still
        // has the output.
        OutParam = out;
        result = ReturnValueOf(out);
    } catch (...) {
        return -1;
    }
    // Job is left as the caller passed it for other results, so it means something only after
    // 4096.
    if (result == kJobStarted)
        Job = jobOf(services, out);
    return int(result);
}

// Whole GiB to bytes: 40 becomes 42949672960. The result fits a qint64 for sizes below 2^33.
qint64 sizeInBytes(qint64 gib)
{
    return gib << 30;
}

// Sets a line for each property of the embedded instance that has a value; arrays give none.
void addLines(const QString &instanceText, QStringList &lines)
{
    // Lines are added to what the list already holds. A FileSize of 4096 gives "FileSize=4096",
    // the form GetVHDInfoInt splits again at the first equals sign.
    const wmi::ObjectData instance = wmi::objectFromCimXml(instanceText);
    for (const wmi::PropertyData &p : instance.properties) {
        if (p.value.isNull() || p.value.isArray())
            continue;
        SetNameValue(lines, p.name.trimmed(), wmi::VariantToText(p.value).trimmed());
    }
}

// Calls a describing method with Path and sets the lines of the instance it answers in outName.
// A host that starts a job for it is followed until the job ends.
qint64 describe(wmi::SWbemServices &services, const wmi::SWbemObject &service, const QString &method,
                const QString &outName, const QString &path, qint64 waitMs, QStringList &lines)
{
    // The input is an instance of the method's own parameter class, so a name set on it must be
    // one that this method declares.
    const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
    in.Properties_().Item(QStringLiteral("Path")).SetValue(path);
    const wmi::SWbemObject out = service.ExecMethod_(method, in);
    qint64 result = ReturnValueOf(out);
    if (result == kJobStarted) {
        const wmi::SWbemObject job = jobOf(services, out);
        // A job that completes turns 4096 into 0. One that fails, outlasts waitMs or cannot be
        // read leaves 4096, which goes back to the caller as a non-zero result without lines.
        result = job && HostJobCompleted(services, job.Path_().Path(), waitMs) ? 0 : result;
    }
    if (result != 0)
        return result;
    const wmi::Value text = out.Properties_().Item(outName).Value();
    // The embedded instance may arrive as an object or as its text; both are brought to text for
    // addLines. A null one adds no lines and still counts as success.
    if (!text.isNull())
        addLines(text.type() == wmi::CimType::Object ? wmi::VariantToText(text) : text.toString(), lines);
    return 0;
}

} // namespace

// Here the kind of disk is picked by the method's name and the size, in GiB, is a plain parameter.
// Returns 0 when the disk is made, 4096 when Job has to be followed, another host code for a
// refusal, and -1 when the host is not connected, has no image service or the call throws.
int THyperV_Manager::CreateNewVHDInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                     const QString &AVHDName, qint64 AVHDSize, bool IsDynamic,
                                     wmi::SWbemObject &OutParam, wmi::SWbemObject &Job)
{
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    const qint64 maxInternalSize = sizeInBytes(AVHDSize);
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service = LastObjectOf(*services, kImageService);
        if (!service)
            return -1;
        const QString method = IsDynamic ? QStringLiteral("CreateDynamicVirtualHardDisk") : QStringLiteral("CreateFixedVirtualHardDisk");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("Path")).SetValue(AVHDName);
        in.Properties_().Item(QStringLiteral("MaxInternalSize")).SetValue(maxInternalSize);
        return runCreation(*services, service, method, in, OutParam, Job);
    } catch (...) {
        return -1;
    }
}

// Same results as CreateNewVHDInt, but one method makes every kind of disk: type, format, size and
// path travel together in a settings instance. AFormat and AType go to the host unchanged.
int THyperV_Manager::CreateNewVHDIntv2(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                       const QString &AVHDName, qint64 AVHDSize, qint32 AFormat, qint32 AType,
                                       wmi::SWbemObject &OutParam, wmi::SWbemObject &Job)
{
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    const qint64 maxInternalSize = sizeInBytes(AVHDSize);
    try {
        // The namespace is named outright because the method and the settings class used below
        // belong to the v2 classes.
        THostWmiConnection services(wmiServices, *AServer, TWmiConnectOptions::Namespace(kV2NameSpace));
        const wmi::SWbemObject service = LastObjectOf(*services, kImageService);
        if (!service)
            return -1;
        const QString method = QStringLiteral("CreateVirtualHardDisk");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        const wmi::SWbemObject settings = services->Get(QStringLiteral("Msvm_VirtualHardDiskSettingData")).SpawnInstance_();
        settings.Properties_().Item(QStringLiteral("MaxInternalSize")).SetValue(maxInternalSize);
        settings.Properties_().Item(QStringLiteral("Type")).SetValue(AType);
        settings.Properties_().Item(QStringLiteral("Format")).SetValue(AFormat);
        settings.Properties_().Item(QStringLiteral("Path")).SetValue(AVHDName);
        // The parameter takes the instance as CIM XML text, a copy of its present state, so every
        // property has to be set before this line.
        in.Properties_().Item(QStringLiteral("VirtualDiskSettingData")).SetValue(settings.GetText_(wmi::wbemObjectTextFormatCIMDTD20));
        return runCreation(*services, service, method, in, OutParam, Job);
    } catch (...) {
        return -1;
    }
}

// Reads the job anew and returns a fresh object; the one passed in does not change. Errors leave
// as exceptions, unlike in the other methods here, so a caller needs its own guard, as WaitForJob
// has.
wmi::SWbemObject THyperV_Manager::UpdateJob(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                            const wmi::SWbemObject &Job)
{
    const wmi::SWbemObjectPath path = Job.Path_();
    if (wmiServices && *wmiServices)
        return wmiServices->Get(path.Path());
    // The host matters only when no live connection was given.
    if (!AServer)
        throw wmi::WbemError::failed(QStringLiteral("No host to read the job from"));
    // The job lives in the namespace of the method that started it.
    THostWmiConnection services(nullptr, *AServer,
                                path.Namespace().isEmpty() ? TWmiConnectOptions::Virtualization()
                                                           : TWmiConnectOptions::Namespace(path.Namespace()));
    return services->Get(path.Path());
}

// False covers a failed job, a passed deadline and a lost connection alike. After a time-out the
// job is not cancelled and may still finish on the host.
bool THyperV_Manager::WaitForJob(QString &StrOutput, THyperVServerItem *AServer, const wmi::SWbemObject &Job,
                                 qint32 WaitMaxSeconds)
{
    if (!Job || !AServer)
        return false;
    try {
        platform::Clock &clock = platform::Clock::current();
        // Widened before the multiplication: 3000000 seconds are 3000000000 ms, too many for 32
        // bits. The monotonic clock keeps the wait right when the system time is changed.
        const qint64 deadline = clock.monotonicMs() + qint64(WaitMaxSeconds) * 1000;
        const QString nameSpace = Job.Path_().Namespace();
        // One connection serves the whole wait; UpdateJob gets it on each round and need not
        // connect again.
        THostWmiConnection services(nullptr, *AServer,
                                    nameSpace.isEmpty() ? TWmiConnectOptions::Virtualization() : TWmiConnectOptions::Namespace(nameSpace));
        // The first read comes before the deadline test, so a job that has already completed gives
        // True even with a wait of 0.
        wmi::SWbemObject current = UpdateJob(&*services, AServer, Job);
        int state = jobStateOf(current);
        while (clock.monotonicMs() < deadline && state <= kJobRunningUntil) {
            // Holds the last percentage seen while the job ran. It is not renewed after the final
            // read, so it may stay below 100 on success, and is untouched if the job had ended at
            // the first read.
            StrOutput = wmi::VariantToText(current.Properties_().Item(QStringLiteral("PercentComplete")).Value());
            clock.sleepMs(kWaitForJobStepMs);
            current = UpdateJob(&*services, AServer, current);
            state = jobStateOf(current);
        }
        return state == kJobCompleted;
    } catch (...) {
        return false;
    }
}

int THyperV_Manager::GetVHDInfoInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                   const QString &AVHDFile, QStringList &ResultStr)
{
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    const bool v2 = AServer->ServerVersion() > wmi2008R2sp1;
    // Each describe call gets this wait in full, so the two calls for a newer host can take twice
    // as long.
    const qint64 waitMs = ConfigJobWaitMs(WMILocatorTimeOutMilliSec());
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service = LastObjectOf(*services, kImageService);
        if (!service)
            return -1;
        if (!v2)
            return int(describe(*services, service, QStringLiteral("GetVirtualHardDiskInfo"), QStringLiteral("Info"),
                                AVHDFile, waitMs, ResultStr));
        // The setting data has the type, format, parent and size; the file's size is in its state.
        QStringList lines;
        // Gathered in a local list, so a failure here leaves ResultStr untouched.
        qint64 result = describe(*services, service, QStringLiteral("GetVirtualHardDiskSettingData"),
                                 QStringLiteral("SettingData"), AVHDFile, waitMs, lines);
        if (result != 0)
            return int(result);
        QStringList state;
        // A failure here does not drop the setting lines: they still reach ResultStr, without the
        // file size, while the non-zero result is returned.
        result = describe(*services, service, QStringLiteral("GetVirtualHardDiskState"), QStringLiteral("State"),
                          AVHDFile, waitMs, state);
        for (const QString &line : state)
            if (line.startsWith(QLatin1String("FileSize="), Qt::CaseInsensitive))
                SetNameValue(lines, QStringLiteral("FileSize"), line.section(QLatin1Char('='), 1));
        // Only the first equals sign divides a line, so "Path=C:\a=b.vhdx" keeps the value
        // "C:\a=b.vhdx".
        for (const QString &line : lines)
            SetNameValue(ResultStr, line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return int(result);
    } catch (...) {
        return -1;
    }
}

// Merges AVHDFile into AdestVHDFile without waiting: 4096 means the merge is still running.
int THyperV_Manager::MergeVHDInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVHDFile,
                                 const QString &AdestVHDFile, wmi::SWbemObject *Job)
{
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service = LastObjectOf(*services, kImageService);
        if (!service)
            return -1;
        const QString method = QStringLiteral("MergeVirtualHardDisk");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("SourcePath")).SetValue(AVHDFile);
        in.Properties_().Item(QStringLiteral("DestinationPath")).SetValue(AdestVHDFile);
        const wmi::SWbemObject out = service.ExecMethod_(method, in);
        const qint64 result = ReturnValueOf(out);
        // Job is optional. A caller that passes null learns from the result that a job runs, but
        // gets no object to follow it with.
        if (result == kJobStarted && Job)
            *Job = jobOf(*services, out);
        return int(result);
    } catch (...) {
        return -1;
    }
}

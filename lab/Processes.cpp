#include "lab/Processes.h"

#include "lab/CimTime.h"
#include "lab/Cmdlets.h"
#include "lab/CommandLine.h"
#include "lab/FileMethods.h"
#include "lab/Host.h"
#include "lab/Registry.h"
#include "lab/Repository.h"

#include "wmi/CimXml.h"

#include <map>
#include "wmi/WbemError.h"

#include <algorithm>
#include <map>

namespace lab {

namespace {

using wmi::Value;

// Win32_Process.Create's documented return values.
enum : uint32_t {
    kSuccess = 0,
    kAccessDenied = 2,
    kPathNotFound = 9,
    kInvalidParameter = 21,
};

const QString kProcessClass = QStringLiteral("Win32_Process");
const QString kSystem32 = QStringLiteral("C:\\Windows\\System32");

// The programs every lab host has, where Windows keeps them.
const QStringList &knownPrograms()
{
    static const QStringList programs = {
        QStringLiteral("C:\\Windows\\System32\\cmd.exe"),
        QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
        QStringLiteral("C:\\Windows\\System32\\Configure-SMRemoting.exe"),
        QStringLiteral("C:\\Windows\\System32\\net.exe"),
        QStringLiteral("C:\\Windows\\System32\\netsh.exe"),
        QStringLiteral("C:\\Windows\\System32\\sc.exe"),
        QStringLiteral("C:\\Windows\\System32\\reg.exe"),
        QStringLiteral("C:\\Windows\\System32\\ping.exe"),
        QStringLiteral("C:\\Windows\\System32\\hostname.exe"),
        QStringLiteral("C:\\Windows\\System32\\ipconfig.exe"),
        QStringLiteral("C:\\Windows\\System32\\shutdown.exe"),
        QStringLiteral("C:\\Windows\\System32\\robocopy.exe"),
        QStringLiteral("C:\\Windows\\System32\\xcopy.exe"),
        QStringLiteral("C:\\Windows\\System32\\whoami.exe"),
        QStringLiteral("C:\\Windows\\System32\\msiexec.exe"),
        QStringLiteral("C:\\Windows\\System32\\mmc.exe"),
        QStringLiteral("C:\\Windows\\System32\\notepad.exe"),
        QStringLiteral("C:\\Windows\\System32\\timeout.exe"),
        QStringLiteral("C:\\Windows\\System32\\wbem\\WMIC.exe"),
        QStringLiteral("C:\\Windows\\explorer.exe"),
        QStringLiteral("C:\\Windows\\regedit.exe"),
    };
    return programs;
}

// The folders a program name without a path is looked for in (the system folder and PATH).
const QStringList &searchFolders()
{
    static const QStringList folders = {
        kSystem32, QStringLiteral("C:\\Windows"), QStringLiteral("C:\\Windows\\System32\\wbem"),
        QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0"),
    };
    return folders;
}

// The full path of the program a command line starts, as CreateProcess finds it: ".exe" is
// added to a name without an extension; a name without a folder is looked for in the search
// folders. Empty when the host has no such program.
QString resolveProgram(QString program)
{
    program = program.trimmed();
    program.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (program.isEmpty())
        return QString();
    if (!program.section(QLatin1Char('\\'), -1).contains(QLatin1Char('.')))
        program += QStringLiteral(".exe");
    QStringList candidates;
    if (program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char(':'))) {
        candidates << program;
    } else {
        for (const QString &folder : searchFolders())
            candidates << folder + QLatin1Char('\\') + program;
    }
    for (const QString &c : candidates) {
        for (const QString &known : knownPrograms()) {
            if (known.compare(c, Qt::CaseInsensitive) == 0)
                return known;
        }
    }
    return QString();
}

// Some programs come with a release or a feature: server manager remoting from 2008 R2,
// PowerShell on 2008 only where its feature is installed (the engine's key in the registry).
bool installed(const HostState &host, const QString &path)
{
    const Generation generation = host.description().generation;
    if (path.endsWith(QLatin1String("\\Configure-SMRemoting.exe"), Qt::CaseInsensitive))
        return isAtLeast2008R2(generation);
    if (path.endsWith(QLatin1String("\\powershell.exe"), Qt::CaseInsensitive))
        return isAtLeast2008R2(generation) || host.registry().hasKey(QStringLiteral("SOFTWARE\\Microsoft\\PowerShell\\1"));
    return true;
}

bool isPowerShell(const QString &path)
{
    return path.endsWith(QLatin1String("\\powershell.exe"), Qt::CaseInsensitive);
}

struct SystemProcess {
    uint32_t id;
    uint32_t parent;
    const char *name;
    const char *path;          // nullptr: the host reports none
    const char *commandLine;   // nullptr: the host reports none
    bool hyperV;               // only on a host with Hyper-V
};

// The host's own processes, as a Windows Server lists the first of them.
const SystemProcess kSystemProcesses[] = {
    {0, 0, "System Idle Process", nullptr, nullptr, false},
    {4, 0, "System", nullptr, nullptr, false},
    {276, 4, "smss.exe", "C:\\Windows\\System32\\smss.exe", "\\SystemRoot\\System32\\smss.exe", false},
    {372, 364, "csrss.exe", "C:\\Windows\\system32\\csrss.exe",
     "%SystemRoot%\\system32\\csrss.exe ObjectDirectory=\\Windows SharedSection=1024,20480,768 Windows=On "
     "SubSystemType=Windows ServerDll=basesrv,1 ServerDll=winsrv:UserServerDllInitialization,3 "
     "ServerDll=sxssrv,4 ProfileControl=Off MaxRequestThreads=16", false},
    {444, 364, "wininit.exe", "C:\\Windows\\system32\\wininit.exe", "wininit.exe", false},
    {548, 444, "services.exe", "C:\\Windows\\system32\\services.exe", "C:\\Windows\\system32\\services.exe", false},
    {556, 444, "lsass.exe", "C:\\Windows\\system32\\lsass.exe", "C:\\Windows\\system32\\lsass.exe", false},
    {684, 548, "svchost.exe", "C:\\Windows\\system32\\svchost.exe", "C:\\Windows\\system32\\svchost.exe -k DcomLaunch", false},
    {1688, 548, "vmms.exe", "C:\\Windows\\system32\\vmms.exe", "C:\\Windows\\system32\\vmms.exe", true},
    {1904, 684, "WmiPrvSE.exe", "C:\\Windows\\system32\\wbem\\wmiprvse.exe", "C:\\Windows\\system32\\wbem\\wmiprvse.exe", false},
};
constexpr uint32_t kWmiProviderHost = 1904;

Value text(const QString &s)
{
    return Value::string(s);
}

Value optionalText(const char *s)
{
    return s ? text(QString::fromLatin1(s)) : Value::null(wmi::CimType::String);
}

PropertyValues processProperties(const HostState &host, uint32_t id, uint32_t parent, const QString &name,
                                 const Value &path, const Value &commandLine, const QDateTime &created)
{
    const GenerationInfo &gen = generationInfo(host.description().generation);
    const QString caption = QString::fromUtf8(gen.caption);
    return {
        {QStringLiteral("Caption"), text(name)},
        {QStringLiteral("Description"), text(name)},
        {QStringLiteral("Name"), text(name)},
        {QStringLiteral("CreationClassName"), text(kProcessClass)},
        {QStringLiteral("CreationDate"), id == 0 ? Value::null(wmi::CimType::DateTime) : Value::dateTime(cimDateTime(created))},
        {QStringLiteral("CSCreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))},
        {QStringLiteral("CSName"), text(host.computerName())},
        {QStringLiteral("Handle"), text(QString::number(id))},
        {QStringLiteral("OSCreationClassName"), text(QStringLiteral("Win32_OperatingSystem"))},
        {QStringLiteral("OSName"), text(caption + QStringLiteral("|C:\\Windows|\\Device\\Harddisk0\\Partition2"))},
        {QStringLiteral("Priority"), Value::uint32(id == 0 ? 0 : 8)},
        {QStringLiteral("WorkingSetSize"), Value::uint64(id == 0 ? 24576 : 6ull * 1024 * 1024)},
        {QStringLiteral("CommandLine"), commandLine},
        {QStringLiteral("ExecutablePath"), path},
        {QStringLiteral("HandleCount"), Value::uint32(id == 0 ? 0 : 180)},
        {QStringLiteral("ParentProcessId"), Value::uint32(parent)},
        {QStringLiteral("ProcessId"), Value::uint32(id)},
        {QStringLiteral("SessionId"), Value::uint32(0)},
        {QStringLiteral("ThreadCount"), Value::uint32(id == 0 ? uint32_t(host.description().logicalProcessors) : 4)},
        {QStringLiteral("VirtualSize"), Value::uint64(id == 0 ? 65536 : 96ull * 1024 * 1024)},
        {QStringLiteral("WindowsVersion"), text(QString::fromLatin1(gen.version))},
    };
}

// The embedded Win32_ProcessStartup of a call: an object, or its CIM-XML text.
std::optional<wmi::ObjectData> startupOf(const Value &v)
{
    if (const wmi::ObjectData *o = v.toObject())
        return *o;
    if (v.type() == wmi::CimType::String) {
        try {
            return wmi::objectFromCimXml(v.toString());
        } catch (const wmi::WbemError &) {
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int64_t> ProcessTable::runTime(const QString &commandLine) const
{
    for (auto it = m_runTimes.rbegin(); it != m_runTimes.rend(); ++it) {
        if (commandLine.contains(it->first, Qt::CaseInsensitive))
            return it->second;
    }
    return kDefaultRunTimeMs;
}

void ProcessTable::setRunTime(const QString &commandLineContains, std::optional<int64_t> ms)
{
    m_runTimes.emplace_back(commandLineContains, ms);
}

// Ids go up in steps of four, as Windows hands them out, and are never given twice; they skip
// what the host's own processes and its machines' worker processes hold.
uint32_t ProcessTable::newProcessId(const HostState &host)
{
    for (;;) {
        m_lastId += 4;
        bool taken = false;
        for (const SystemProcess &p : kSystemProcesses)
            taken = taken || p.id == m_lastId;
        for (const auto &m : host.machines())
            taken = taken || m->processId() == m_lastId;
        if (!taken)
            return m_lastId;
    }
}

ProcessTable::Started ProcessTable::create(HostState &host, const QString &commandLine, const QString &currentDirectory,
                                           std::optional<uint16_t> showWindow, bool startupValid)
{
    m_commandLines << commandLine;
    if (m_createFailure)
        return {*m_createFailure, std::nullopt};
    if (!startupValid)
        return {kInvalidParameter, std::nullopt};
    const QStringList argv = splitCommandLine(commandLine);
    const QString path = argv.isEmpty() ? QString() : resolveProgram(argv.first());
    if (path.isEmpty() || !installed(host, path))
        return {kPathNotFound, std::nullopt};

    ProcessRecord p;
    p.processId = newProcessId(host);
    p.commandLine = commandLine;
    p.currentDirectory = currentDirectory;
    p.showWindow = showWindow;
    p.executablePath = path;
    p.name = path.section(QLatin1Char('\\'), -1);
    p.creationDate = host.nowLocal();
    p.startMono = host.nowMono();
    if (const std::optional<int64_t> ms = runTime(commandLine))
        p.endMono = p.startMono + std::max<int64_t>(0, *ms);
    if (isPowerShell(path)) {
        const PowerShellInvocation invocation = powerShellInvocation(argv);
        PowerShellScript script;
        if (invocation.error.isEmpty())
            script = parsePowerShell(invocation.script);
        p.powerShellError = invocation.error.isEmpty() ? script.error : invocation.error;
        for (PowerShellCommand &c : script.commands) {
            c.processId = p.processId;
            m_commands.push_back(std::move(c));
        }
    }
    m_processes.push_back(std::move(p));
    return {kSuccess, m_processes.back().processId};
}

void ProcessTable::finish(HostState &host, ProcessRecord &process, bool runCommands)
{
    process.finished = true;
    if (runCommands && process.name.compare(QLatin1String("cmd.exe"), Qt::CaseInsensitive) == 0)
        runCmdCommandLine(host, process.commandLine);
    std::map<int, std::vector<PipelineObject>> written;   // by pipeline: what its last command wrote
    for (PowerShellCommand &c : m_commands) {
        if (c.processId != process.processId || c.outcome != CommandOutcome::Pending)
            continue;
        if (runCommands) {
            std::vector<PipelineObject> out;
            runCommand(host, c, c.pipelineIndex > 0 ? written[c.pipeline] : std::vector<PipelineObject>{}, &out);
            written[c.pipeline] = std::move(out);
        } else {
            c.outcome = CommandOutcome::NotRun;
        }
    }
}

void ProcessTable::advance(HostState &host)
{
    const int64_t now = host.nowMono();
    std::vector<ProcessRecord *> due;
    for (ProcessRecord &p : m_processes) {
        if (!p.finished && p.endMono && *p.endMono <= now)
            due.push_back(&p);
    }
    std::stable_sort(due.begin(), due.end(), [](const ProcessRecord *a, const ProcessRecord *b) { return *a->endMono < *b->endMono; });
    for (ProcessRecord *p : due)
        finish(host, *p, true);
}

bool ProcessTable::terminate(HostState &host, uint32_t processId)
{
    for (ProcessRecord &p : m_processes) {
        if (p.processId == processId && !p.finished) {
            p.terminated = true;
            finish(host, p, false);
            return true;
        }
    }
    return false;
}

const ProcessRecord *ProcessTable::process(uint32_t processId) const
{
    for (const ProcessRecord &p : m_processes) {
        if (p.processId == processId)
            return &p;
    }
    return nullptr;
}

void ProcessTable::forgetInstances()
{
    m_synced = nullptr;
    m_instances.clear();
}

void ProcessTable::syncInstances(Repository &repo, const HostState &host)
{
    if (m_synced != &repo) {
        m_instances.clear();
        m_synced = &repo;
    }
    for (const ProcessRecord &p : m_processes) {
        const auto known = m_instances.find(p.processId);
        if (p.running() && known == m_instances.end()) {
            m_instances[p.processId] = repo.add(kProcessClass, processProperties(host, p.processId, kWmiProviderHost, p.name,
                                                                                 text(p.executablePath), text(p.commandLine),
                                                                                 p.creationDate));
        } else if (!p.running() && known != m_instances.end()) {
            repo.remove(known->second);
            m_instances.erase(known);
        }
    }
}

void populateProcesses(Repository &repo, HostState &host)
{
    const GenerationInfo &gen = generationInfo(host.description().generation);
    const bool hyperV = gen.servesV1 || gen.servesV2;
    for (const SystemProcess &p : kSystemProcesses) {
        if (p.hyperV && !hyperV)
            continue;
        repo.add(kProcessClass, processProperties(host, p.id, p.parent, QString::fromLatin1(p.name), optionalText(p.path),
                                                  optionalText(p.commandLine), host.lastBootUpTime()));
    }

    HostState *h = &host;
    repo.bindMethod(kProcessClass, QStringLiteral("Create"), [h](MethodCall &call) {
        const Value startup = call.input(QStringLiteral("ProcessStartupInformation"));
        std::optional<uint16_t> showWindow;
        bool valid = true;
        if (!startup.isNull()) {
            const std::optional<wmi::ObjectData> info = startupOf(startup);
            valid = info && info->className.compare(QLatin1String("Win32_ProcessStartup"), Qt::CaseInsensitive) == 0;
            if (valid) {
                const wmi::PropertyData *show = info->property(QStringLiteral("ShowWindow"));
                if (show && !show->value.isNull())
                    showWindow = uint16_t(show->value.toUInt64());
            }
        }
        const ProcessTable::Started started =
            h->processes().create(*h, call.input(QStringLiteral("CommandLine")).toString(),
                                  call.input(QStringLiteral("CurrentDirectory")).toString(), showWindow, valid);
        call.setReturnValue(started.returnValue);
        // A process that did not start has no id: ProcessId stays null.
        if (started.processId) {
            call.setOutput(QStringLiteral("ProcessId"), Value::uint32(*started.processId));
            h->processes().syncInstances(call.repository, *h);
        }
    });
    // The host's own processes refuse to end.
    repo.bindMethod(kProcessClass, QStringLiteral("Terminate"), [h](MethodCall &call) {
        const wmi::PropertyData *id = call.target.property(QStringLiteral("ProcessId"));
        const bool ended = id && h->processes().terminate(*h, uint32_t(id->value.toUInt64()));
        call.setReturnValue(ended ? kSuccess : kAccessDenied);
        if (ended)
            h->processes().syncInstances(call.repository, *h);
    });

    host.processes().forgetInstances();
    host.processes().syncInstances(repo, host);
}

void advanceProcesses(HostState &host, Repository &cimv2)
{
    host.processes().advance(host);
    host.processes().syncInstances(cimv2, host);
}

QStringList commandLines(Host &host)
{
    return host.withState([](HostState &s) { return s.processes().commandLines(); });
}

std::vector<ProcessRecord> processes(Host &host)
{
    return host.withState([](HostState &s) {
        s.processes().advance(s);
        return s.processes().processes();
    });
}

std::vector<PowerShellCommand> powerShellCommands(Host &host)
{
    return host.withState([](HostState &s) {
        s.processes().advance(s);
        return s.processes().commands();
    });
}

void setProcessRunTime(Host &host, const QString &commandLineContains, std::optional<int64_t> ms)
{
    host.withState([&](HostState &s) { s.processes().setRunTime(commandLineContains, ms); });
}

void setProcessCreateFailure(Host &host, std::optional<uint32_t> returnValue)
{
    host.withState([&](HostState &s) { s.processes().setCreateFailure(returnValue); });
}

} // namespace lab

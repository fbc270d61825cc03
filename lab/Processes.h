#pragma once
// The processes a host runs for its clients (Win32_Process.Create): each gets a new id, runs for
// a while on the lab's clock and ends, or ends when terminated. A PowerShell command line's
// commands are parsed when the process starts and take effect when it has run. The host keeps
// every command line it was given and every command it parsed, for tests to read.
#include "lab/PowerShell.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace lab {

class Host;
class HostState;
class Repository;

struct ProcessRecord {
    uint32_t processId = 0;
    QString commandLine;
    QString currentDirectory;            // empty: none given
    std::optional<uint16_t> showWindow;  // Win32_ProcessStartup.ShowWindow, when given
    QString name;                        // the program's file name, e.g. powershell.exe
    QString executablePath;
    QDateTime creationDate;              // host-local
    int64_t startMono = 0;
    std::optional<int64_t> endMono;      // nullopt: runs until terminated
    bool terminated = false;
    bool finished = false;               // ended (its time ran out or it was terminated)
    QString powerShellError;             // the script did not parse (then none of it ran)

    bool running() const { return !finished; }
};

class ProcessTable {
public:
    static constexpr int64_t kDefaultRunTimeMs = 2000;

    struct Started {
        uint32_t returnValue = 0;
        std::optional<uint32_t> processId;   // only when returnValue is 0
    };
    // Win32_Process.Create after its parameters were read. startupValid: the startup
    // information was absent or a Win32_ProcessStartup instance.
    Started create(HostState &host, const QString &commandLine, const QString &currentDirectory,
                   std::optional<uint16_t> showWindow, bool startupValid);
    // False when no such process runs.
    bool terminate(HostState &host, uint32_t processId);
    // Ends the processes whose time is up, in the order they end, and runs their commands.
    void advance(HostState &host);

    const std::vector<ProcessRecord> &processes() const { return m_processes; }
    const ProcessRecord *process(uint32_t processId) const;
    const QStringList &commandLines() const { return m_commandLines; }
    const std::vector<PowerShellCommand> &commands() const { return m_commands; }

    // How long processes run whose command line contains the text (case-insensitive; "" for
    // every one); the rule set last wins. nullopt: it runs until terminated.
    void setRunTime(const QString &commandLineContains, std::optional<int64_t> ms);
    // Create answers this ReturnValue (2, 3, 8, ...) and starts nothing, until set to nullopt.
    void setCreateFailure(std::optional<uint32_t> returnValue) { m_createFailure = returnValue; }

    // Keeps the Win32_Process instances of the repository in step with the running processes.
    void syncInstances(Repository &repository, const HostState &host);
    void forgetInstances();   // the repository was rebuilt without them

private:
    std::optional<int64_t> runTime(const QString &commandLine) const;
    uint32_t newProcessId(const HostState &host);
    void finish(HostState &host, ProcessRecord &process, bool runCommands);

    std::vector<ProcessRecord> m_processes;
    QStringList m_commandLines;
    std::vector<PowerShellCommand> m_commands;
    std::vector<std::pair<QString, std::optional<int64_t>>> m_runTimes;
    std::optional<uint32_t> m_createFailure;
    uint32_t m_lastId = 2096;
    const Repository *m_synced = nullptr;
    std::map<uint32_t, size_t> m_instances;   // process id -> InstanceId in m_synced
};

// Win32_Process and Win32_ProcessStartup in root\CIMV2: the host's own processes, Create and
// Terminate.
void populateProcesses(Repository &repository, HostState &host);
// Before every use of a host: processes end with the clock, and root\CIMV2 lists those that run.
void advanceProcesses(HostState &host, Repository &cimv2);

// For tests, under the host's lock.
QStringList commandLines(Host &host);                        // every command line given, in order
std::vector<ProcessRecord> processes(Host &host);            // every process started, in order
std::vector<PowerShellCommand> powerShellCommands(Host &host);   // every command parsed, in order
void setProcessRunTime(Host &host, const QString &commandLineContains, std::optional<int64_t> ms);
void setProcessCreateFailure(Host &host, std::optional<uint32_t> returnValue);

} // namespace lab

#pragma once
// The cmdlets a lab host knows. Each is one entry of the table in Cmdlets.cpp: its name, the
// parameters that take no value, and what it does to the host when its process has run. A
// command the table lacks fails as an unknown term does on a host.
#include "lab/HostState.h"
#include "lab/PowerShell.h"

#include <functional>
#include <vector>

namespace lab {

// What passes along a pipeline: a machine, or one of its snapshots.
struct PipelineObject {
    QString machineId;
    QString snapshotId;   // empty: the machine itself
};

struct CmdletRun {
    HostState &host;
    const PowerShellCommand &command;
    QString error;   // set by a cmdlet that fails
    std::vector<PipelineObject> input;    // what the command before it in the pipeline wrote
    std::vector<PipelineObject> output;
};

struct Cmdlet {
    QString name;
    QStringList switches;                    // parameters that take no value
    std::function<bool(CmdletRun &)> run;    // true when the command succeeded
};

// Case-insensitive; nullptr for a command the host does not know.
const Cmdlet *findCmdlet(const QString &name);

// Whether the parameter (as written: a unique prefix will do) is one of the cmdlet's switches
// or of the common ones (-Verbose, -Debug, -WhatIf, -Confirm).
bool isSwitchParameter(const Cmdlet &cmdlet, const QString &parameter);

// Runs a parsed command on the host: sets its outcome and error. A command that stands after
// another in a pipeline and is given nothing does nothing.
void runCommand(HostState &host, PowerShellCommand &command, const std::vector<PipelineObject> &input = {},
                std::vector<PipelineObject> *output = nullptr);

} // namespace lab

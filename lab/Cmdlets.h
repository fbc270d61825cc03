#pragma once
// The cmdlets a lab host knows. Each is one entry of the table in Cmdlets.cpp: its name, the
// parameters that take no value, and what it does to the host when its process has run. A
// command the table lacks fails as an unknown term does on a host.
#include "lab/HostState.h"
#include "lab/PowerShell.h"

#include <functional>
#include <vector>

namespace lab {

// An object a cmdlet writes to its pipeline: a machine, one of its snapshots or one of its devices.
struct PipelineObject {
    enum class Type { VM, Snapshot, IdeController, ScsiController, HardDiskDrive, DvdDrive, NetworkAdapter, Switch };
    Type type = Type::VM;
    QString machineId;    // the machine's Name
    QString id;           // Id as PowerShell shows it: the machine's Name, a snapshot's or a device's id
    QString snapshotId;   // snapshots: the snapshot's id; else empty
    QString switchId;     // network adapters: the Name of the switch they are connected to; switches: their Name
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

// The cmdlets of the Hyper-V module that work on a machine's devices (DeviceCmdlets.cpp).
const std::vector<Cmdlet> &deviceCmdlets();
// New-VMSwitch, Get-VMSwitch and Remove-VMSwitch (SwitchCmdlets.cpp).
const std::vector<Cmdlet> &switchCmdlets();

} // namespace lab

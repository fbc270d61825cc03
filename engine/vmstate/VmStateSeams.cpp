// Stand-ins for the VM inventory and state workers that arrive later: the processor
// reads, the resource read, the global settings, the state change and guest shutdown. Each does
// nothing and answers False. This file goes when they arrive.
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::GetVirtualMachineCPUInformationInt(wmi::SWbemServices *, THyperVServerItem *, const QString &)
{
    return false;
}

bool THyperV_Manager::GetVirtualMachinesCPUInt(wmi::SWbemServices *, THyperVServerItem *, const QString &)
{
    return false;
}

bool THyperV_Manager::GetVirtualMachineRecourcesInt(wmi::SWbemServices *, const QString &, THyperVServerItem *,
                                                    TExecThread *)
{
    return false;
}

bool THyperV_Manager::GetVirtualMachineGlobSettingsInt(wmi::SWbemServices *, THyperVServerItem *, const QString &)
{
    return false;
}

bool THyperV_Manager::SetMachineStateInt(wmi::SWbemServices *, const QString &, qint32, THyperVServerItem *)
{
    return false;
}

bool THyperV_Manager::ShutdownMachineInt(wmi::SWbemServices *, const QString &, const QString &, THyperVServerItem *)
{
    return false;
}

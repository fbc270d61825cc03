// Stand-ins for the VM configuration and lifecycle workers that arrive later: memory
// and processor changes, setting data, and machine creation and deletion. Each does
// nothing and answers False (the creation: no machine). This file goes when they arrive.
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::SetVirtualMachineMemoryInt(wmi::SWbemServices *, const QString &, THyperVServerItem *,
                                                 const TPropertyBag *)
{
    return false;
}

bool THyperV_Manager::SetVirtualMachineCPUCountInt(wmi::SWbemServices *, const QString &, THyperVServerItem *,
                                                   const TPropertyBag *)
{
    return false;
}

bool THyperV_Manager::SetMachine_SettingDataInt(wmi::SWbemServices *, const QString &, const QString &,
                                                THyperVServerItem *, const TPropertyBag *)
{
    return false;
}

TVirtualMachineItem *THyperV_Manager::CreateVirtualMachineInt(wmi::SWbemServices *, THyperVServerItem *,
                                                              const TPropertyBag *, bool)
{
    return nullptr;
}

bool THyperV_Manager::DestroyVirtualMachineInt(wmi::SWbemServices *, const QString &, THyperVServerItem *)
{
    return false;
}

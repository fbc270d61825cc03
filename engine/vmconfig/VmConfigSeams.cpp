// Stand-ins for the VM lifecycle workers that arrive later: machine creation and deletion. Each does
// nothing and answers False (the creation: no machine). This file goes when they arrive.
#include "engine/core/HyperV_Manager.h"

TVirtualMachineItem *THyperV_Manager::CreateVirtualMachineInt(wmi::SWbemServices *, THyperVServerItem *,
                                                              const TPropertyBag *, bool)
{
    return nullptr;
}

bool THyperV_Manager::DestroyVirtualMachineInt(wmi::SWbemServices *, const QString &, THyperVServerItem *)
{
    return false;
}

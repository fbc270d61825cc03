// Stand-in for the memory-settings read of one machine, which lives with the processor and memory
// reads. This file goes when they arrive; until then the read does nothing.
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::GetVirtualMachineMemoryInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                 THyperVServerItem *AServer)
{
    return false;
}

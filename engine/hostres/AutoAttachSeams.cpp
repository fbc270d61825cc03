// The automatic attach/detach of virtual disks on removable volumes: its rules are not carried
// out yet, so a pass changes nothing.
#include "engine/core/HyperV_Manager.h"

void THyperV_Manager::DoAttachDetach(wmi::SWbemServices * /*wmiServices*/, THyperVServerItem * /*AServer*/,
                                     bool /*RefreshVirtualMachines*/)
{
}

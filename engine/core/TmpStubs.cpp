// TMPSTUB
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
void THyperVServerItem::UpdateNWSwitches(wmi::SWbemServices *) { GotNWSwitches = true; }
void THyperVServerItem::UpdateNWSwitchPorts(wmi::SWbemServices *) { GotNWSwitchPorts = true; }
void THyperV_Manager::GetServerDisks(THyperVServerItem *, bool) {}
void THyperV_Manager::DoAttachDetach(wmi::SWbemServices *, THyperVServerItem *, bool) {}
qint32 THyperV_Manager::GetNrOfHostLogicalProcessors(THyperVServerItem *) { return 4; }
void THyperVClusterItem::GetClusterMembers() {}
void THyperVClusterItem::GetClusteredResources() {}

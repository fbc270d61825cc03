// TMPSTUB
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
void THyperVServerItem::UpdateNWSwitches(wmi::SWbemServices *) { GotNWSwitches = true; }
void THyperVServerItem::UpdateNWSwitchPorts(wmi::SWbemServices *) { GotNWSwitchPorts = true; }
void THyperVClusterItem::GetClusterMembers() {}
void THyperVClusterItem::GetClusteredResources() {}

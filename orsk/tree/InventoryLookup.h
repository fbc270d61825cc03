#pragma once
// The engine item behind a tree row's identity, found in the component's collections; none once
// the item is gone. Call with InventoryLock held and use the item only while holding it, or on
// the GUI thread before anything can free it.
#include "orsk/tree/NodeKey.h"

class THyperV_Manager;
class THyperVServerItem;
class THyperVClusterItem;
class TVirtualMachineItem;
class TClusteredResourceItem;

namespace orsk {

THyperVServerItem *hostOf(const THyperV_Manager &manager, const NodeKey &key);
TVirtualMachineItem *machineOf(const THyperV_Manager &manager, const NodeKey &key);
THyperVClusterItem *clusterOf(const THyperV_Manager &manager, const NodeKey &key);
TClusteredResourceItem *resourceOf(const THyperV_Manager &manager, const NodeKey &key);

NodeKey keyOf(const THyperVServerItem *host);
NodeKey keyOf(const TVirtualMachineItem *machine);
NodeKey keyOf(const THyperVClusterItem *cluster);
NodeKey keyOf(const TClusteredResourceItem *resource);

}

#pragma once
// Reads the rows of the inventory tree from the engine in one pass under the inventory lock:
// every cluster with its member hosts, their machines and its machine resources, then every other
// host with its machines. Parents come before their children; a host shows once, and a machine that
// a list names twice comes twice (the model shows it once, where it was met first).
#include "orsk/tree/NodeValues.h"

#include <utility>
#include <vector>

class THyperV_Manager;
class TVirtualMachineItem;
class THyperVServerItem;
class THyperVClusterItem;
class TClusteredResourceItem;

namespace orsk {

// With shown, a machine row whose source is the one shown comes as unchanged, without its texts:
// apply the reading to that model before anything else changes it.
std::vector<NodeValues> readInventory(THyperV_Manager &manager, const ShownRows *shown = nullptr);
// The rows of the subtree that shows one host, as readInventory reads them: the host's cluster
// with its members and resources when a cluster lists the host, else the host with its machines.
// top becomes the subtree's top row; no rows when the host is gone.
std::vector<NodeValues> readHostSubtree(THyperV_Manager &manager, uint64_t hostSerial, NodeKey &top,
                                        const ShownRows *shown = nullptr);
// What part of a host's rows to read, and what the reading found.
struct HostSlice {
    int from = 0;               // the first of the host's machines
    int count = 0;
    int total = 0;              // found: the machines the host lists (0 when it is gone)
    NodeKey hostParent;         // found: the host row's parent, its cluster's row or none
    // found: the counts of machines added or removed and of machines' links changed; while they
    // stay, every host lists the machines it listed
    std::pair<uint64_t, uint64_t> machineChanges;
};
// The host's own row, then the rows of its machines from..from+count-1, as readHostSubtree reads
// them (none when the host is gone).
std::vector<NodeValues> readHostSlice(THyperV_Manager &manager, uint64_t hostSerial, HostSlice &slice,
                                      const ShownRows *shown = nullptr);

// The rows' values of one item; the caller holds the inventory lock.
void fillMachineValues(NodeValues &row, const TVirtualMachineItem &machine);
void fillHostValues(NodeValues &row, const THyperVServerItem &host);
void fillClusterValues(NodeValues &row, const THyperVClusterItem &cluster);
void fillResourceValues(NodeValues &row, const TClusteredResourceItem &resource);

}

/*
 * Turns a row's key into the engine item it names, and an item back into its key. Hosts, machines
 * and clusters are found by serial in the manager's collections; a resource takes two steps, its
 * cluster by serial and then its id within that cluster. A key of a kind the function does not
 * take gives null, and a null item gives the default key.
 */
#include "orsk/tree/InventoryLookup.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"

namespace orsk {

THyperVServerItem *hostOf(const THyperV_Manager &manager, const NodeKey &key)
{
    return key.kind == NodeKind::Host ? manager.HyperVServerCollection()->ItemBySerial(key.serial) : nullptr;
}

TVirtualMachineItem *machineOf(const THyperV_Manager &manager, const NodeKey &key)
{
    return key.kind == NodeKind::Machine ? manager.VirtualMachineCollection()->ItemBySerial(key.serial) : nullptr;
}

THyperVClusterItem *clusterOf(const THyperV_Manager &manager, const NodeKey &key)
{
    // A resource key carries its cluster's serial, so it leads to the cluster too; resourceOf
    // depends on this.
    if (key.kind != NodeKind::Cluster && key.kind != NodeKind::Resource)
        return nullptr;
    return manager.HyperVClusterCollection()->ItemBySerial(key.serial);
}

TClusteredResourceItem *resourceOf(const THyperV_Manager &manager, const NodeKey &key)
{
    if (key.kind != NodeKind::Resource)
        return nullptr;
    THyperVClusterItem *cluster = clusterOf(manager, key);
    return cluster ? cluster->ClusteredResources->ItemById(key.resourceId) : nullptr;
}

NodeKey keyOf(const THyperVServerItem *host)
{
    return host ? NodeKey{NodeKind::Host, host->ItemSerial, {}} : NodeKey{};
}

NodeKey keyOf(const TVirtualMachineItem *machine)
{
    return machine ? NodeKey{NodeKind::Machine, machine->ItemSerial, {}} : NodeKey{};
}

NodeKey keyOf(const THyperVClusterItem *cluster)
{
    return cluster ? NodeKey{NodeKind::Cluster, cluster->ItemSerial, {}} : NodeKey{};
}

NodeKey keyOf(const TClusteredResourceItem *resource)
{
    // Without its cluster a resource has no serial to form a key from.
    if (!resource || !resource->MyCluster)
        return {};
    return NodeKey{NodeKind::Resource, resource->MyCluster->ItemSerial, resource->Id};
}

}

#pragma once
// A failover cluster of lab hosts: its nodes, its groups and resources (the core ones and one
// virtual machine per clustered machine), and what happens to them over the lab clock when a
// client moves a group, live-migrates a machine or brings a resource online or offline.
//
// Threads: the cluster's own mutex guards its state. It is taken under a node's lock (the node's
// root\MSCluster namespace reads and changes the cluster), never the other way round: the cluster
// takes a node's lock only through advance(), holding nothing.
#include "lab/HostState.h"
#include "lab/LabDescription.h"
#include "lab/Repository.h"

#include "wmi/Provider.h"
#include "wmi/WbemError.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lab {

class Host;

// Win32 codes the cluster answers with.
enum ClusterError : uint32_t {
    ClusterInvalidFunction = 1,        // ERROR_INVALID_FUNCTION: a control code the resource does not know
    ClusterInvalidParameter = 87,      // ERROR_INVALID_PARAMETER
    ClusterInvalidState = 5023,        // ERROR_INVALID_STATE: not in the state the request needs
    ClusterNodeNotFound = 5042,        // ERROR_CLUSTER_NODE_NOT_FOUND
    ClusterNodeDown = 5050,            // ERROR_CLUSTER_NODE_DOWN
};

// The cluster's methods return nothing; a refusal reaches the client as a WMI error whose code is
// the Win32 error as an HRESULT (0x8007xxxx) and whose text is the error's message.
constexpr uint32_t kWin32Facility = 0x80070000;
wmi::WbemError clusterError(uint32_t win32);

// How long the cluster takes, on the lab clock.
constexpr int64_t kLiveMigrationMs = 5000;
constexpr int64_t kGroupMoveMs = 8000;
constexpr int64_t kOnlineOfflineMs = 2000;
// CLUSCTL_RESOURCE_VM_START_MIGRATION
constexpr int32_t kVmStartMigration = 0x1600004;

class Cluster : public std::enable_shared_from_this<Cluster> {
public:
    // nodes: the hosts the description names, in its order. Writes the resources' parameters into
    // every node's registry.
    Cluster(ClusterDescription description, std::vector<std::shared_ptr<Host>> nodes, ClockSource clock);

    const ClusterDescription &description() const { return m_description; }
    QString name() const { return m_description.name; }
    // The cluster's own names: its name, and name.domain of its first node's domain.
    QStringList names() const;
    bool acceptsCredentials(const QString &user, const QString &password) const;

    // The node that answers for the cluster name now: the first that is up; nullptr when none is.
    std::shared_ptr<Host> servingNode() const;
    // The provider a client reaches under the cluster's names: the serving node's sessions.
    std::shared_ptr<wmi::Provider> accessPoint();

    // Fills a node's root\MSCluster with the cluster's nodes, groups and resources and binds the
    // methods; every read shows the cluster's state at that moment.
    void populate(Repository &repository);
    // Carries out what is due on the lab clock. Call holding no host's lock.
    void advance();

    // For tests: the node (computer name) that owns a clustered machine, and a resource's state.
    QString ownerOf(const QString &machineId) const;
    int resourceState(const QString &resourceName) const;

private:
    struct Group {
        QString name, id, ownerNode;   // ownerNode: the node's computer name
        bool core = false;
        QString machineId;             // empty for the cluster group
        int64_t busyUntil = -1;        // a move under way ends then
        QString moveTarget;
        bool live = false;             // the move is a live migration
    };
    struct Resource {
        QString name, id, type;
        size_t group = 0;
        bool core = false;
        int state = 2;
        int64_t dueMono = -1;          // an online/offline under way ends then
    };

    int64_t nowMono() const;
    std::shared_ptr<Host> node(const QString &computerName) const;   // nullptr when no node has that name
    QString nodeComputerName(size_t index) const;
    // 0 when the move may start, else why not.
    uint32_t checkMove(const Group &group, const QString &target) const;
    uint32_t startMove(size_t group, const QString &target, bool live, int64_t ms);
    uint32_t startOnlineOffline(size_t resource, bool online);
    void bind(Repository &repository);

    const ClusterDescription m_description;
    const std::vector<std::weak_ptr<Host>> m_nodes;
    const ClockSource m_clock;
    QStringList m_nodeNames;           // computer names, as MSCluster_Node.Name
    mutable std::mutex m_mutex;
    std::vector<Group> m_groups;
    std::vector<Resource> m_resources;
    std::shared_ptr<wmi::Provider> m_accessPoint;
};

} // namespace lab

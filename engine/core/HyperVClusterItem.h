#pragma once
// One registered failover cluster: its name and credentials, its member hosts (host items of the
// component, referred to by ServerList), the machines of its virtual-machine resources (VMList)
// and its resources. And the component's collection of clusters, in the order of registration.
//
// Threads: the cluster thread and the GUI thread share it. Status and Active are atomic; text
// fields and the lists are inventory records under InventoryLock (the accessors take it).
#include "engine/core/Collection.h"
#include "engine/core/SerialIndex.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"

#include <QString>

#include <atomic>
#include <memory>

class TServerList;
class TVMList;
class TClusteredResourceCollection;

class THyperVClusterItem : public TCollectionItem {
public:
    explicit THyperVClusterItem(TCollection *Collection);
    // Frees the resources and both lists. The member hosts and the machines stay where they are;
    // their links to this cluster are cleared.
    ~THyperVClusterItem() override;

    // Connection and polls (ClusterConnection.cpp, ClusterPolls.cpp), on the calling thread; every
    // call opens connections of its own. ConnectInt answers the status it leaves; Connect runs it on
    // a worker and waits up to 30 s, serving relays and events.
    TServerStatusType ConnectInt();
    TServerStatusType Connect();
    bool PingCluster() const;
    // The members poll: one temporary host item per node, named node.suffix (the first DNS
    // suffix; the bare node name without one), connected without waiting. A node that is no
    // longer listed only leaves ServerList. Raises its error after removing what it did not see.
    qint32 GetClusterMembers();
    // The resource poll: the resources, each virtual machine's item on the member that owns it.
    // Raises its error after removing what it did not see.
    qint32 GetClusteredResources();
    // HKEY_LOCAL_MACHINE of the computer that answers under the cluster's name; empty when the
    // value is empty, missing or unreadable.
    QString GetRegStr(const QString &sSubKeyName, const QString &sValueName) const;
    // Workers of the cluster's Connect and the cluster thread's refresh still running; the
    // destructor waits for them. The cluster thread counts itself in under InventoryLock and only
    // while Destroying is unset; the destruction sets Destroying under the lock, then waits.
    std::atomic<int> RunningWorkers{0};
    std::atomic<bool> Destroying{false};

    // Published values.
    ENGINE_GUARDED_PROPERTY(QString, ClusterNameOrIP)
    ENGINE_GUARDED_PROPERTY(QString, UserName)
    ENGINE_GUARDED_PROPERTY(QString, Password)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, DNShostname)
    ENGINE_GUARDED_PROPERTY(QString, DNSDomainSuffix)
    ENGINE_ATOMIC_PROPERTY(bool, Active)
    ENGINE_ATOMIC_PROPERTY(TServerStatusType, Status)

    // Fields, in declared order.
    QString FClusterNameOrIP;     // "." is the local computer
    QString FUserName;
    QString FPassword;            // plain text in memory
    QString FDescription;
    QString FDNShostname;
    QString FDNSDomainSuffix;     // appended to node names
    std::atomic<bool> FActive{false};   // a flag of the windows
    std::atomic<TServerStatusType> FStatus{ssUnknown};
    THyperV_Manager *MyRAVivezaz = nullptr;
    std::unique_ptr<TServerList> ServerList;   // the member hosts, under their node names
    std::unique_ptr<TVMList> VMList;           // the machines of its virtual-machine resources
    std::unique_ptr<TClusteredResourceCollection> ClusteredResources;
    void *Data = nullptr;         // the cluster's tree node (GUI thread only)

    const uint64_t ItemSerial;    // tells this cluster from a later one at the same address
};

class THyperVClusterCollection : public TOwnedCollection<THyperVClusterItem> {
public:
    explicit THyperVClusterCollection(THyperV_Manager *AOwner = nullptr);
    ~THyperVClusterCollection() override;

    // A new cluster (appended, or at Index 0..Count; another index throws std::out_of_range and
    // adds nothing) with MyRAVivezaz from the collection.
    THyperVClusterItem *Add();
    THyperVClusterItem *Insert(int Index);

    THyperVClusterItem *ItemByName(const QString &AName) const;   // ClusterNameOrIP, ignoring a..z case
    // The cluster that has the serial, or none once it is gone. Hold InventoryLock while using it.
    THyperVClusterItem *ItemBySerial(uint64_t serial) const;

    THyperV_Manager *MyRAVivezaz = nullptr;

private:
    friend class THyperVClusterItem;
    void Detach(THyperVClusterItem *item);   // under the lock, from the cluster's destructor
    TSerialIndex<THyperVClusterItem> m_bySerial;
};

#pragma once
// One registered failover cluster: its name and credentials, its member hosts (host items of the
// component, referred to by ServerList), the machines of its virtual-machine resources (VMList)
// and its resources. And the component's collection of clusters, in the order of registration.
//
// Threads: the cluster thread and the GUI thread share it. Status and Active are atomic; text
// fields and the lists are inventory records under InventoryLock (the accessors take it).
#include "engine/core/Collection.h"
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

    // Published values.
    ENGINE_GUARDED_PROPERTY(QString, ClusterNameOrIP)
    ENGINE_GUARDED_PROPERTY(QString, UserName)
    ENGINE_GUARDED_PROPERTY(QString, Password)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, DNShostname)
    ENGINE_GUARDED_PROPERTY(QString, DNSDomainSuffix)
    ENGINE_ATOMIC_PROPERTY(bool, Active)
    ENGINE_ATOMIC_PROPERTY(TServerStatusType, Status)

    void GetClusterMembers();   // TMPSTUB
    void GetClusteredResources();   // TMPSTUB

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

    // Threads that work on the cluster (the cluster thread's refresh) count themselves in here,
    // under InventoryLock and only while Destroying is unset; the destruction sets Destroying
    // under the lock and then waits for the count to drop to zero.
    std::atomic<int> RunningWorkers{0};
    std::atomic<bool> Destroying{false};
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

    THyperV_Manager *MyRAVivezaz = nullptr;

private:
    friend class THyperVClusterItem;
    void Detach(THyperVClusterItem *item);   // under the lock, from the cluster's destructor
};

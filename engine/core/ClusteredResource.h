#pragma once
// The resources of a failover cluster (one MSCluster_Resource each), which the cluster's resource
// poll fills. A resource that stands for a virtual machine refers to the member host that owns it
// and to the machine's item there; both references are read back only while they still name a
// live host and machine of the component.
//
// Threads: inventory records; read and change them under InventoryLock (the accessors take it).
#include "engine/core/Collection.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"

#include <QString>

// A reference to a machine that keeps the serial of the machine it was last set to, so that a
// freed machine is told from a new one at the same address however the reference was written.
class TMachineReference {
public:
    TMachineReference() = default;
    TMachineReference(TVirtualMachineItem *AMachine) { *this = AMachine; }
    TMachineReference(const TMachineReference &) = default;
    TMachineReference &operator=(const TMachineReference &) = default;
    TMachineReference &operator=(TVirtualMachineItem *AMachine);

    operator TVirtualMachineItem *() const { return m_machine; }
    TVirtualMachineItem *operator->() const { return m_machine; }
    uint64_t Serial() const { return m_serial; }

private:
    TVirtualMachineItem *m_machine = nullptr;
    uint64_t m_serial = 0;
};

class TClusteredResourceItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;

    // The member host whose node name is OwnerNode, as of the last poll that found one; none once
    // that host is no longer one of the component's hosts.
    THyperVServerItem *Host() const;
    void SetHost(THyperVServerItem *AServer);
    // The machine behind the resource: FVM while it is still one of the component's machines and
    // has a Name; none otherwise.
    TVirtualMachineItem *VM() const;
    void SetVM(TVirtualMachineItem *AMachine);

    bool CoreResource = false;
    QString Id;                   // the resource's key
    QString Name;
    QString OwnerGroup;
    QString OwnerNode;            // the owning node's short name
    QString rType;                // the resource type's name
    qint32 State = 0;
    THyperV_Manager *MyRAVivezaz = nullptr;
    THyperVClusterItem *MyCluster = nullptr;
    QString VMName;               // the machine's Name from the cluster registry; empty for others
    TMachineReference FVM;        // may be stale: read it through VM()
    void *Data = nullptr;         // free for the windows

private:
    THyperVServerItem *m_host = nullptr;   // may be stale: read it through Host()
    uint64_t m_hostSerial = 0;
};

class TClusteredResourceCollection : public TOwnedCollection<TClusteredResourceItem> {
public:
    explicit TClusteredResourceCollection(THyperVClusterItem *AOwner = nullptr);
    ~TClusteredResourceCollection() override;

    // A new resource (appended, or at Index 0..Count; another index throws std::out_of_range and
    // adds nothing) with MyRAVivezaz and MyCluster from the collection.
    TClusteredResourceItem *Add();
    TClusteredResourceItem *Insert(int Index);

    TClusteredResourceItem *ItemByName(const QString &AName) const;   // ignoring a..z case
    TClusteredResourceItem *ItemById(const QString &AName) const;     // ignoring a..z case

    THyperV_Manager *MyRAVivezaz = nullptr;
    THyperVClusterItem *MyCluster = nullptr;
};

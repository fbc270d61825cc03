#pragma once
// The member hosts of a failover cluster: a string list of the names the hosts were entered under
// (the node's short name from the members poll, the host's ServerNameOrIP from Insert), each with
// a reference to its host. The list never owns the hosts; it cleans itself of entries whose host
// is gone every time its Count is asked, and every lookup asks it first.
//
// A freed host is recognised without reading it: its address is first looked up in the
// component's host collection (addresses only) and its serial compared.
//
// Threads: shared records; every operation takes InventoryLock itself.
#include "engine/core/EngineTypes.h"

#include <QString>

#include <vector>

class THyperVServerCollection;

class TServerList {
public:
    TServerList() = default;
    ~TServerList() = default;   // frees the list, never the hosts
    TServerList(const TServerList &) = delete;
    TServerList &operator=(const TServerList &) = delete;

    // After the clean-up pass, which also gives every remaining host without a cluster the list's.
    int Count();
    THyperVServerItem *GetItem(int Index) const;   // no clean-up; EStringListError outside the list
    QString Strings(int Index) const;

    THyperVServerItem *ItemByName(const QString &AName);            // ServerNameOrIP, ignoring a..z case
    THyperVServerItem *ItemByClusterSrvName(const QString &AName);  // the entry's text, ignoring a..z case
    int IndexOf(const THyperVServerItem *AItem);

    // Appends the entry, then gives AServer the list's cluster (only if it has none).
    void Add(const QString &AServerName, THyperVServerItem *AServer);
    // Inserts (AServer's ServerNameOrIP, AServer) at Index (0..Count), then as Add.
    void Insert(int Index, THyperVServerItem *AServer);
    // Removes the entry; the host keeps its cluster link.
    void Delete(int Index);

    THyperVClusterItem *MyClusterItem = nullptr;

private:
    struct Entry {
        QString name;
        THyperVServerItem *host = nullptr;
        uint64_t serial = 0;
    };
    THyperVServerCollection *hosts() const;
    bool isLive(const Entry &entry) const;

    std::vector<Entry> m_entries;
};

#include "engine/core/ServerList.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"

THyperVServerCollection *TServerList::hosts() const
{
    THyperV_Manager *manager = MyClusterItem ? MyClusterItem->MyRAVivezaz : nullptr;
    return manager ? manager->HyperVServerCollection() : nullptr;
}

bool TServerList::isLive(const Entry &entry) const
{
    const THyperVServerCollection *collection = hosts();
    return entry.host && collection && collection->Holds(entry.host, entry.serial);
}

int TServerList::Count()
{
    InventoryLock lock;
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        const Entry &entry = m_entries[size_t(i)];
        if (!isLive(entry))
            Delete(i);
        else
            entry.host->SetHVCluster(MyClusterItem);
    }
    return int(m_entries.size());
}

THyperVServerItem *TServerList::GetItem(int Index) const
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    return m_entries[size_t(Index)].host;
}

QString TServerList::Strings(int Index) const
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    return m_entries[size_t(Index)].name;
}

THyperVServerItem *TServerList::ItemByName(const QString &AName)
{
    InventoryLock lock;
    Count();
    for (const Entry &entry : m_entries)
        if (SameTextAZ(entry.host->FServerNameOrIP, AName))
            return entry.host;
    return nullptr;
}

THyperVServerItem *TServerList::ItemByClusterSrvName(const QString &AName)
{
    InventoryLock lock;
    Count();
    for (const Entry &entry : m_entries)
        if (SameTextAZ(entry.name, AName))
            return entry.host;
    return nullptr;
}

int TServerList::IndexOf(const THyperVServerItem *AItem)
{
    InventoryLock lock;
    Count();
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].host == AItem)
            return int(i);
    return -1;
}

void TServerList::Add(const QString &AServerName, THyperVServerItem *AServer)
{
    InventoryLock lock;
    m_entries.push_back(Entry{AServerName, AServer, AServer ? AServer->ItemSerial : 0});
    if (AServer)
        AServer->SetHVCluster(MyClusterItem);
}

void TServerList::Insert(int Index, THyperVServerItem *AServer)
{
    InventoryLock lock;
    if (Index < 0 || Index > int(m_entries.size()))
        throw EStringListError(Index);
    const QString name = AServer ? AServer->FServerNameOrIP : QString();
    m_entries.insert(m_entries.begin() + Index, Entry{name, AServer, AServer ? AServer->ItemSerial : 0});
    if (AServer)
        AServer->SetHVCluster(MyClusterItem);
}

void TServerList::Delete(int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    m_entries.erase(m_entries.begin() + Index);
}

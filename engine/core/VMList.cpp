#include "engine/core/VMList.h"

#include <algorithm>

#include "engine/core/AsciiCase.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"

TVirtualMachineCollection *TVMList::machines() const
{
    THyperV_Manager *manager = MyServerItem ? MyServerItem->MyRAVivezaz
                               : MyClusterItem ? MyClusterItem->MyRAVivezaz
                                               : nullptr;
    return manager ? manager->VirtualMachineCollection() : nullptr;
}

bool TVMList::isLive(const Entry &entry) const
{
    const TVirtualMachineCollection *collection = machines();
    return entry.vm && collection && collection->Holds(entry.vm, entry.serial);
}

TVMList::Entry TVMList::entryOf(TVirtualMachineItem *aVM) const
{
    return aVM ? Entry{aVM->FName, aVM, aVM->ItemSerial} : Entry{};
}

int TVMList::Count()
{
    InventoryLock lock;
    if (m_cleanAt == MachineLinkChanges())
        return int(m_entries.size());
    bool removed = false;
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        const Entry &entry = m_entries[size_t(i)];
        if (!entry.vm) {
            Delete(i);
            removed = true;
        } else if (!isLive(entry)) {
            // Gone from the component: drop the entry without touching the machine.
            m_entries.erase(m_entries.begin() + i);
            removed = true;
        } else if (MyServerItem && entry.vm->FHost != MyServerItem) {
            Delete(i);
            removed = true;
        } else if (MyClusterItem && entry.vm->FHyperVCluster != MyClusterItem) {
            Delete(i);
            removed = true;
        }
    }
    if (removed)
        staleIndex();
    // Delete clears links, which counts as a change: the count read after it is this list's own.
    m_cleanAt = MachineLinkChanges();
    return int(m_entries.size());
}

void TVMList::buildIndexes()
{
    m_byName.clear();
    m_byItem.clear();
    m_unnamedIndexed = 0;
    m_byName.reserve(qsizetype(m_entries.size()));
    m_byItem.reserve(qsizetype(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (!m_byItem.contains(entry.vm))
            m_byItem.insert(entry.vm, i);
        if (entry.vm) {
            m_unnamedIndexed += entry.vm->FName.isEmpty();
            const QString key = AnsiUpperAZ(entry.vm->FName);
            if (!m_byName.contains(key))
                m_byName.insert(key, i);
        }
    }
    m_indexed = true;
    m_lookupsUnindexed = 0;
}

bool TVMList::indexWorthIt()
{
    // A look-up right after a change (a machine freed, then the next) scans as cheaply as the
    // index would be built; the index pays from the second look-up on.
    if (m_indexed)
        return true;
    if (++m_lookupsUnindexed < 2)
        return false;
    buildIndexes();
    return true;
}

TVirtualMachineItem *TVMList::scanByName(const QString &AName)
{
    for (const Entry &entry : m_entries)
        if (SameTextAZ(entry.vm->FName, AName))
            return entry.vm;
    return nullptr;
}

TVirtualMachineItem *TVMList::GetItem(int Index) const
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    return m_entries[size_t(Index)].vm;
}

QString TVMList::Strings(int Index) const
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    return m_entries[size_t(Index)].name;
}

TVirtualMachineItem *TVMList::ItemByName(const QString &AName)
{
    InventoryLock lock;
    Count();
    if (!indexWorthIt())
        return scanByName(AName);
    const auto it = m_byName.constFind(AnsiUpperAZ(AName));
    // A new machine gets its Name after it entered the list: a hit that no longer matches, or a
    // miss while a machine had no Name yet, asks the list itself.
    if (it != m_byName.cend() && SameTextAZ(m_entries[*it].vm->FName, AName))
        return m_entries[*it].vm;
    if (it == m_byName.cend() && m_unnamedIndexed == 0)
        return nullptr;
    staleIndex();
    return scanByName(AName);
}

TVirtualMachineItem *TVMList::ItemByStrName(const QString &AName)
{
    InventoryLock lock;
    Count();
    for (const Entry &entry : m_entries)
        if (SameTextAZ(entry.name, AName))
            return entry.vm;
    return nullptr;
}

int TVMList::IndexOf(const TVirtualMachineItem *AItem)
{
    InventoryLock lock;
    Count();
    if (!indexWorthIt()) {
        const auto at = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.vm == AItem; });
        return at == m_entries.end() ? -1 : int(at - m_entries.begin());
    }
    const auto it = m_byItem.constFind(AItem);
    return it == m_byItem.cend() ? -1 : int(*it);
}

void TVMList::Add(TVirtualMachineItem *aVM)
{
    InventoryLock lock;
    const uint64_t before = MachineLinkChanges();
    const bool wasClean = m_cleanAt == before;
    m_entries.push_back(entryOf(aVM));
    if (aVM && MyServerItem)
        aVM->FHost = MyServerItem;
    // A live machine appended to a clean list keeps it clean, unless another link changed too.
    const Entry &added = m_entries.back();
    const bool belongs = added.vm && isLive(added) && (MyServerItem || added.vm->FHyperVCluster == MyClusterItem);
    if (wasClean && belongs && MachineLinkChanges() == before) {
        m_cleanAt = MachineLinkChanges();
        if (m_indexed) {
            const size_t at = m_entries.size() - 1;
            if (!m_byItem.contains(added.vm))
                m_byItem.insert(added.vm, at);
            m_unnamedIndexed += added.vm->FName.isEmpty();
            const QString key = AnsiUpperAZ(added.vm->FName);
            if (!m_byName.contains(key))
                m_byName.insert(key, at);
        }
    } else {
        changed();
    }
}

TVirtualMachineItem *TVMList::Add(TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    TVirtualMachineCollection *collection = machines();
    if (!MyServerItem || !collection)
        return nullptr;
    return collection->Add(MyServerItem, AwmiVersion);
}

void TVMList::Insert(int Index, TVirtualMachineItem *aVM)
{
    InventoryLock lock;
    if (Index < 0 || Index > int(m_entries.size()))
        throw EStringListError(Index);
    m_entries.insert(m_entries.begin() + Index, entryOf(aVM));
    changed();
    if (aVM)
        aVM->FHost = MyServerItem;
}

void TVMList::Delete(int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index >= int(m_entries.size()))
        throw EStringListError(Index);
    const Entry &entry = m_entries[size_t(Index)];
    if (isLive(entry))
        entry.vm->FHost = nullptr;
    m_entries.erase(m_entries.begin() + Index);
    staleIndex();
}

TVirtualMachineItem *TVMList::TakeLast()
{
    InventoryLock lock;
    if (m_entries.empty())
        return nullptr;
    const Entry entry = m_entries.back();
    m_entries.pop_back();
    staleIndex();
    return isLive(entry) ? entry.vm : nullptr;
}

bool TVMList::IsEmpty() const
{
    InventoryLock lock;
    return m_entries.empty();
}

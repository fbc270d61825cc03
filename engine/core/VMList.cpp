#include "engine/core/VMList.h"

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
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        const Entry &entry = m_entries[size_t(i)];
        if (!entry.vm) {
            Delete(i);
        } else if (!isLive(entry)) {
            // Gone from the component: drop the entry without touching the machine.
            m_entries.erase(m_entries.begin() + i);
        } else if (MyServerItem && entry.vm->FHost != MyServerItem) {
            Delete(i);
        } else if (MyClusterItem && entry.vm->FHyperVCluster != MyClusterItem) {
            Delete(i);
        }
    }
    return int(m_entries.size());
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
    for (const Entry &entry : m_entries)
        if (SameTextAZ(entry.vm->FName, AName))
            return entry.vm;
    return nullptr;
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
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].vm == AItem)
            return int(i);
    return -1;
}

void TVMList::Add(TVirtualMachineItem *aVM)
{
    InventoryLock lock;
    m_entries.push_back(entryOf(aVM));
    if (aVM && MyServerItem)
        aVM->FHost = MyServerItem;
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
}

TVirtualMachineItem *TVMList::TakeLast()
{
    InventoryLock lock;
    if (m_entries.empty())
        return nullptr;
    const Entry entry = m_entries.back();
    m_entries.pop_back();
    return isLive(entry) ? entry.vm : nullptr;
}

bool TVMList::IsEmpty() const
{
    InventoryLock lock;
    return m_entries.empty();
}

#include "engine/core/ServerDisksItem.h"

#include "engine/core/InventoryLock.h"

#include <algorithm>
#include <stdexcept>

// --- items ---

TServerPhysicalDisksItem::~TServerPhysicalDisksItem()
{
    // A volume must never keep pointing at a disk that has left the host's collection.
    InventoryLock lock;
    for (TServerLogicalDisksItem *volume : m_volumes)
        volume->m_physicalDisk = nullptr;
}

TServerLogicalDisksItem::~TServerLogicalDisksItem()
{
    InventoryLock lock;
    SetPhysicalDisk(nullptr);
}

TServerPhysicalDisksItem *TServerLogicalDisksItem::PhysicalDisk() const
{
    InventoryLock lock;
    return m_physicalDisk;
}

void TServerLogicalDisksItem::SetPhysicalDisk(TServerPhysicalDisksItem *ADisk)
{
    InventoryLock lock;
    if (m_physicalDisk == ADisk)
        return;
    if (m_physicalDisk) {
        auto &volumes = m_physicalDisk->m_volumes;
        volumes.erase(std::remove(volumes.begin(), volumes.end(), this), volumes.end());
    }
    m_physicalDisk = ADisk;
    if (ADisk)
        ADisk->m_volumes.push_back(this);
}

// --- collections ---

namespace {

template <class Item, class Collection>
Item *InsertAt(Collection *collection, int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index > collection->Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new Item(collection);
    item->SetIndex(Index);
    return item;
}

} // namespace

TServerPhysicalDisksCollection::TServerPhysicalDisksCollection(void * /*AOwner*/) {}

TServerPhysicalDisksCollection::~TServerPhysicalDisksCollection()
{
    InventoryLock lock;
    Clear();
}

TServerPhysicalDisksItem *TServerPhysicalDisksCollection::Add()
{
    // The count and the insertion under one hold, so a delete between them cannot make it raise.
    InventoryLock lock;
    return Insert(Count());
}

TServerPhysicalDisksItem *TServerPhysicalDisksCollection::Insert(int Index)
{
    return InsertAt<TServerPhysicalDisksItem>(this, Index);
}

TServerPhysicalDisksItem *TServerPhysicalDisksCollection::ItemByPNPDeviceID(const QString &APNPDeviceID) const
{
    InventoryLock lock;
    return FindFirst([&](const TServerPhysicalDisksItem *d) { return d->FPNPDeviceID == APNPDeviceID; });
}

TServerPhysicalDisksItem *TServerPhysicalDisksCollection::ItemByDiskIndex(qint32 ADiskIndex) const
{
    InventoryLock lock;
    return FindFirst([&](const TServerPhysicalDisksItem *d) { return d->FDIndex == ADiskIndex; });
}

TServerLogicalDisksCollection::TServerLogicalDisksCollection(void * /*AOwner*/) {}

TServerLogicalDisksCollection::~TServerLogicalDisksCollection()
{
    InventoryLock lock;
    Clear();
}

TServerLogicalDisksItem *TServerLogicalDisksCollection::Add()
{
    // The count and the insertion under one hold, so a delete between them cannot make it raise.
    InventoryLock lock;
    return Insert(Count());
}

TServerLogicalDisksItem *TServerLogicalDisksCollection::Insert(int Index)
{
    return InsertAt<TServerLogicalDisksItem>(this, Index);
}

TServerLogicalDisksItem *TServerLogicalDisksCollection::ItemByVolumeSerialNumber(
    const QString &AVolumeSerialNumber) const
{
    InventoryLock lock;
    return FindFirst(
        [&](const TServerLogicalDisksItem *v) { return v->FVolumeSerialNumber == AVolumeSerialNumber; });
}

TServerLogicalDisksItem *TServerLogicalDisksCollection::ItemByDeviceID(const QString &ADeviceID) const
{
    InventoryLock lock;
    return FindFirst([&](const TServerLogicalDisksItem *v) { return v->FDeviceID == ADeviceID; });
}

/*
 * Keeps a cluster's resource items and their references to hosts and machines that the component
 * owns and may free at any time. A setter stores the address with the item's serial; the getter
 * asks the owning collection whether it still holds that pair, and gives null if not. Methods take
 * the inventory lock even when they call each other, so the lock must allow nesting.
 */
#include "engine/core/ClusteredResource.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"

#include <stdexcept>

TMachineReference &TMachineReference::operator=(TVirtualMachineItem *AMachine)
{
    m_machine = AMachine;
    // The serial is copied while the machine is alive, so the argument must be a live item or
    // null.
    m_serial = AMachine ? AMachine->ItemSerial : 0;
    return *this;
}

THyperVServerItem *TClusteredResourceItem::Host() const
{
    InventoryLock lock;
    const THyperVServerCollection *hosts = MyRAVivezaz ? MyRAVivezaz->HyperVServerCollection() : nullptr;
    // The address is only handed to Holds for comparison here; without the serial, a new host at a
    // freed host's address would pass for the old one.
    return hosts && hosts->Holds(m_host, m_hostSerial) ? m_host : nullptr;
}

void TClusteredResourceItem::SetHost(THyperVServerItem *AServer)
{
    InventoryLock lock;
    m_host = AServer;
    m_hostSerial = AServer ? AServer->ItemSerial : 0;
}

TVirtualMachineItem *TClusteredResourceItem::VM() const
{
    InventoryLock lock;
    const TVirtualMachineCollection *machines = MyRAVivezaz ? MyRAVivezaz->VirtualMachineCollection() : nullptr;
    if (!machines || !machines->Holds(FVM, FVM.Serial()))
        return nullptr;
    // Reading FName is allowed only after the test above has shown that the machine still exists.
    return FVM->FName.isEmpty() ? nullptr : FVM;
}

void TClusteredResourceItem::SetVM(TVirtualMachineItem *AMachine)
{
    InventoryLock lock;
    FVM = AMachine;
}

TClusteredResourceCollection::TClusteredResourceCollection(THyperVClusterItem *AOwner)
    : MyRAVivezaz(AOwner ? AOwner->MyRAVivezaz : nullptr), MyCluster(AOwner)
{
}

TClusteredResourceCollection::~TClusteredResourceCollection()
{
    InventoryLock lock;
    Clear();
}

TClusteredResourceItem *TClusteredResourceCollection::Add()
{
    InventoryLock lock;
    // The item's base constructor enters it in this collection, so there is no separate append.
    auto *item = new TClusteredResourceItem(this);
    item->MyRAVivezaz = MyRAVivezaz;
    item->MyCluster = MyCluster;
    return item;
}

TClusteredResourceItem *TClusteredResourceCollection::Insert(int Index)
{
    InventoryLock lock;
    // Tested before Add, so a bad index leaves nothing behind. Count itself is valid: with 3
    // items, Index 3 adds a fourth, which already stands at 3.
    if (Index < 0 || Index > Count())
        throw std::out_of_range("resource index out of range");
    TClusteredResourceItem *item = Add();
    item->SetIndex(Index);
    return item;
}

TClusteredResourceItem *TClusteredResourceCollection::ItemByName(const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const TClusteredResourceItem *r) { return SameTextAZ(r->Name, AName); });
}

TClusteredResourceItem *TClusteredResourceCollection::ItemById(const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const TClusteredResourceItem *r) { return SameTextAZ(r->Id, AName); });
}

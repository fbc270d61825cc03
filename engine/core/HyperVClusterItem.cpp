#include "engine/core/HyperVClusterItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/ClusteredResource.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/ServerList.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"

#include <stdexcept>

THyperVClusterItem::THyperVClusterItem(TCollection *Collection)
    : TCollectionItem(Collection), ItemSerial(NewItemSerial())
{
    InventoryLock lock;
    if (auto *clusters = dynamic_cast<THyperVClusterCollection *>(Collection))
        MyRAVivezaz = clusters->MyRAVivezaz;
    ClusteredResources = std::make_unique<TClusteredResourceCollection>(this);
    ServerList = std::make_unique<TServerList>();
    ServerList->MyClusterItem = this;
    VMList = std::make_unique<TVMList>();
    VMList->MyClusterItem = this;
    FStatus = ssNotConnected;
}

THyperVClusterItem::~THyperVClusterItem()
{
    // A Connect that gave up waiting leaves its worker on, and the cluster thread may be refreshing
    // the cluster: neither may outlive it.
    {
        InventoryLock lock;
        Destroying = true;
    }
    GuiRelay::instance().waitFor([this] { return RunningWorkers.load() == 0; });
    InventoryLock lock;
    ClusteredResources.reset();
    ServerList.reset();
    VMList.reset();
    // Hosts and machines stay; no link to the freed cluster may outlive it.
    if (MyRAVivezaz) {
        if (THyperVServerCollection *hosts = MyRAVivezaz->HyperVServerCollection())
            for (int i = 0; i < hosts->Count(); ++i) {
                THyperVClusterItem *self = this;
                hosts->GetItem(i)->FHyperVCluster.compare_exchange_strong(self, nullptr);
            }
        if (TVirtualMachineCollection *machines = MyRAVivezaz->VirtualMachineCollection())
            for (int i = 0; i < machines->Count(); ++i)
                if (machines->GetItem(i)->FHyperVCluster == this)
                    machines->GetItem(i)->FHyperVCluster = nullptr;
        MyRAVivezaz->ItemFreed(this);
    }
    if (auto *clusters = dynamic_cast<THyperVClusterCollection *>(Collection()))
        clusters->Detach(this);
}

THyperVClusterCollection::THyperVClusterCollection(THyperV_Manager *AOwner) : MyRAVivezaz(AOwner) {}

THyperVClusterCollection::~THyperVClusterCollection()
{
    // Each cluster waits for its Connect workers, so none is freed with the lock held.
    for (;;) {
        THyperVClusterItem *last;
        {
            InventoryLock lock;
            if (Count() == 0)
                break;
            last = GetItem(Count() - 1);
        }
        delete last;
    }
}

THyperVClusterItem *THyperVClusterCollection::Add()
{
    InventoryLock lock;
    return new THyperVClusterItem(this);
}

THyperVClusterItem *THyperVClusterCollection::Insert(int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("cluster index out of range");
    THyperVClusterItem *item = Add();
    item->SetIndex(Index);
    return item;
}

void THyperVClusterCollection::Detach(THyperVClusterItem *item)
{
    RemoveItem(item);
}

THyperVClusterItem *THyperVClusterCollection::ItemByName(const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVClusterItem *c) { return SameTextAZ(c->FClusterNameOrIP, AName); });
}

THyperVClusterItem *THyperVClusterCollection::ItemBySerial(uint64_t serial) const
{
    InventoryLock lock;
    return m_bySerial.find(*this, serial);
}

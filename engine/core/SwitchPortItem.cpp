#include "engine/core/SwitchPortItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"

#include <stdexcept>

THyperVNWSwitchPortItem::THyperVNWSwitchPortItem(TCollection *Collection)
    : TCollectionItem(Collection), LastPoll(platform::Clock::current().now())
{
}

THyperVNWSwitchPortItem::~THyperVNWSwitchPortItem() = default;

THyperVNWSwitchPortCollection::THyperVNWSwitchPortCollection(void * /*AOwner*/) {}

THyperVNWSwitchPortCollection::~THyperVNWSwitchPortCollection()
{
    InventoryLock lock;
    Clear();
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::Add(TWMIVersionType AwmiVersion)
{
    // The count and the insertion under one hold, so a delete between them cannot make it raise.
    InventoryLock lock;
    return Insert(Count(), AwmiVersion);
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::Insert(int Index, TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new THyperVNWSwitchPortItem(this);
    item->SetIndex(Index);
    item->FwmiVersion = AwmiVersion;
    item->MyRAVivezaz = MyRAVivezaz;
    return item;
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::ItemByName(const QString &ASWName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVNWSwitchPortItem *p) { return SameTextAZ(p->FName, ASWName); });
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::ItemByElementName(const QString &AElementName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVNWSwitchPortItem *p) { return p->FElementName == AElementName; });
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::ItemBySwitch(const QString &ASystemName,
                                                                     int &StartFomIndex) const
{
    InventoryLock lock;
    if (StartFomIndex < 0)
        return nullptr;
    for (int i = StartFomIndex; i < Count(); ++i) {
        if (THyperVNWSwitchPortItem *p = GetItem(i); p->FSystemName == ASystemName) {
            StartFomIndex = i;
            return p;
        }
    }
    return nullptr;
}

THyperVNWSwitchPortItem *THyperVNWSwitchPortCollection::ItemByPath(const QString &APath) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVNWSwitchPortItem *p) { return p->FPath == APath; });
}

#include "engine/core/SwitchItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"

#include <stdexcept>

THyperVNWSwitchItem::THyperVNWSwitchItem(TCollection *Collection)
    : TCollectionItem(Collection), LastPoll(platform::Clock::current().now())
{
}

THyperVNWSwitchItem::~THyperVNWSwitchItem() = default;

THyperVNWSwitchCollection::THyperVNWSwitchCollection(void * /*AOwner*/) {}

THyperVNWSwitchCollection::~THyperVNWSwitchCollection()
{
    InventoryLock lock;
    Clear();
}

THyperVNWSwitchItem *THyperVNWSwitchCollection::Add(TWMIVersionType AwmiVersion)
{
    // The count and the insertion under one hold, so a delete between them cannot make it raise.
    InventoryLock lock;
    return Insert(Count(), AwmiVersion);
}

THyperVNWSwitchItem *THyperVNWSwitchCollection::Insert(int Index, TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new THyperVNWSwitchItem(this);
    item->SetIndex(Index);
    item->FwmiVersion = AwmiVersion;
    item->MyRAVivezaz = MyRAVivezaz;
    return item;
}

THyperVNWSwitchItem *THyperVNWSwitchCollection::ItemByName(const QString &ASWName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVNWSwitchItem *s) { return SameTextAZ(s->FName, ASWName); });
}

THyperVNWSwitchItem *THyperVNWSwitchCollection::ItemByElementName(const QString &AElementName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVNWSwitchItem *s) { return SameTextAZ(s->FElementName, AElementName); });
}

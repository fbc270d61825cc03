#include "engine/core/ConcreteJobItem.h"

#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"

#include <stdexcept>

TConcreteJobCollection::TConcreteJobCollection(void * /*AOwner*/) {}

TConcreteJobCollection::~TConcreteJobCollection()
{
    InventoryLock lock;
    Clear();
}

TConcreteJobItem *TConcreteJobCollection::Add()
{
    // The count and the insertion under one hold, so a delete between them cannot make it raise.
    InventoryLock lock;
    return Insert(Count());
}

TConcreteJobItem *TConcreteJobCollection::Insert(int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new TConcreteJobItem(this);
    item->SetIndex(Index);
    item->FCreatedDateTime = platform::Clock::current().now();
    return item;
}

TConcreteJobItem *TConcreteJobCollection::ItemByInstanceID(const QString &AInstanceID) const
{
    InventoryLock lock;
    return FindFirst([&](const TConcreteJobItem *j) { return j->FInstanceID == AInstanceID; });
}

TConcreteJobItem *TConcreteJobCollection::ItemByComputerSystemName(const QString &AComputerSystemName,
                                                                   int &SIndex) const
{
    InventoryLock lock;
    if (SIndex < 0)
        return nullptr;
    for (int i = SIndex; i < Count(); ++i) {
        if (TConcreteJobItem *j = GetItem(i); j->FComputerSystemName == AComputerSystemName) {
            SIndex = i;
            return j;
        }
    }
    return nullptr;
}

/*
 * Implements an ordered list that owns its items, with a set of their addresses beside it. Items
 * enter through their constructor and leave through their destructor, so deleting an item is all
 * it takes to remove it. InsertItem and RemoveItem change list, set and change counter together
 * under the inventory lock, which is taken again in nested calls and must allow that.
 */
#include "engine/core/Collection.h"

#include "engine/core/InventoryLock.h"

#include <algorithm>
#include <string>

EListError::EListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
{
}

TCollectionItem::TCollectionItem(TCollection *collection)
{
    if (collection)
        collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem()
{
    if (m_collection)
        m_collection->RemoveItem(this);
}

int TCollectionItem::Index() const
{
    return m_collection ? m_collection->IndexOf(this) : -1;
}

void TCollectionItem::SetIndex(int index)
{
    InventoryLock lock;
    if (!m_collection)
        return;
    auto &items = m_collection->m_items;
    const int current = Index();
    // An index out of range moves the item to the nearest end: 9 in a list of 4 becomes 3.
    index = std::clamp(index, 0, int(items.size()) - 1);
    if (current == index)
        return;
    // The target counts after the removal: moving A to 2 in A, B, C, D leaves B, C, D and then
    // gives B, C, A, D.
    items.erase(items.begin() + current);
    items.insert(items.begin() + index, this);
}

TCollection::~TCollection()
{
    // Not the virtual Clear: a derived collection has emptied itself in its own destructor.
    InventoryLock lock;
    // Each delete shortens the list through the item's destructor, which is what ends the loop.
    while (!m_items.empty())
        delete m_items.back();
}

int TCollection::Count() const
{
    InventoryLock lock;
    return int(m_items.size());
}

TCollectionItem *TCollection::Items(int index) const
{
    InventoryLock lock;
    // A caller that skipped the count test gets the error, never a null item.
    if (index < 0 || index >= int(m_items.size()))
        throw EListError(index);
    return m_items[size_t(index)];
}

int TCollection::IndexOf(const TCollectionItem *item) const
{
    InventoryLock lock;
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

bool TCollection::Contains(const TCollectionItem *item) const
{
    InventoryLock lock;
    // Looks up the address without reading through it, so a pointer to a freed item may be asked
    // about. A new item at the same address also answers true.
    return m_members.count(item) != 0;
}

void TCollection::Delete(int index)
{
    InventoryLock lock;
    // Items throws on a bad index before anything is deleted.
    delete Items(index);
}

void TCollection::Clear()
{
    InventoryLock lock;
    while (!m_items.empty())
        delete m_items.back();
}

void TCollection::InsertItem(TCollectionItem *item, int index)
{
    InventoryLock lock;
    item->m_collection = this;
    m_members.insert(item);
    ++m_changes;
    if (index < 0 || index >= Count())
        m_items.push_back(item);
    else
        m_items.insert(m_items.begin() + index, item);
}

void TCollection::RemoveItem(TCollectionItem *item)
{
    InventoryLock lock;
    // Items mostly go from the end (a host frees its machines the last first).
    const auto it = std::find(m_items.rbegin(), m_items.rend(), item);
    // The base of a reverse iterator lies one place further on, hence the step: in A, B, C a hit
    // on B has its base at C, and the next one's base is B.
    if (it != m_items.rend())
        m_items.erase(std::next(it).base());
    m_members.erase(item);
    ++m_changes;
    item->m_collection = nullptr;
}

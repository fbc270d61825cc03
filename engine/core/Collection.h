#pragma once
// The owned collection of the engine's records: a collection owns its items, an item knows its
// collection and its index, freeing an item takes it out of its collection, and clearing frees the
// items from the last to the first.
//
// Threads: a collection and its items are guarded by the engine's inventory lock
// (InventoryLock.h). Each operation of a collection takes it for itself, so a walk that another
// thread's additions meet never reads the list while it changes; a walk that must see one state
// from its first item to its last, or that uses the items it finds, holds it around the walk,
// and never across a WMI call or a relay to the GUI thread.
#include <cstdint>
#include <stdexcept>
#include <unordered_set>
#include <vector>

class TCollection;

// The index error of the collections: an index outside 0..Count-1.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

class TCollectionItem {
public:
    explicit TCollectionItem(TCollection *collection);
    virtual ~TCollectionItem();
    TCollectionItem(const TCollectionItem &) = delete;
    TCollectionItem &operator=(const TCollectionItem &) = delete;

    TCollection *Collection() const { return m_collection; }
    int Index() const;            // -1 when in no collection
    void SetIndex(int index);     // moves the item within its collection

private:
    friend class TCollection;
    TCollection *m_collection = nullptr;
};

class TCollection {
public:
    TCollection() = default;
    virtual ~TCollection();       // frees every item, the last first
    TCollection(const TCollection &) = delete;
    TCollection &operator=(const TCollection &) = delete;

    int Count() const;
    TCollectionItem *Items(int index) const;   // EListError outside 0..Count-1
    int IndexOf(const TCollectionItem *item) const;
    // Whether the item is one of this collection's, without a scan: the liveness tests of the
    // refreshes ask it once per machine and step.
    bool Contains(const TCollectionItem *item) const;
    // Counts the items added and removed, for indexes that read the collection again after it changed.
    uint64_t Changes() const { return m_changes; }
    // Frees the item at index; EListError outside 0..Count-1. The hosts' collection overrides it
    // (and Clear): a host is taken out at once and freed once its threads have ended.
    virtual void Delete(int index);
    virtual void Clear();

protected:
    // Appends (index -1 or Count) or inserts at index; the item's constructor calls this.
    void InsertItem(TCollectionItem *item, int index = -1);
    void RemoveItem(TCollectionItem *item);

private:
    friend class TCollectionItem;
    std::vector<TCollectionItem *> m_items;
    std::unordered_set<const TCollectionItem *> m_members;   // the same items, for Contains
    uint64_t m_changes = 0;
};

// A collection of one item class: typed access, adding through the item's constructor.
template <class Item>
class TOwnedCollection : public TCollection {
public:
    Item *GetItem(int index) const { return static_cast<Item *>(Items(index)); }
    Item *operator[](int index) const { return GetItem(index); }

    template <class Pred>
    Item *FindFirst(Pred pred) const
    {
        for (int i = 0; i < Count(); ++i)
            if (Item *item = GetItem(i); pred(item))
                return item;
        return nullptr;
    }
};

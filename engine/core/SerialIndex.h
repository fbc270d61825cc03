#pragma once
// Finds an item of a collection by its serial without a scan: an entry is trusted only while its
// address is still one of the collection's and its serial the same, and the index is read anew
// when a look-up misses after the collection changed. Guarded by InventoryLock like the collection.
#include "engine/core/Collection.h"

#include <cstdint>
#include <unordered_map>

template <class Item>
class TSerialIndex {
public:
    Item *find(const TOwnedCollection<Item> &items, uint64_t serial) const
    {
        if (Item *item = lookUp(items, serial))
            return item;
        if (m_readAt == items.Changes() && m_read)
            return nullptr;   // nothing came since the index was read: none has the serial
        m_bySerial.clear();
        m_bySerial.reserve(size_t(items.Count()));
        for (int i = 0; i < items.Count(); ++i) {
            Item *item = items.GetItem(i);
            m_bySerial.emplace(item->ItemSerial, item);   // the first of a serial, as a scan finds it
        }
        m_readAt = items.Changes();
        m_read = true;
        return lookUp(items, serial);
    }

private:
    Item *lookUp(const TOwnedCollection<Item> &items, uint64_t serial) const
    {
        const auto it = m_bySerial.find(serial);
        // The address is tested before the item is read: a freed item is never touched.
        if (it == m_bySerial.end() || !items.Contains(it->second) || it->second->ItemSerial != serial)
            return nullptr;
        return it->second;
    }

    mutable std::unordered_map<uint64_t, Item *> m_bySerial;
    mutable uint64_t m_readAt = 0;
    mutable bool m_read = false;
};

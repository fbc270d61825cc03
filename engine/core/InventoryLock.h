#pragma once
// The one lock that guards the engine's records (collections, items and their fields that more
// than one thread touches). It is recursive, so an operation that holds it may call another that
// takes it. Never hold it across a WMI call or while waiting for the GUI thread.
#include <mutex>

std::recursive_mutex &inventoryMutex();

class InventoryLock {
public:
    InventoryLock() : m_lock(inventoryMutex()) {}

private:
    std::lock_guard<std::recursive_mutex> m_lock;
};

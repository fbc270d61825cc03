#include "engine/core/InventoryLock.h"

std::recursive_mutex &inventoryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

#include "engine/core/EngineTypes.h"

#include <atomic>

uint64_t NewItemSerial()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

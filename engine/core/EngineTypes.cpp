#include "engine/core/EngineTypes.h"

#include <atomic>
#include <string>

uint64_t NewItemSerial()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

EStringListError::EStringListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
{
}

QString UpTimeText(qint64 spanMs)
{
    if (spanMs < 0)
        spanMs = -spanMs;
    const qint64 seconds = spanMs / 1000;
    // Written into one buffer: the tree shows a text like this for every running machine.
    char text[32];
    char *end = text + sizeof text;
    char *at = end;
    auto twoDigits = [&](qint64 value) {
        *--at = char('0' + value % 10);
        *--at = char('0' + value / 10 % 10);
    };
    twoDigits(seconds % 60);
    *--at = ':';
    twoDigits(seconds / 60 % 60);
    *--at = ':';
    twoDigits(seconds / 3600 % 24);
    *--at = ':';
    qint64 days = seconds / 86400;
    twoDigits(days % 100);
    for (days /= 100; days > 0; days /= 10)
        *--at = char('0' + days % 10);
    const int length = int(end - at);
    return QString::fromLatin1(at, length);
}

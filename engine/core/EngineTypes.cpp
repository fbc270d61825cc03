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
    const qint64 parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    QString text;
    for (qint64 part : parts) {
        if (!text.isEmpty())
            text += u':';
        text += QString::number(part).rightJustified(2, u'0');
    }
    return text;
}

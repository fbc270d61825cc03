#pragma once
// The guest screen as GetSummaryInformation returns it: width x height pixels, RGB 5-6-5, two
// bytes a pixel with the low byte first, the top row first, as a uint8 array.
#include "wmi/CimValue.h"

#include <QString>

namespace lab {

// A picture of a guest desktop that is the same for the same seed and tick; the tick moves a
// bar across it, so that a running machine's thumbnail changes with time.
wmi::Value thumbnailImage(const QString &seed, int width, int height, int64_t tick);

} // namespace lab

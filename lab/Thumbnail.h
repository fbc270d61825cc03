#pragma once
// The guest screen as GetSummaryInformation returns it: width x height pixels, RGB 5-6-5, two
// bytes a pixel with the low byte first, the top row first, as a uint8 array.
#include "wmi/CimValue.h"

#include <QString>

#include <cstdint>

namespace lab {

// A picture of a guest desktop that is the same for the same seed and tick: the desktop has a
// colour of its own, a mark of sixteen cells across the top left corner (white for a set bit,
// lowest bit first) tells the seed apart, and the tick moves a bar across a window, so that a
// running machine's thumbnail changes with time.
wmi::Value thumbnailImage(const QString &seed, int width, int height, int64_t tick);

// What a reader needs to tell which machine (or snapshot) a picture shows.
uint16_t thumbnailBackground(const QString &seed);   // the desktop's colour, 5-6-5
uint16_t thumbnailMark(const QString &seed);
int thumbnailMarkCellWidth(int width);               // cell i covers columns [i*w, (i+1)*w) of row 0
inline constexpr uint16_t kThumbnailMarkSet = 0xFFFF;
inline constexpr uint16_t kThumbnailMarkClear = 0x0000;

} // namespace lab

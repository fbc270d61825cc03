#include "lab/Thumbnail.h"

#include <QCryptographicHash>

#include <algorithm>
#include <vector>

namespace lab {

namespace {

uint16_t rgb565(int r, int g, int b)
{
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Stable across runs and builds, unlike qHash.
QByteArray digestOf(const QString &seed)
{
    return QCryptographicHash::hash(seed.toUpper().toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

uint16_t thumbnailBackground(const QString &seed)
{
    const QByteArray d = digestOf(seed);
    // Mid-tones, so that neither the white nor the black cells of the mark vanish in it.
    return rgb565(40 + uint8_t(d[0]) % 160, 40 + uint8_t(d[1]) % 160, 40 + uint8_t(d[2]) % 160);
}

uint16_t thumbnailMark(const QString &seed)
{
    const QByteArray d = digestOf(seed);
    return uint16_t(uint8_t(d[3]) | uint8_t(d[4]) << 8);
}

int thumbnailMarkCellWidth(int width)
{
    return std::max(1, width / 40);
}

wmi::Value thumbnailImage(const QString &seed, int width, int height, int64_t tick)
{
    const uint16_t background = thumbnailBackground(seed);
    const uint16_t mark = thumbnailMark(seed);
    const uint16_t window = rgb565(230, 230, 230);
    const uint16_t title = rgb565(0, 90, 170);
    const uint16_t taskbar = rgb565(20, 20, 30);
    const uint16_t bar = rgb565(40, 180, 60);

    const int wx0 = width / 6, wx1 = width * 5 / 6, wy0 = height / 6, wy1 = height * 2 / 3;
    const int titleRows = std::max(1, height / 20);
    const int taskRows = std::max(1, height / 15);
    const int markRows = std::max(1, height / 30);
    const int cell = thumbnailMarkCellWidth(width);
    const int barY0 = wy1 - height / 8, barY1 = wy1 - height / 12;
    const int barWidth = (wx1 - wx0 - 4) * int(tick % 20 + 1) / 20;

    std::vector<wmi::Value> bytes;
    bytes.reserve(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t p = background;
            if (y < markRows && x < 16 * cell)
                p = (mark >> (x / cell)) & 1 ? kThumbnailMarkSet : kThumbnailMarkClear;
            else if (y >= height - taskRows)
                p = taskbar;
            else if (x >= wx0 && x < wx1 && y >= wy0 && y < wy1) {
                p = y < wy0 + titleRows ? title : window;
                if (y >= barY0 && y < barY1 && x >= wx0 + 2 && x < wx0 + 2 + barWidth)
                    p = bar;
            }
            bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, p & 0xFF));
            bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, p >> 8));
        }
    }
    return wmi::Value::array(wmi::CimType::UInt8, std::move(bytes));
}

} // namespace lab

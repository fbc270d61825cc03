#include "lab/Thumbnail.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace lab {

namespace {
uint16_t rgb565(int r, int g, int b)
{
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
} // namespace

wmi::Value thumbnailImage(const QString &seed, int width, int height, int64_t tick)
{
    const uint32_t h = qHash(seed);
    const int br = 40 + int(h % 80), bg = 60 + int((h >> 8) % 100), bb = 120 + int((h >> 16) % 120);
    const uint16_t background = rgb565(br, bg, bb);
    const uint16_t window = rgb565(230, 230, 230);
    const uint16_t title = rgb565(0, 90, 170);
    const uint16_t taskbar = rgb565(20, 20, 30);
    const uint16_t bar = rgb565(40, 180, 60);

    const int wx0 = width / 6, wx1 = width * 5 / 6, wy0 = height / 6, wy1 = height * 2 / 3;
    const int titleRows = std::max(1, height / 20);
    const int taskRows = std::max(1, height / 15);
    const int barY0 = wy1 - height / 8, barY1 = wy1 - height / 12;
    const int barWidth = (wx1 - wx0 - 4) * int(tick % 20 + 1) / 20;

    std::vector<wmi::Value> bytes;
    bytes.reserve(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t p = background;
            if (y >= height - taskRows)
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

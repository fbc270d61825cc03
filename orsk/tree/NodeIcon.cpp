/*
 * Paints two pictures from the image list side by side into one icon and caches it by the pair of
 * indices, so each pair is painted once.
 */
#include "orsk/tree/NodeIcon.h"

#include "orsk/tree/ImageList.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace orsk {

QIcon nodeIcon(int image, int stateImage)
{
    static QHash<int, QIcon> cache;
    // Adding 1 makes room for index -1: image 1 with stateImage 12 gives 2 * 64 + 13 = 141.
    const int key = (image + 1) * 64 + (stateImage + 1);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QPixmap pixmap(kNodeIconSize);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const QIcon state = imageListIcon(stateImage);
        if (!state.isNull())
            state.paint(&painter, QRect(0, 0, 16, 16));
        const QIcon normal = imageListIcon(image);
        if (!normal.isNull())
            normal.paint(&painter, QRect(18, 0, 16, 16));
    }
    QIcon icon(pixmap);
    cache.insert(key, icon);
    return icon;
}

}

#pragma once
// The pictures of the shared picture list, drawn in code: each draws itself on a 16 x 16 canvas,
// antialiased, so that it scales to any size. They stand in where the icon theme has no picture.
#include <QPixmap>

#include <span>

class QPainter;

namespace orsk {

using PaintPicture = void (*)(QPainter &);

// One picture of the list: its index, the freedesktop icon name tried first (empty: none fits),
// and how to draw it when the theme has none.
struct ImageListPicture {
    int index;
    const char *themeName;
    PaintPicture paint;
};

// Every index that has a picture, in index order.
std::span<const ImageListPicture> imageListPictures();

// A picture drawn into a transparent pixmap of size x size pixels.
QPixmap drawPicture(PaintPicture paint, int size);

namespace pictures {
void pause(QPainter &p);
void play(QPainter &p);
void reset(QPainter &p);
void floppy(QPainter &p);
void error(QPainter &p);
void powerOff(QPainter &p);
void gear(QPainter &p);
void stopwatch(QPainter &p);
void reboot(QPainter &p);
void plugsJoined(QPainter &p);
void serverTower(QPainter &p);
void plugsApart(QPainter &p);
void info(QPainter &p);
void warning(QPainter &p);
void add(QPainter &p);
void lightning(QPainter &p);
void infoBubble(QPainter &p);
void monitor(QPainter &p);
void settings(QPainter &p);
void close(QPainter &p);
void fullScreen(QPainter &p);
void search(QPainter &p);
void management(QPainter &p);
void suspend(QPainter &p);
void apply(QPainter &p);
void remove(QPainter &p);
void refresh(QPainter &p);
void camera(QPainter &p);
void opticalDisc(QPainter &p);
void eject(QPainter &p);
void empty(QPainter &p);
void greenDot(QPainter &p);
void cluster(QPainter &p);
void thumbUp(QPainter &p);
void thumbDown(QPainter &p);
void question(QPainter &p);
}

}

/*
 * Stores the main window's placement in the settings file, reads it back, and fits a stored
 * rectangle to the present screens. An absent key leaves its optional empty, so the caller can
 * tell a missing value from a stored 0. placeOnScreens() touches no file: it works on plain
 * rectangles and changes the position only when too little of the title band shows.
 */
#include "orsk/storage/WindowPlacement.h"

#include "orsk/storage/SettingsFile.h"

#include <algorithm>

namespace orsk {

namespace {

const QString kStartPanel = QStringLiteral("Settings\\StartPanel");
const QString kWindowState = QStringLiteral("Settings\\WindowState");
const QString kTop = QStringLiteral("Settings\\WindowTop");
const QString kLeft = QStringLiteral("Settings\\WindowLeft");
const QString kWidth = QStringLiteral("Settings\\WindowWidth");
const QString kHeight = QStringLiteral("Settings\\WindowHeight");

// The part of a window that must show on a screen for the user to reach it.
constexpr int kTitleBand = 32;
constexpr int kMinVisibleWidth = 64;

qint64 area(const QRect &r)
{
    return r.isValid() ? qint64(r.width()) * r.height() : 0;
}

} // namespace

WindowPlacement readPlacement(SettingsFile &file)
{
    WindowPlacement p;
    if (file.pathExists(kStartPanel))
        p.StartPanel = file.readInteger(kStartPanel, 0);
    if (file.pathExists(kWindowState))
        p.WindowState = file.readInteger(kWindowState, 0);
    if (file.pathExists(kTop))
        p.Geometry = QRect(file.readInteger(kLeft, 0), file.readInteger(kTop, 0), file.readInteger(kWidth, 0),
                           file.readInteger(kHeight, 0));
    return p;
}

bool writePlacement(SettingsFile &file, bool startPanelVisible, int windowState, const std::optional<QRect> &geometry)
{
    // The outer update turns up to six writes into one commit; without geometry the four rectangle
    // keys keep their former values.
    file.beginUpdate();
    file.writeInteger(kStartPanel, startPanelVisible ? 1 : 0);
    file.writeInteger(kWindowState, windowState);
    if (geometry) {
        file.writeInteger(kTop, geometry->top());
        file.writeInteger(kLeft, geometry->left());
        file.writeInteger(kWidth, geometry->width());
        file.writeInteger(kHeight, geometry->height());
    }
    return file.endUpdate();
}

QRect placeOnScreens(const QRect &stored, const QSize &designedSize, const QList<QRect> &screens)
{
    QRect r(stored.topLeft(), stored.width() > 0 && stored.height() > 0 ? stored.size() : designedSize);
    if (screens.isEmpty())
        return r;
    const QRect band(r.left(), r.top(), r.width(), std::min(r.height(), kTitleBand));
    for (const QRect &s : screens) {
        const QRect seen = band.intersected(s);
        // The band's full height must show on one screen, so a top edge one pixel above that
        // screen already fails the test.
        if (seen.width() >= std::min(r.width(), kMinVisibleWidth) && seen.height() >= band.height())
            return r;
    }
    QRect target = screens.first();
    qint64 best = 0;
    for (const QRect &s : screens) {
        if (area(r.intersected(s)) > best) {
            best = area(r.intersected(s));
            target = s;
        }
    }
    // Shrinking comes first because std::clamp needs an upper bound not below the lower one. On a
    // 1920 wide screen starting at 0, a 1000 wide window stored at left 1900 shows only 20 pixels
    // and moves to 920.
    r.setSize(r.size().boundedTo(target.size()));
    r.moveLeft(std::clamp(r.left(), target.left(), target.left() + target.width() - r.width()));
    r.moveTop(std::clamp(r.top(), target.top(), target.top() + target.height() - r.height()));
    return r;
}

} // namespace orsk

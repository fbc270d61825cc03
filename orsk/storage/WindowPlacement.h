#pragma once
// The main window's placement keys under "Settings", and where a stored placement may be applied.
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace orsk {

class SettingsFile;

struct WindowPlacement {
    std::optional<int> StartPanel;     // "Settings\StartPanel": 1 shown, 0 hidden
    std::optional<int> WindowState;    // "Settings\WindowState": 0 normal, 1 minimised, 2 maximised
    // "Settings\WindowLeft", "WindowTop", "WindowWidth", "WindowHeight", read when "WindowTop" is
    // stored (a missing one reads 0).
    std::optional<QRect> Geometry;
};

WindowPlacement readPlacement(SettingsFile &file);
// Writes the start panel and the state, and the geometry when one is given (the window is not
// maximised); one commit. False when it failed.
bool writePlacement(SettingsFile &file, bool startPanelVisible, int windowState, const std::optional<QRect> &geometry);

// Where to put a window stored at `stored` on the screens' available areas: a zero or negative
// size takes designedSize; a window whose title band is not on any screen is moved (and shrunk
// when larger) onto the screen it overlaps most, or the first one.
QRect placeOnScreens(const QRect &stored, const QSize &designedSize, const QList<QRect> &screens);

} // namespace orsk

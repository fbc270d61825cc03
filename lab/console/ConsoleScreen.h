#pragma once
// What the console of a lab machine shows: its name and state, and its guest's screen (the picture
// the host's thumbnails are made from) while it is on. Drawn anew for each frame so that a running
// guest's screen moves.
#include <QImage>
#include <QString>

namespace lab {

class Host;

struct ConsoleView {
    bool found = false;        // the host has the machine (or it is the host's own desktop)
    bool hostDesktop = false;  // no machine named: the host's desktop
    QString title;             // the machine's display name, or the host's computer name
    QString machineId;
    QString stateText;         // "Running", "Off", "Saved", "Paused"
    bool on = false;           // running or paused: the guest's screen shows
    bool moving = false;       // running: the guest's screen changes with time
    int64_t tick = 0;          // the lab clock's second, for the guest's screen
};

// The machine's view now (machineId empty: the host's desktop).
ConsoleView consoleView(Host &host, const QString &machineId);

// frame counts the frames of this connection; the activity mark of a running guest follows it.
QImage drawConsoleScreen(const ConsoleView &view, QSize size, quint64 frame);

} // namespace lab

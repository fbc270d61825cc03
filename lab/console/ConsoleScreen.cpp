/*
 * Builds the picture that a console connection gets. Control runs in two steps: consoleView()
 * copies what is needed about one machine, or about the host itself, into a plain ConsoleView, and
 * drawConsoleScreen() paints from that copy without going back to the host's state. The guest's
 * picture is generated from the machine's id and a second count, so equal views and frame numbers
 * give equal guest pictures and marks.
 */
#include "lab/console/ConsoleScreen.h"

#include "lab/Host.h"
#include "lab/HostState.h"
#include "lab/Thumbnail.h"

#include <QGuiApplication>
#include <QPainter>

namespace lab {

namespace {

QString stateText(MachineState state)
{
    switch (state) {
    case MachineState::Running: return QStringLiteral("Running");
    case MachineState::Off: return QStringLiteral("Off");
    case MachineState::Saved: return QStringLiteral("Saved");
    case MachineState::Paused: return QStringLiteral("Paused");
    }
    // Reached only by a value outside the four cases, which gives a null string.
    return {};
}

// The guest's screen as the host's thumbnails show it (RGB 5-6-5, low byte first, top row first).
QImage guestScreen(const QString &seed, int64_t tick)
{
    constexpr int w = 320, h = 240;
    const wmi::Value pixels = thumbnailImage(seed, w, h, tick);
    const std::vector<wmi::Value> &bytes = pixels.elements();
    QImage image(w, h, QImage::Format_RGB16);
    // Two bytes a pixel make 320 * 240 * 2 = 153600 bytes; with fewer, the loop below would read
    // past the end, so a null image is returned and nothing is painted for it.
    if (bytes.size() < size_t(w * h * 2))
        return {};
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x) * 2;
            line[x] = quint16(bytes[i].toUInt64() | (bytes[i + 1].toUInt64() << 8));
        }
    }
    return image;
}

} // namespace

ConsoleView consoleView(Host &host, const QString &machineId)
{
    ConsoleView v;
    if (machineId.isEmpty()) {
        v.found = true;
        v.hostDesktop = true;
        v.title = host.computerName();
        v.stateText = QStringLiteral("Running");
        return v;
    }
    // All that the view needs is copied inside the callback, so no pointer to the machine is used
    // after it. An id that the host does not know leaves v at its defaults, with found false.
    host.withState([&](HostState &s) {
        if (const MachineRuntime *m = s.machine(machineId)) {
            v.found = true;
            v.machineId = m->description().id;
            v.title = m->description().elementName;
            v.stateText = stateText(m->state());
            v.on = m->isOn();
            v.moving = m->state() == MachineState::Running;
            v.tick = s.nowMono() / 1000;
        }
    });
    return v;
}

QImage drawConsoleScreen(const ConsoleView &view, QSize size, quint64 frame)
{
    QImage screen(size, QImage::Format_RGB32);
    screen.fill(view.hostDesktop ? QColor(0, 90, 158) : QColor(16, 16, 24));
    QPainter p(&screen);
    const QRect area(0, 0, size.width(), size.height());
    if (view.on) {
        // A guest that is on but not moving is drawn at tick 0, so its picture stays the same from
        // frame to frame.
        const QImage guest = guestScreen(view.machineId, view.moving ? view.tick : 0);
        // Centres the guest at twice its 320 by 240 size; on a 1024 by 768 screen the centre is
        // (511, 383) and the target starts at (191, 143).
        const QRect target(area.center().x() - 320, area.center().y() - 240, 640, 480);
        p.drawImage(target, guest);
        if (view.moving) {
            // Activity of a running guest: a mark that walks along the bottom of its screen.
            const int x = target.left() + int((frame * 8) % quint64(target.width() - 32));
            p.fillRect(QRect(x, target.bottom() - 8, 32, 8), QColor(240, 240, 240));
        } else {
            // A half-transparent black layer dims the guest that stands still.
            p.fillRect(target, QColor(0, 0, 0, 140));
        }
    }
    // Text needs the fonts of a GUI application; a bare core application draws the picture alone.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(28);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 16, size.width(), 40), Qt::AlignCenter, view.title);
        f.setPixelSize(18);
        f.setBold(false);
        p.setFont(f);
        QString line = view.hostDesktop ? QStringLiteral("Hyper-V host") : view.stateText;
        if (!view.on && !view.hostDesktop)
            line = QStringLiteral("The virtual machine '%1' is %2.").arg(view.title, view.stateText.toLower());
        p.drawText(QRect(0, size.height() - 56, size.width(), 32), Qt::AlignCenter, line);
    }
    return screen;
}

} // namespace lab

#include "orsk/tree/ImageList.h"

#include "orsk/tree/ImageListPictures.h"

#include <QCoreApplication>
#include <QPainter>

#include <array>

namespace orsk {

namespace {

using namespace pictures;

// Index, theme name, picture. Indices that no window uses have no row.
constexpr ImageListPicture kPictures[] = {
    {0, "media-playback-pause", pause},           // machine paused; Pause VM
    {1, "media-playback-start", play},            // machine running; Start VM
    {2, "media-skip-backward", reset},            // Reset VM
    {3, "media-floppy", floppy},                  // machine saved; Suspend VM in the menu
    {4, "dialog-error", error},                   // resource failed; error record
    {5, "system-shutdown", powerOff},             // Shutdown OS, Power OFF VM
    {6, "preferences-system", gear},              // machine in another state; resource state 1
    {7, "appointment-soon", stopwatch},           // resource pending
    {8, "system-reboot", reboot},                 // Reboot VM
    {12, "network-connect", plugsJoined},         // host or cluster connected
    {13, "network-server", serverTower},          // host
    {16, "network-disconnect", plugsApart},       // host or cluster not connected
    {17, "dialog-information", info},             // status unknown; information record
    {18, "dialog-warning", warning},              // host without Hyper-V; removals; warning record
    {19, "list-add", add},                        // new machine, new host, insert an image
    {20, "", lightning},                          // connecting; the console's connect button
    {21, "", infoBubble},                         // machine state 7 or 8
    {22, "video-display", monitor},               // Connect; console tabs
    {23, "document-properties", settings},        // Settings...
    {24, "window-close", close},                  // the console's close button
    {25, "view-fullscreen", fullScreen},          // the console's full-screen button
    {26, "edit-find", search},                    // Search
    {27, "applications-system", management},      // the Management tab; the console's machine menu
    {28, "system-suspend", suspend},              // the Suspend VM action
    {29, "dialog-ok-apply", apply},               // apply in the settings dialog
    {30, "list-remove", remove},                  // remove in the settings dialog
    {32, "view-refresh", refresh},                // machine state 10 or 11; Refresh; updating
    {33, "window-close", close},                  // close in the settings dialog
    {35, "camera-photo", camera},                 // Snapshot
    {36, "drive-optical", opticalDisc},           // CD/DVD drives
    {37, "media-eject", eject},                   // eject an image
    {39, "", empty},                              // no state image: keeps the row's indentation
    {40, "", greenDot},                           // clustered machine, resource with a machine
    {41, "network-workgroup", cluster},           // cluster
    {42, "", thumbUp},                            // resource online; Bring Online
    {43, "", thumbDown},                          // resource offline; Bring Offline
    {44, "dialog-question", question},            // resource in another state
};

static_assert(std::size(kPictures) > 0 && kPictures[std::size(kPictures) - 1].index < ImageListCount);

QIcon buildIcon(const ImageListPicture &picture)
{
    QIcon drawn;
    drawn.addPixmap(drawPicture(picture.paint, 16));
    drawn.addPixmap(drawPicture(picture.paint, 32));
    if (!*picture.themeName)
        return drawn;
    // A theme that has the name only in a format this build cannot read gives no pixels.
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(picture.themeName), drawn);
    return themed.pixmap(16, 16).isNull() ? drawn : themed;
}

}

std::span<const ImageListPicture> imageListPictures()
{
    return kPictures;
}

QPixmap drawPicture(PaintPicture paint, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    paint(painter);
    return pixmap;
}

QIcon imageListIcon(int index)
{
    if (index < 0 || index >= ImageListCount)
        return {};
    // Built on first use and kept until the application object goes: the tree asks for pictures
    // on every paint (GUI thread only).
    static std::array<QIcon, ImageListCount> *icons = nullptr;
    if (!icons) {
        icons = new std::array<QIcon, ImageListCount>;
        for (const ImageListPicture &picture : kPictures)
            (*icons)[picture.index] = buildIcon(picture);
        qAddPostRoutine([] {
            delete icons;
            icons = nullptr;
        });
    }
    return (*icons)[index];
}

}

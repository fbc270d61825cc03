#pragma once
// One remote-desktop connection, as the console windows use it: connect, the frames of the remote
// screen, keyboard and mouse, and the end with its reason.
//
// Threads: each connection runs on a thread of its own, which alone calls into the remote-desktop
// library. The GUI thread never waits for it: input is queued to it, frames are copied into an
// image under a lock and announced by a queued signal, and a disconnection (or the destruction of
// the session) only asks the thread to stop; the thread frees its connection when it ends, later if
// the host does not answer.
#include "platform/rdp/RdpConnectionSettings.h"

#include <QImage>
#include <QObject>
#include <QRect>

#include <memory>

namespace platform::rdp {

// Windows' disconnection reasons that the console windows show and act on.
inline constexpr int kReasonLocal = 1;                  // we disconnected
inline constexpr int kReasonRemoteByServer = 3;         // the server closed the session
inline constexpr int kReasonDnsLookupFailed = 260;
inline constexpr int kReasonConnectFailed = 516;
inline constexpr int kReasonLogonFailed = 2055;         // the host refused the credentials
inline constexpr int kReasonFreshCredentialsRequired = 5895;

enum class MouseButton { Left, Right, Middle };

class RdpSession : public QObject {
    Q_OBJECT
public:
    explicit RdpSession(QObject *parent = nullptr);
    ~RdpSession() override;   // stops the connection without waiting for it

    // Drops the current connection (without waiting) and starts a new one.
    void connectTo(const RdpConnectionSettings &settings);
    // Asks the connection to end; returns at once. disconnected() follows with kReasonLocal.
    void disconnectSession();
    bool isConnected() const { return m_connected; }

    // The remote screen as last drawn (a copy; null before the first frame).
    QImage frame() const;
    QSize desktopSize() const;

    // Input, sent by the connection's thread in order; dropped while not connected.
    // rdpScancode: the scancode with 0x100 added for an extended key.
    void sendKey(quint32 rdpScancode, bool down);
    void sendCtrlAltDel();
    void sendMouseMove(int x, int y);
    void sendMouseButton(MouseButton button, bool down, int x, int y);
    void sendWheel(int delta, int x, int y);

    // Once per process, early and off the first connection's path: the library measures its
    // drawing routines on first use, and the keyboard map is read.
    static void prepare();
    // Connections whose threads have not ended yet (for an orderly end of a test program).
    static int runningConnections();
    static bool waitForConnectionsToEnd(int timeoutMs);

Q_SIGNALS:
    void connecting();
    void connected();
    // reason: one of the kReason codes; text: the library's description of the error, if any.
    void disconnected(int reason, const QString &text);
    void frameUpdated(const QRect &rect);
    void desktopResized(const QSize &size);

public:
    struct Worker;   // the state one connection's thread shares with this object

    void handleFrame();   // the connection's thread announced a frame

private:
    std::shared_ptr<Worker> m_worker;
    bool m_connected = false;
};

// The scancode of a key as the X server numbers it (QKeyEvent::nativeScanCode()); 0 when unknown.
quint32 rdpScancodeFromX11Keycode(quint32 keycode);
// The scancode of a Qt key where no native code is known (offscreen, synthesized keys); 0 when unknown.
quint32 rdpScancodeFromQtKey(int key);

inline constexpr quint32 kScancodeLeftControl = 0x1D;
inline constexpr quint32 kScancodeLeftAlt = 0x38;
inline constexpr quint32 kScancodeDelete = 0x153;   // extended
inline constexpr quint32 kScancodeInsert = 0x152;
inline constexpr quint32 kScancodeHome = 0x147;
inline constexpr quint32 kScancodeEnd = 0x14F;
inline constexpr quint32 kScancodeLeft = 0x14B;

} // namespace platform::rdp

#pragma once
// The remote screen of a console: paints the session's frames (scaled to fit with the aspect ratio
// kept while smart sizing is on, else at their own size) and sends the keyboard and mouse to it.
// The console's hot key (Ctrl+Alt with the chosen key) is caught here and sent as Ctrl+Alt+Del.
#include "platform/rdp/RdpSession.h"

#include <QWidget>

class TRdpWidget : public QWidget {
    Q_OBJECT
public:
    explicit TRdpWidget(QWidget *parent = nullptr);

    platform::rdp::RdpSession *Session() const { return FSession; }
    void SetSmartSizing(bool On);   // only the painting changes: the session goes on
    bool SmartSizing() const { return FSmartSizing; }
    void SetHotKey(int QtKey) { FHotKey = QtKey; }
    int HotKey() const { return FHotKey; }
    // Ctrl+Alt+Pause leaves full screen (the guest never sees it).
    std::function<void()> OnLeaveFullScreenRequest;

    // Where a point of the widget falls on the remote screen (smart sizing maps it back).
    QPoint RemotePoint(const QPoint &local) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;   // Tab belongs to the guest
    bool event(QEvent *event) override;

private:
    QRect TargetRect() const;
    void SendKey(QKeyEvent *event, bool down);
    void FrameUpdated(const QRect &rect);

    platform::rdp::RdpSession *FSession;
    QImage FFrame;           // the last frame copied from the session
    bool FSmartSizing = true;
    int FHotKey = Qt::Key_Insert;
    bool FDropHotKeyRelease = false;
};

/*
 * Shows the frames of an RDP session and turns local input into remote input. Session signals
 * replace FFrame and request a repaint; TargetRect decides where the frame is drawn, and
 * RemotePoint inverts the same rectangle for the mouse, so picture and pointer agree in both
 * scaling modes. Keys pass through the two Ctrl+Alt shortcuts before SendKey translates them.
 */
#include "dialogs/console/RdpWidget.h"

#include <QKeyEvent>
#include <QPainter>

using namespace platform::rdp;

TRdpWidget::TRdpWidget(QWidget *parent) : QWidget(parent), FSession(new RdpSession(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // paintEvent fills the exposed area with black first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
    connect(FSession, &RdpSession::frameUpdated, this, &TRdpWidget::FrameUpdated);
    connect(FSession, &RdpSession::desktopResized, this, [this] {
        FFrame = FSession->frame();
        update();
    });
}

void TRdpWidget::SetSmartSizing(bool On)
{
    FSmartSizing = On;
    update();
}

void TRdpWidget::FrameUpdated(const QRect &rect)
{
    FFrame = FSession->frame();
    if (!FSmartSizing) {
        // At its own size a changed area maps straight onto the widget. When scaled, the sizes
        // differ and the whole widget is repainted instead.
        update(rect.translated(TargetRect().topLeft()));
        return;
    }
    update();
}

QRect TRdpWidget::TargetRect() const
{
    if (FFrame.isNull())
        return rect();
    if (!FSmartSizing)
        return QRect(QPoint(0, 0), FFrame.size());
    // A 1024x768 frame in a 1000x600 widget is scaled to 800x600 and placed at (100, 0), with
    // black bars left and right.
    const QSize scaled = FFrame.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
}

QPoint TRdpWidget::RemotePoint(const QPoint &local) const
{
    const QRect target = TargetRect();
    if (FFrame.isNull() || target.isEmpty())
        return local;
    // With that example, local (500, 300) becomes (500-100)*1024/800 = 512 and 300*768/600 = 384.
    // A point in the left bar, x = 50, gives -64 and is clamped to 0.
    const int x = (local.x() - target.left()) * FFrame.width() / target.width();
    const int y = (local.y() - target.top()) * FFrame.height() / target.height();
    return QPoint(std::clamp(x, 0, FFrame.width() - 1), std::clamp(y, 0, FFrame.height() - 1));
}

void TRdpWidget::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), Qt::black);
    if (FFrame.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, FSmartSizing);
    p.drawImage(TargetRect(), FFrame);
}

void TRdpWidget::SendKey(QKeyEvent *event, bool down)
{
    // The physical key comes first, so the guest's own layout applies; the Qt key is the fallback.
    // When both give 0 nothing is sent.
    quint32 code = rdpScancodeFromX11Keycode(event->nativeScanCode());
    if (code == 0)
        code = rdpScancodeFromQtKey(event->key());
    if (code != 0)
        FSession->sendKey(code, down);
}

void TRdpWidget::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    if ((event->modifiers() & ctrlAlt) == ctrlAlt && event->key() == Qt::Key_Pause) {
        if (OnLeaveFullScreenRequest)
            OnLeaveFullScreenRequest();
        return;
    }
    if ((event->modifiers() & ctrlAlt) == ctrlAlt && event->key() == FHotKey) {
        // A held hot key repeats its press events; only the first one sends Ctrl+Alt+Del.
        if (!event->isAutoRepeat())
            FSession->sendCtrlAltDel();
        FDropHotKeyRelease = true;   // its own key-up would reach the guest unpaired
        return;
    }
    SendKey(event, true);
}

void TRdpWidget::keyReleaseEvent(QKeyEvent *event)
{
    // Qt reports a held key as repeated release and press pairs. Dropping those releases gives the
    // guest repeated downs and one final up.
    if (event->isAutoRepeat())
        return;
    // The modifiers are not tested, as Ctrl or Alt may be let go before the key itself.
    if (FDropHotKeyRelease && event->key() == FHotKey) {
        FDropHotKeyRelease = false;
        return;
    }
    SendKey(event, false);
}

void TRdpWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = RemotePoint(event->position().toPoint());
    FSession->sendMouseMove(p.x(), p.y());
}

namespace {

std::optional<MouseButton> buttonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    default: return std::nullopt;
    }
}

} // namespace

void TRdpWidget::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint p = RemotePoint(event->position().toPoint());
    if (const auto b = buttonOf(event->button()))
        FSession->sendMouseButton(*b, true, p.x(), p.y());
}

void TRdpWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint p = RemotePoint(event->position().toPoint());
    if (const auto b = buttonOf(event->button()))
        FSession->sendMouseButton(*b, false, p.x(), p.y());
}

void TRdpWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint p = RemotePoint(event->position().toPoint());
    FSession->sendWheel(event->angleDelta().y(), p.x(), p.y());
}

bool TRdpWidget::focusNextPrevChild(bool)
{
    return false;
}

bool TRdpWidget::event(QEvent *event)
{
    // Tab and Backtab reach the guest instead of moving the focus.
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(event);
}

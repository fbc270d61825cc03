/*
 * Shows a frameless picture window, first as the startup splash and later as the About box. While
 * Timer1 runs, a click on the picture closes it, as does the first tick that finds the main form
 * visible. Once the timer has stopped, Escape hides it, and so does losing the focus after
 * ShowAbout.
 */
#include "orsk/SplashF.h"

#include "orsk/Application.h"
#include "platform/LocalRegistry.h"

#include <QKeyEvent>
#include <QScreen>
#include <QStringList>

QPointer<TSplashForm> SplashForm;

// The forms' resources live in a static library, which registers them only when asked.
static void initOrskResources()
{
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stays outside the
    // anonymous one.
    Q_INIT_RESOURCE(orsk);
}

namespace {
const QString kProductKey = QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick");
}

TSplashForm::TSplashForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), Timer1(new QTimer(this))
{
    initOrskResources();
    setupUi(this);
    setFixedSize(Image1->size());
    setWindowOpacity(250.0 / 255.0);
    Image1->installEventFilter(this);
    Timer1->setInterval(3000);
    m_timerHandler = connect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

void TSplashForm::FormCreate()
{
    Memo1->clear();
    auto registry = platform::LocalRegistry::current();
    // Without the key, Version stays empty and VerLabel keeps its text from the form.
    if (!registry->openKey(kProductKey))
        return;
    Version = registry->readString(kProductKey, QStringLiteral("Version"));
    VerLabel->setText(QStringLiteral("Version: ") + Version + QStringLiteral(" (") + GetExeVersion() + QStringLiteral(")"));
}

QString TSplashForm::GetExeVersion()
{
    QStringList parts = platform::buildVersion().split(QLatin1Char('.'));
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

void TSplashForm::Timer1Timer()
{
    raise();
    QWidget *main = ApplicationMainForm();
    if (main && main->isVisible()) {
        Timer1->stop();
        close();
    }
}

void TSplashForm::Image1Click()
{
    if (Timer1->isActive())
        close();
}

void TSplashForm::ShowAbout()
{
    m_shownAsAbout = true;
    show();
    raise();
    activateWindow();
}

void TSplashForm::StopAutoClose()
{
    // With the handler gone, even a later start of Timer1 cannot close the window.
    disconnect(m_timerHandler);
    Timer1->stop();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (visible)
        show();   // changing the flags hides a window
}

bool TSplashForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonPress)
        Image1Click();
    return QWidget::eventFilter(watched, event);
}

bool TSplashForm::event(QEvent *event)
{
    // The About box has no border and no button: leaving it dismisses it.
    if (event->type() == QEvent::WindowDeactivate && m_shownAsAbout && !Timer1->isActive()) {
        // Cleared before hide(), so a further deactivation caused by hiding does not come in here
        // again.
        m_shownAsAbout = false;
        hide();
    }
    return QWidget::event(event);
}

void TSplashForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !Timer1->isActive()) {
        m_shownAsAbout = false;
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

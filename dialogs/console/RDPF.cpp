/*
 * Runs one machine's remote console: it takes the connection target from the machine's host item,
 * starts the session in the screen widget and shows the session's signals in the caption. The
 * machine is remembered by serial and looked up under InventoryLock whenever its data is needed
 * later, because it may vanish between events. Hot key and scaling come from the settings
 * callbacks and go to the widget, leaving the session alone. A full-screen request made too early
 * waits in its check box until the session connects; a refused logon leads to the password dialog
 * and then to a new Connect.
 */
#include "dialogs/console/RDPF.h"

#include "dialogs/console/HotKeyMenu.h"
#include "dialogs/console/PassWordDlfF.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/rdp/RdpConnectionSettings.h"

#include <QCloseEvent>
#include <QCursor>
#include <QTabWidget>
#include <QTimer>

using namespace platform::rdp;

std::function<QString(const QString &, const QString &)> TRDPForm::ReadSetting;
std::function<void(const QString &, const QString &)> TRDPForm::WriteSetting;
std::function<QMenu *(TVirtualMachineItem *)> TRDPForm::MachineMenu;

TRDPForm::TRDPForm(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    RDP = new TRdpWidget(this);
    RDP->setObjectName(QStringLiteral("RDP"));
    FormLayout->addWidget(RDP, 1);
    ctrlaltmenu = new QMenu(this);
    ctrlaltmenu->setObjectName(QStringLiteral("ctrlaltmenu"));
    const QList<QAction *> hotKeys = AddHotKeyItems(ctrlaltmenu);
    // Filled by position from the hot-key table, so this array needs at least as many entries as
    // AddHotKeyItems returns.
    QAction **items[] = {&CTRLALTDEL1, &CTRLALTINS1, &CTRLALTEND1, &CTRLALTLEFT1};
    for (qsizetype i = 0; i < hotKeys.size(); ++i) {
        QAction *a = hotKeys[i];
        connect(a, &QAction::triggered, this, [this, a] { CTRLALTDEL1Click(a); });
        *items[i] = a;
    }
    SelHotKeyButt->setMenu(ctrlaltmenu);
    connect(SelHotKeyButt, &QToolButton::clicked, this, [this] { ctrlaltmenu->popup(QCursor::pos()); });
    connect(Button1, &QToolButton::clicked, this, &TRDPForm::Button1Click);
    connect(Button2, &QToolButton::clicked, this, &TRDPForm::Button2Click);
    connect(Button3, &QToolButton::clicked, this, &TRDPForm::Button3Click);
    connect(Button4, &QToolButton::clicked, this, &TRDPForm::Button4Click);
    connect(Button5, &QToolButton::clicked, this, &TRDPForm::Button5Click);
    connect(SmartSizing, &QToolButton::clicked, this, &TRDPForm::SmartSizingClick);
    // A full-screen request waits for the connection, then is carried out once.
    connect(FFullScreen, &QCheckBox::toggled, this, [this](bool on) {
        // Without a connection the box stays checked, and RdpConnected picks the request up.
        // Unchecking it here emits toggled again, this time with false, which does nothing.
        if (on && IsConnected) {
            FFullScreen->setChecked(false);
            EnterFullScreen();
        }
    });
    RdpSession *session = RDP->Session();
    connect(session, &RdpSession::connecting, this, [this] { SetStatus(QStringLiteral("Connecting")); });
    connect(session, &RdpSession::connected, this, &TRDPForm::RdpConnected);
    connect(session, &RdpSession::disconnected, this, &TRDPForm::RdpDisconnected);
    RDP->OnLeaveFullScreenRequest = [this] { LeaveFullScreen(); };
    RdpSession::prepare();
    // Reads the settings right away, so ReadSetting has to be installed before a form is
    // constructed.
    FormCreate();
}

TRDPForm::~TRDPForm()
{
    // EnterFullScreen took the parent away, so the automatic deletion of child widgets would miss
    // it.
    if (FFullScreenActive)
        delete RDP;   // a top-level window while in full screen
    if (TS)
        TS->deleteLater();
}

void TRDPForm::FormCreate()
{
    for (QAction *a : ctrlaltmenu->actions())
        a->setChecked(false);
    bool smart = true;
    QString keys = QStringLiteral("CTRL+ALT+INS");
    try {
        if (ReadSetting) {
            bool ok = false;
            const int value = ReadSetting(QStringLiteral("Settings\\smartsizing"), QStringLiteral("1")).toInt(&ok);
            // Text that is no number counts as on: "0" gives false, "1" gives true, and "abc"
            // leaves ok false and so gives true.
            smart = !ok || value != 0;
            keys = ReadSetting(QStringLiteral("Settings\\CtrlAltDelKey"), QString());
        }
    } catch (...) {
        smart = true;
        keys = QStringLiteral("CTRL+ALT+INS");
    }
    SmartSizing->setChecked(smart);
    RDP->SetSmartSizing(smart);
    CtrlKeys = keys;
    for (QAction *a : ctrlaltmenu->actions())
        if (a->text() == CtrlKeys)
            a->setChecked(true);
    // No item carries this caption; as a stored value it selects the first item, whose caption is
    // CTRL+ALT+HOME.
    if (CtrlKeys == QLatin1String("CTRL+ALT+DEL"))
        CTRLALTDEL1->setChecked(true);
    bool any = false;
    for (QAction *a : ctrlaltmenu->actions())
        any = any || a->isChecked();
    // An empty or unknown setting falls back to INS, so HotKeyFromMenu finds a checked item.
    if (!any)
        CTRLALTINS1->setChecked(true);
    HotKeyFromMenu();
}

void TRDPForm::SetCurrentMachine(TVirtualMachineItem *AMachine)
{
    InventoryLock lock;
    FCurrentMachine = AMachine;
    // Later lookups go by this serial, 0 standing for no machine; the pointer beside it may
    // outlive the item.
    FMachineSerial = AMachine ? AMachine->ItemSerial : 0;
    FElementName = AMachine ? AMachine->FElementName : QString();
}

void TRDPForm::HotKeyFromMenu()
{
    for (QAction *a : ctrlaltmenu->actions())
        if (a->isChecked()) {
            // The first checked item wins. With CTRL+ALT+END checked, HotKey becomes 35 and the
            // widget is given Qt::Key_End.
            HotKey = a->data().toInt();
            break;
        }
    RDP->SetHotKey(HotKeyQtKey(HotKey));
}

// False also when the machine is gone. The test is against the literal text "NULL", not against an
// empty string.
bool TRDPForm::GuestReported() const
{
    if (!Manager)
        return false;
    InventoryLock lock;
    const TVirtualMachineItem *m = Manager->VirtualMachineCollection()->ItemBySerial(FMachineSerial);
    return m && m->FGuestOperatingSystem != QLatin1String("NULL");
}

void TRDPForm::SetStatus(const QString &Text)
{
    // The name and the last status only: the caption does not grow with each notification.
    FStatus = Text;
    const QString caption = FElementName + QStringLiteral(", ") + Text;
    setWindowTitle(caption);
    if (TS) {
        // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
        // grandparent. Before docking, the cast gives null and the tool tip is skipped.
        if (auto *tabs = qobject_cast<QTabWidget *>(TS->parentWidget() ? TS->parentWidget()->parentWidget() : nullptr))
            tabs->setTabToolTip(tabs->indexOf(TS), caption);
    }
}

void TRDPForm::Connect()
{
    Button3->setEnabled(GuestReported());
    QString server, port, user, password, name;
    bool found = false;
    if (Manager) {
        // Copies what the connection needs while the lock is held; the session is then started
        // without the lock and without the item pointers.
        InventoryLock lock;
        if (TVirtualMachineItem *m = Manager->VirtualMachineCollection()->ItemBySerial(FMachineSerial)) {
            if (THyperVServerItem *host = m->Host()) {
                found = true;
                server = host->FRDPServerNameOrIP;
                port = host->FRDPPort;
                user = host->FRDPUserName;
                password = host->FRDPPassword;
                name = m->FName;
                FElementName = m->FElementName;
            }
        }
    }
    if (!found) {
        // Ends a session that may still be running, since there is no longer a machine to
        // reconnect it to.
        RDP->Session()->disconnectSession();
        FStatus = QStringLiteral("Disconnected! Error:The machine is no longer known");
        setWindowTitle(FStatus);
        return;
    }
    RdpPortLabel->setText(QStringLiteral("RDP Port: ") + port);
    // Cleared before the new attempt, so a full-screen request made from here on waits for
    // RdpConnected.
    IsConnected = false;
    setWindowTitle(FElementName);
    RDP->Session()->connectTo(consoleConnectionSettings(server, port, user, password, name));
}

void TRDPForm::RdpConnected()
{
    IsConnected = true;
    SetStatus(QStringLiteral("Connected"));
    if (FFullScreen->isChecked()) {
        // Unchecked first, so one request enters full screen once and a later reconnect does not
        // repeat it.
        FFullScreen->setChecked(false);
        EnterFullScreen();
    }
}

void TRDPForm::RdpDisconnected(int Reason, const QString &)
{
    IsConnected = false;
    SetStatus(QStringLiteral("Disconnected Reason:") + QString::number(Reason));
    // Puts the screen back into its tab, so that the password dialog asked for below does not have
    // to compete with a full-screen window.
    if (FFullScreenActive)
        LeaveFullScreen();
    // After this notification has returned: the dialog waits, and the new connection replaces this one.
    if (Reason == kReasonLogonFailed || Reason == kReasonFreshCredentialsRequired)
        QTimer::singleShot(0, this, &TRDPForm::AskPasswordAndReconnect);
}

void TRDPForm::AskPasswordAndReconnect()
{
    QString user;
    {
        // The lock ends with this block. Holding it while the dialog waits for the user would keep
        // other threads out of the inventory for that long.
        InventoryLock lock;
        TVirtualMachineItem *m = Manager ? Manager->VirtualMachineCollection()->ItemBySerial(FMachineSerial) : nullptr;
        if (!m || !m->Host())
            return;
        user = m->Host()->FRDPUserName;
    }
    QString password;
    // The dialog runs its own event loop, in which the form can be closed and deleted; after it
    // returns, members may be touched only while self is set.
    QPointer<TRDPForm> self(this);
    const bool ok = AskConsolePassword(this, user, password);
    if (!self || !ok)
        return;
    {
        // The machine (and its host) may have gone while the dialog waited.
        InventoryLock lock;
        TVirtualMachineItem *m = Manager->VirtualMachineCollection()->ItemBySerial(FMachineSerial);
        if (!m || !m->Host())
            return;
        // Stored in the host item, where Connect reads them, so other consoles of the same host
        // use them at their next connect too.
        m->Host()->FRDPUserName = user;
        m->Host()->FRDPPassword = password;
    }
    Connect();
}

void TRDPForm::Button1Click()
{
    Connect();
}

void TRDPForm::Button2Click()
{
    close();
}

void TRDPForm::Button3Click()
{
    EnterFullScreen();
}

void TRDPForm::Button4Click()
{
    RDP->Session()->sendCtrlAltDel();
    RDP->setFocus();
}

void TRDPForm::Button5Click()
{
    if (!MachineMenu || !Manager)
        return;
    TVirtualMachineItem *machine = nullptr;
    {
        InventoryLock lock;
        machine = Manager->VirtualMachineCollection()->ItemBySerial(FMachineSerial);
    }
    if (QMenu *menu = MachineMenu(machine))
        menu->popup(QCursor::pos());
}

void TRDPForm::SmartSizingClick()
{
    const bool on = SmartSizing->isChecked();
    if (WriteSetting)
        WriteSetting(QStringLiteral("Settings\\smartsizing"), on ? QStringLiteral("1") : QStringLiteral("0"));
    // Only the painting changes: the running session stays.
    RDP->SetSmartSizing(on);
}

void TRDPForm::CTRLALTDEL1Click(QAction *Sender)
{
    // The items are independently checkable, so the single choice is made by hand: clear them,
    // then check the sender. That also restores an item the click itself has just unchecked.
    for (QAction *a : ctrlaltmenu->actions())
        a->setChecked(false);
    CtrlKeys = Sender->text();
    HotKey = 45;
    Sender->setChecked(true);
    HotKeyFromMenu();
    // The hot key is caught by the console widget itself: the session goes on unchanged.
    if (WriteSetting)
        WriteSetting(QStringLiteral("Settings\\CtrlAltDelKey"), CtrlKeys);
}

void TRDPForm::EnterFullScreen()
{
    // Guards the Button3, check-box and RdpConnected paths alike: a second entry or a guest
    // without a reported system changes nothing.
    if (FFullScreenActive || !GuestReported())
        return;
    FFullScreenActive = true;
    FormLayout->removeWidget(RDP);
    // A widget covers the screen only as a top-level window. From here until LeaveFullScreen the
    // form no longer owns it as a child.
    RDP->setParent(nullptr);
    RDP->setWindowTitle(FElementName);
    RDP->showFullScreen();
    RDP->activateWindow();
    RDP->setFocus();
}

void TRDPForm::LeaveFullScreen()
{
    if (!FFullScreenActive)
        return;
    FFullScreenActive = false;
    RDP->setParent(this);
    FormLayout->addWidget(RDP, 1);
    // Changing the parent hides a widget, so it must be shown again explicitly.
    RDP->show();
    if (TS) {
        if (auto *tabs = qobject_cast<QTabWidget *>(TS->parentWidget() ? TS->parentWidget()->parentWidget() : nullptr))
            tabs->setCurrentWidget(TS);
    }
    RDP->setFocus();
}

void TRDPForm::closeEvent(QCloseEvent *event)
{
    RDP->Session()->disconnectSession();   // returns at once, also for a host that does not answer
    if (TS) {
        // If this console's tab is in front, the first tab is selected before the page goes away.
        if (auto *tabs = qobject_cast<QTabWidget *>(TS->parentWidget() ? TS->parentWidget()->parentWidget() : nullptr))
            if (tabs->currentWidget() == TS)
                tabs->setCurrentIndex(0);
    }
    event->accept();
    // Deferred, because this handler still runs on the form. The destructor then frees the tab
    // page as well.
    deleteLater();
}

/*
 * Runs the window around one remote-desktop session, together with the engine that watches and
 * controls the machine behind it. Connect starts the session from the public connection fields;
 * the session's signals and two timers then drive the caption, the opacity and full screen. The
 * machine is kept as a serial number and looked up again under InventoryLock, so an item that has
 * gone yields no machine instead of a stale pointer. Machine actions copy what they need under the
 * lock, call the engine without it, and check that the window still exists before touching it
 * again.
 */
#include "kiro/KirordpForm.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/console/DvdMenu.h"
#include "dialogs/console/HotKeyMenu.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/Clock.h"
#include "platform/rdp/RdpConnectionSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QScreen>

using namespace platform::rdp;

namespace {

// A refusal stays in the status texts this long before the machine's state shows again.
constexpr qint64 kActionStatusMs = 15000;

} // namespace

// The engine is made in the initializer list because the DVD menu below takes its pointer. It
// becomes active only near the end, once the widgets and callbacks are in place.
TrdpnForm::TrdpnForm(QWidget *parent) : QWidget(parent), HyperV_Manager1(std::make_unique<THyperV_Manager>())
{
    setupUi(this);
    RDP = new TRdpWidget(this);
    RDP->setObjectName(QStringLiteral("RDP"));
    RDP->setMinimumSize(320, 240);
    FormLayout->addWidget(RDP, 1);

    ctrlaltmenu = new QMenu(this);
    ctrlaltmenu->setObjectName(QStringLiteral("ctrlaltmenu"));
    for (QAction *a : AddHotKeyItems(ctrlaltmenu)) {
        // The check mark is what HotKeyFromMenu reads, so the item for 45, the default of HotKey,
        // must be checked before the first call.
        a->setChecked(a->data().toInt() == 45);
        connect(a, &QAction::triggered, this, [this, a] { CTRLALTDEL1Click(a); });
    }
    CtrlKeys = QStringLiteral("CTRL+ALT+INS");
    SelHotKeyButt->setMenu(ctrlaltmenu);
    connect(SelHotKeyButt, &QToolButton::clicked, this, [this] { ctrlaltmenu->popup(QCursor::pos()); });
    HotKeyFromMenu();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    CDDVD1 = PopupMenu1->addMenu(QStringLiteral("CD/DVD drives"));
    CDDVD1->setObjectName(QStringLiteral("CDDVD1"));
    // Keeps the submenu from being empty until CDDVD1Click answers its aboutToShow.
    CDDVD1->addAction(QStringLiteral("-"));
    PopupMenu1->addSeparator();
    // The table holds the addresses of the members, so the loop fills the pointers before the
    // connects below use them.
    const std::pair<QAction **, const char *> items[] = {
        {&StartVM, "Start VM"},     {&ShutdownOS, "Shutdown OS"}, {&PowerOFffVM, "Power OFF VM"},
        {&PauseVM, "Pause VM"},     {&SuspendVM, "Suspend VM"},   {&RebootVM, "Reboot VM"},
        {&ResetVM, "Reset VM"},     {&Snapshot1, "Snapshot"}};
    for (const auto &[member, caption] : items)
        *member = PopupMenu1->addAction(QString::fromLatin1(caption));
    connect(StartVM, &QAction::triggered, this, &TrdpnForm::StartVMExecute);
    connect(ShutdownOS, &QAction::triggered, this, &TrdpnForm::ShutdownOSExecute);
    connect(PowerOFffVM, &QAction::triggered, this, &TrdpnForm::PowerOFffVMExecute);
    connect(PauseVM, &QAction::triggered, this, &TrdpnForm::PauseVMExecute);
    connect(SuspendVM, &QAction::triggered, this, &TrdpnForm::SuspendVMExecute);
    connect(RebootVM, &QAction::triggered, this, &TrdpnForm::RebootVMExecute);
    connect(ResetVM, &QAction::triggered, this, &TrdpnForm::ResetVMExecute);
    connect(Snapshot1, &QAction::triggered, this, &TrdpnForm::Snapshot1Click);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TrdpnForm::PopupMenu1Popup);
    Button5->setMenu(PopupMenu1);

    FDvdMenu = new TDvdMenu(this, CDDVD1, ProgressPanel, HyperV_Manager1.get());
    // Read at each call, so the DVD menu follows a machine that is set or replaced later.
    FDvdMenu->MachineSerial = [this] { return FMachineSerial; };
    FDvdMenu->PickImage = [this](THyperVServerItem *AServer, const QString &StartPath) {
        if (PickDvdImage)
            return PickDvdImage(AServer, StartPath);
        return TFrmMain::PickHostPath(this, AServer, StartPath, TFrmMain::TPickKind::File).value_or(QString());
    };
    connect(CDDVD1, &QMenu::aboutToShow, FDvdMenu, &TDvdMenu::CDDVD1Click);

    connect(Button1, &QToolButton::clicked, this, &TrdpnForm::Button1Click);
    connect(Button2, &QToolButton::clicked, this, &TrdpnForm::Button2Click);
    connect(Button3, &QToolButton::clicked, this, &TrdpnForm::Button3Click);
    connect(Button4, &QToolButton::clicked, this, &TrdpnForm::Button4Click);
    connect(Button5, &QToolButton::clicked, this, &TrdpnForm::Button5Click);
    connect(Button6, &QToolButton::clicked, this, &TrdpnForm::Button6Click);
    connect(SmartSizing, &QToolButton::clicked, this, &TrdpnForm::SmartSizingClick);

    RdpSession *session = RDP->Session();
    connect(session, &RdpSession::connecting, this, [this] { raise(); });
    connect(session, &RdpSession::connected, this, &TrdpnForm::RdpConnected);
    connect(session, &RdpSession::disconnected, this, &TrdpnForm::RdpDisconnected);
    RDP->OnLeaveFullScreenRequest = [this] { LeaveFullScreen(); };
    RdpSession::prepare();

    // Kiro's engine: one host, its focused machine kept fresh; no inventory or job polls.
    THyperV_Manager &e = *HyperV_Manager1;
    // The intervals are set before SetActive. Of the polls switched on or off here only the
    // focused machine's runs, every 2000 ms, so the state in the status text depends on
    // Timer3Timer keeping the right machine selected.
    e.SetWMILocatorTimeOutMilliSec(5000);
    e.SetPollMachinesMilliSec(8000);
    e.SetPollMachinesActive(false);
    e.SetPollFocusedMachineMilliSec(2000);
    e.SetPollFocusedMachineActive(true);
    e.SetPollJobsMilliSec(2000);
    e.SetPollJobsActive(false);
    e.SetImageSize(0);
    e.SetPollServerDisksMilliSec(10000);
    e.SetPollServerDisksActive(false);
    e.SetPollServerDisksLogicalOnly(false);
    e.SetPollServerPerfDataMilliSec(8000);
    e.SetPollServerPerfData(false);
    e.SetPollFocusedServerMilliSec(2000);
    e.SetHandleAutoAttach(false);
    e.SetActive(true);

    // Timer3 runs as long as the window exists; Timer4 waits for Connect to start it.
    Timer3 = new QTimer(this);
    Timer3->setInterval(500);
    connect(Timer3, &QTimer::timeout, this, &TrdpnForm::Timer3Timer);
    Timer3->start();
    Timer4 = new QTimer(this);
    Timer4->setInterval(8000);
    connect(Timer4, &QTimer::timeout, this, &TrdpnForm::Timer4Timer);
    // The field is true from the start; this call is what sets the opacity to 0.
    SetTransparent(true);
    // Half the window's size is taken off the screen's centre: an 800x600 window on a free area of
    // 1920x1040 goes to (959-399, 519-299) = (560, 220).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TrdpnForm::~TrdpnForm()
{
    // EnterFullScreen took away the widget's parent, so Qt would not delete it along with this
    // window.
    if (FFullScreenActive)
        delete RDP;   // a top-level window while in full screen
    // The engine's threads end before the window's members go.
    HyperV_Manager1.reset();
}

// Serial 0 stands for no machine. The result may be null and holds only while the caller keeps the
// lock.
TVirtualMachineItem *TrdpnForm::CurrentMachine() const
{
    return FMachineSerial ? HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FMachineSerial) : nullptr;
}

void TrdpnForm::SetCurrentMachine(TVirtualMachineItem *AMachine)
{
    InventoryLock lock;
    FMachineSerial = AMachine ? AMachine->ItemSerial : 0;
}

THyperVServerItem *TrdpnForm::Host() const
{
    InventoryLock lock;
    THyperVServerCollection *hosts = HyperV_Manager1->HyperVServerCollection();
    return hosts->Count() > 0 ? hosts->GetItem(0) : nullptr;
}

// Goes from the dependent to the owner: first the selection, then the machines, then the host. The
// new item has no name or credentials until ConnectHost fills them in, and callers must go on with
// the returned item.
THyperVServerItem *TrdpnForm::ReplaceHost()
{
    HyperV_Manager1->DeSelectAll();
    HyperV_Manager1->ClearMachines(nullptr);
    FMachineSerial = 0;   // it belonged to the old host
    HyperV_Manager1->HyperVServerCollection()->Clear();
    return HyperV_Manager1->HyperVServerCollection()->Add();
}

void TrdpnForm::SetTransparent(bool On)
{
    FTransparent = On;
    setWindowOpacity(On ? 0.0 : 1.0);
}

// Writes the window's host and credentials into the item under the lock, but connects without it.
// With the same three values and a connected host, Connect is skipped and the result is true.
bool TrdpnForm::ConnectHost(THyperVServerItem *AHost)
{
    const uint64_t serial = AHost->ItemSerial;
    bool changed = false;
    {
        InventoryLock lock;
        // One differing value is enough to connect again, even when the item is connected with the
        // old ones.
        changed = AHost->FUserName != RDPUser || AHost->FPassword != RDPPassWord || AHost->FServerNameOrIP != RDPHost;
        if (changed) {
            AHost->FUserName = RDPUser;
            AHost->FPassword = RDPPassWord;
            AHost->FServerNameOrIP = RDPHost;
            AHost->FDescription.clear();
        }
    }
    if (changed || AHost->Status() != ssConnected)
        AHost->Connect(-1);
    // Looked up again by serial, because the item may have gone while Connect ran; a missing item
    // counts as not connected.
    InventoryLock lock;
    THyperVServerItem *h = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(serial);
    return h && h->Status() == ssConnected;
}

// The first checked item wins; with none checked HotKey keeps its value. The menu's number is
// translated to a Qt key before the widget gets it.
void TrdpnForm::HotKeyFromMenu()
{
    for (QAction *a : ctrlaltmenu->actions())
        if (a->isChecked()) {
            HotKey = a->data().toInt();
            break;
        }
    RDP->SetHotKey(HotKeyQtKey(HotKey));
}

// Also serves as reconnect, so it resets what an earlier attempt left: the timer, IsConnected and
// the caption. Without the new caption, RdpConnected would append ", Connected" to the old one
// again.
void TrdpnForm::Connect()
{
    Timer4->stop();
    const RdpConnectionSettings settings = IsVirtualMachine
        ? consoleConnectionSettings(RDPHost, RDPPort, RDPUser, RDPPassWord, VMName)
        : hostConnectionSettings(RDPHost, RDPPort, RDPUser, RDPPassWord);
    RdpPortLabel->setText(QStringLiteral("RDP Port: ") + RDPPort);
    Button5->setVisible(IsVirtualMachine);
    IsConnected = false;
    setWindowTitle(RDPHost);
    RDP->show();
    // Started before the session, so each attempt gets its full 8000 ms before Timer4Timer shows
    // the window.
    Timer4->start();
    RDP->Session()->connectTo(settings);
}

// Leaves the opacity alone. If FFullScreen is checked, the next tick of Timer3Timer sees
// IsConnected and enters full screen.
void TrdpnForm::RdpConnected()
{
    IsConnected = true;
    setWindowTitle(windowTitle() + QStringLiteral(", Connected"));
    raise();
}

void TrdpnForm::RdpDisconnected(int Reason, const QString &)
{
    IsConnected = false;
    setWindowTitle(QStringLiteral("Disconnected Reason:") + QString::number(Reason));
    // LeaveFullScreen already makes the window opaque, so the test below matters only outside full
    // screen. There a local disconnect leaves a transparent window as it is.
    if (FFullScreenActive)
        LeaveFullScreen();
    // A connection that did not succeed shows the window with its caption, also when full screen
    // was asked for.
    if (Reason != kReasonLocal && FTransparent && isVisible())
        SetTransparent(false);
}

void TrdpnForm::Button1Click()
{
    Connect();
}

void TrdpnForm::Button2Click()
{
    close();
}

void TrdpnForm::Button3Click()
{
    EnterFullScreen();
}

void TrdpnForm::Button4Click()
{
    RDP->Session()->sendCtrlAltDel();
    // The click can leave the focus on the button; this returns it to the console, so the next
    // keys reach the session.
    RDP->setFocus();
}

void TrdpnForm::Button5Click()
{
    PopupMenu1->popup(QCursor::pos());
}

void TrdpnForm::Button6Click()
{
    if (ShowSettings)
        ShowSettings();
}

// Makes the menu act like a radio group. Clicking the item already checked would toggle it off, so
// all are cleared first and the sender is then checked again.
void TrdpnForm::CTRLALTDEL1Click(QAction *Sender)
{
    for (QAction *a : ctrlaltmenu->actions())
        a->setChecked(false);
    CtrlKeys = Sender->text();
    Sender->setChecked(true);
    HotKeyFromMenu();
    // The hot key is caught by the console widget itself: the session goes on.
}

void TrdpnForm::SmartSizingClick()
{
    RDP->SetSmartSizing(SmartSizing->isChecked());
}

// Does nothing without a connection. The console widget itself becomes the full-screen window,
// while this one stays shown at opacity 0.
void TrdpnForm::EnterFullScreen()
{
    if (FFullScreenActive || !IsConnected)
        return;
    // Set first, because LeaveFullScreen, Timer4Timer and the destructor go by this flag to know
    // where the widget is.
    FFullScreenActive = true;
    FormLayout->removeWidget(RDP);
    // Only a widget without a parent can fill the screen as a window of its own.
    RDP->setParent(nullptr);
    RDP->setWindowTitle(RDPHost);
    RDP->showFullScreen();
    RDP->activateWindow();
    RDP->setFocus();
    SetTransparent(true);
}

void TrdpnForm::LeaveFullScreen()
{
    if (!FFullScreenActive)
        return;
    FFullScreenActive = false;
    // Changing the parent hides a widget, so it needs show() after it is back in the layout.
    RDP->setParent(this);
    FormLayout->addWidget(RDP, 1);
    RDP->show();
    showNormal();
    SetTransparent(false);
    RDP->setFocus();
}

void TrdpnForm::Timer3Timer()
{
    // The check is a request for one use: it is cleared before entering, or leaving full screen
    // would lead straight back in at the next tick, 500 ms later.
    if (FFullScreen->isChecked() && IsConnected) {
        FFullScreen->setChecked(false);
        EnterFullScreen();
    }
    QString status;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = CurrentMachine();
        // Without a machine, as for a plain host connection, the status text stays as it is.
        if (!m)
            return;
        // The engine polls only the machine in focus, so the console's machine is selected again
        // whenever another one, or none, has taken its place.
        if (HyperV_Manager1->CurrentMachine() != m) {
            HyperV_Manager1->DeSelectAll();
            HyperV_Manager1->SelectMachine(m);
        }
        status = m->FElementName + QLatin1Char(' ') + m->EnabledStateAsString();
    }
    // The timer is invalid until the first refusal, so the state shows at once. After a refusal,
    // ticks up to 15000 ms leave the text alone and the next one replaces it.
    if (!FActionStatusShown.isValid() || FActionStatusShown.elapsed() > kActionStatusMs)
        StatusLabel->setText(status);
}

// Stopping makes it fire once per Connect. If the session is not up by then, the window appears so
// the user can see and use it.
void TrdpnForm::Timer4Timer()
{
    Timer4->stop();
    if (!IsConnected && FTransparent && !FFullScreenActive)
        SetTransparent(false);
}

// Runs before the menu appears: finds a host item, connects it, looks the machine up by VMName,
// selects it in the engine and then sets which entries are visible for its state.
void TrdpnForm::PopupMenu1Popup()
{
    // The window may be destroyed while connecting, while the error box is open or during the
    // selection, so each of these is followed by a check before a member is used.
    const QPointer<TrdpnForm> self(this);
    ProgressPanel->show();
    ProgressPanel->raise();
    THyperVServerItem *host = nullptr;
    {
        // The machine's own host comes first, then the host item already present, and a new one
        // last.
        InventoryLock lock;
        if (TVirtualMachineItem *m = CurrentMachine())
            host = m->Host();
    }
    // The host item the dialog connected serves as well: only a missing one is made anew.
    if (!host)
        host = Host();
    if (!host)
        host = ReplaceHost();
    // Taken before connecting, since the pointer may no longer be good afterwards.
    const uint64_t hostSerial = host->ItemSerial;
    const bool connected = ConnectHost(host);
    if (!self)
        return;
    // A reconnect can bring new items with new serials, so the machine is found again by name. An
    // unknown name gives serial 0 and hides all the machine entries.
    TVirtualMachineItem *machine = nullptr;
    if (connected) {
        InventoryLock lock;
        if (THyperVServerItem *h = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(hostSerial))
            machine = HyperV_Manager1->VirtualMachineCollection()->ItemByName(h, VMName);
        FMachineSerial = machine ? machine->ItemSerial : 0;
    } else {
        // The serial is not cleared here, so a machine still in the collection keeps its entries,
        // according to its last known state.
        ShowErrorBox(this, QStringLiteral("Failed to connect to Host!"));
        if (!self)
            return;
    }
    {
        InventoryLock lock;
        machine = CurrentMachine();
    }
    // After a successful connection the selection is always renewed; after a failed one only if
    // the engine has another machine selected. The machine may be null here.
    if (connected || HyperV_Manager1->CurrentMachine() != machine) {
        HyperV_Manager1->DeSelectAll();
        HyperV_Manager1->DOSelectMachine(machine);
        if (!self)
            return;
    }
    // clear() does not delete submenus, so they would pile up with each opening. They must be
    // scheduled for deletion first, while the actions still lead to them.
    for (QAction *a : CDDVD1->actions())
        if (a->menu())
            a->menu()->deleteLater();
    CDDVD1->clear();
    CDDVD1->addAction(QStringLiteral("-"));

    // Everything is hidden first, so without a machine nothing of an earlier one stays on offer.
    for (QAction *a : {StartVM, ShutdownOS, PowerOFffVM, PauseVM, SuspendVM, RebootVM, ResetVM, Snapshot1})
        a->setVisible(false);
    CDDVD1->menuAction()->setVisible(false);
    bool known = false;
    qint32 state = 0;
    {
        InventoryLock lock;
        if (TVirtualMachineItem *m = CurrentMachine()) {
            known = true;
            state = m->FEnabledState;
        }
    }
    // State 2 offers shutdown, power off, pause, suspend and reset; state 3 offers start. In other
    // states both start and power off are visible. Snapshot and the drives need only a known
    // machine.
    if (known) {
        StartVM->setVisible(state != 2);
        ShutdownOS->setVisible(state == 2);
        PowerOFffVM->setVisible(state != 3);
        PauseVM->setVisible(state == 2);
        SuspendVM->setVisible(state == 2);
        ResetVM->setVisible(state == 2);
        Snapshot1->setVisible(true);
        CDDVD1->menuAction()->setVisible(true);
    }
    ProgressPanel->hide();
}

// Each passes its own action, whose caption goes into the text of a refusal, and the requested
// state. 2 and 3 are the same numbers the menu compares with FEnabledState.
void TrdpnForm::StartVMExecute() { MachineStateAction(StartVM, 2); }
void TrdpnForm::ShutdownOSExecute() { MachineStateAction(ShutdownOS, -1); }
void TrdpnForm::PowerOFffVMExecute() { MachineStateAction(PowerOFffVM, 3); }
void TrdpnForm::PauseVMExecute() { MachineStateAction(PauseVM, 9); }
void TrdpnForm::SuspendVMExecute() { MachineStateAction(SuspendVM, 6); }
void TrdpnForm::RebootVMExecute() { MachineStateAction(RebootVM, 10); }
void TrdpnForm::ResetVMExecute() { MachineStateAction(ResetVM, 11); }

// Starting the timer again gives each refusal its own full period, also when an earlier one is
// still showing.
void TrdpnForm::ShowActionStatus(const QString &AText)
{
    StatusLabel->setText(AText);
    FActionStatusShown.start();
}

// ANewState -1: the guest shutdown.
void TrdpnForm::MachineStateAction(QAction *AAction, qint32 ANewState)
{
    // Names and serial are copied under the lock because the engine call runs without it. With no
    // machine, or one without a host, the action ends silently.
    THyperVServerItem *host = nullptr;
    uint64_t hostSerial = 0;
    QString name, elementName;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = CurrentMachine();
        if (!m || !m->Host())
            return;
        host = m->Host();
        hostSerial = host->ItemSerial;
        name = m->FName;
        elementName = m->FElementName;
    }
    const QPointer<TrdpnForm> self(this);
    // Copied beforehand, as the action goes with the window if that is destroyed during the call.
    const QString action = AAction->text();
    const bool accepted = ANewState >= 0 ? HyperV_Manager1->SetMachineState(host, name, ANewState)
                                         : HyperV_Manager1->ShutdownMachine(host, name, QStringLiteral("Just do it..."));
    if (!self)
        return;
    {
        // Moves the time of the last job reading into the past, for a refused request too. The
        // host is found again by serial, as it may have gone during the call.
        InventoryLock lock;
        if (THyperVServerItem *h = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(hostSerial))
            h->LastGotConcreteJobs = platform::Clock::current().now() - 1.0;
    }
    // A refusal ends here, so a start that was refused does not reconnect the console.
    if (!accepted) {
        ShowActionStatus(QStringLiteral("The host refused \"%1\" for \"%2\".").arg(action, elementName));
        return;
    }
    // The console connects again to the starting machine, a second later, without blocking.
    if (ANewState == 2)
        QTimer::singleShot(1000, this, &TrdpnForm::Connect);
}

void TrdpnForm::Snapshot1Click()
{
    THyperVServerItem *host = nullptr;
    QString name, elementName;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = CurrentMachine();
        if (!m || !m->Host())
            return;
        host = m->Host();
        name = m->FName;
        elementName = m->FElementName;
    }
    const QPointer<TrdpnForm> self(this);
    THyperV_Manager *engine = HyperV_Manager1.get();
    // The lambda captures values and not the window, which may be destroyed during the call. The
    // time limit is the engine's locator timeout, set to 5000 ms in the constructor.
    const std::optional<QVariant> done = CallServingEvents(host, [engine, host, name] {
        return QVariant(engine->CreateVirtualSystemSnapshotInt(nullptr, name, host));
    }, HyperV_Manager1->WMILocatorTimeOutMilliSec());
    if (!self)
        return;
    // No result at all is reported like a false one.
    if (!done || !done->toBool())
        ShowActionStatus(QStringLiteral("The host refused \"Snapshot\" for \"%1\".").arg(elementName));
}

// Accepts in every case, so the state of the session cannot keep the window open.
void TrdpnForm::closeEvent(QCloseEvent *event)
{
    RDP->Session()->disconnectSession();   // returns at once, also for a host that does not answer
    event->accept();
}

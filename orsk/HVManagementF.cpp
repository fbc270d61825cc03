/*
 * Runs the program's main window from start-up to shutdown. The constructor wires the controls,
 * opens the control port and docks the management window; the first show then works through the
 * command-line switches, which connect hosts and open a VM console through hvMGMMainF.
 * Connections, splash updates and message boxes serve events while they run, so pointers are
 * checked again after them and a close may arrive in the middle. closeEvent therefore asks
 * CloseMustWait first: a close that comes too early is remembered and retried by a timer, and
 * FormClose saves and frees the windows once no handler is left waiting.
 */
#include "orsk/HVManagementF.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/BlockingWait.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/Application.h"
#include "orsk/ControlPort.h"
#include "orsk/NestedWait.h"
#include "orsk/OrskMainF.h"
#include "orsk/SplashF.h"
#include "orsk/SwitchArgs.h"
#include "platform/ShellExecute.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

// A QPointer, so it reads null once the window is freed instead of dangling.
QPointer<THVManagementForm> HVManagementForm;
// Read once, in FormCreate, so another port has to be set before the window is constructed.
quint16 THVManagementForm::ControlPortNumber = TControlPort::DefaultPort;

namespace {

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Serves pending events so that new splash text is painted while start-up code still holds the GUI
// thread. Timers, clicks and queued calls run here too, so a caller's pointers may be stale
// afterwards.
void processMessages()
{
    QCoreApplication::processEvents();
}

QString connectErrorText(const QString &hostName)
{
    return QStringLiteral("Error: Failed to connect to host  ") + quoted(hostName);
}

// A host found before a wait is used after it only when it is still registered.
struct HostRef {
    THyperV_Manager *engine;
    THyperVServerItem *host;
    // Passed to Holds along with the address: a new host may be allocated where a freed one was,
    // and the address alone could not tell them apart.
    uint64_t serial;
    bool alive() const { return host && engine->HyperVServerCollection()->Holds(host, serial); }
};

} // namespace

THVManagementForm::THVManagementForm(const QStringList &Arguments, TManagementFactory Factory, QWidget *parent)
    : QMainWindow(parent), SettingsPop(new QMenu(this)), JvApplicationHotKey1(new QShortcut(this)),
      IdTCPServer1(new TControlPort(this)), StatusPanel0(new QLabel(this)), StatusPanel1(new QLabel(this)),
      FArguments(Arguments), FFactory(std::move(Factory)), FCloseRetry(new QTimer(this))
{
    // Creates the widgets that FormCreate connects and fills, so it has to run first.
    setupUi(this);
    FormCreate();
}

// After a normal close FormClose has already freed the management window; the QPointer is then
// null and the delete does nothing.
THVManagementForm::~THVManagementForm()
{
    // A shell freed without its close still takes the management window (and the engine) with it.
    delete hvMGMMainF.data();
}

void THVManagementForm::FormCreate()
{
    // QMenu hides the tool tips of its actions by default; without this the reasons set in
    // DisableWindowsTools would not be seen.
    SettingsPop->setToolTipsVisible(true);
    SettingsPop->addAction(Regionalsettings1);
    SettingsPop->addAction(DateTime1);
    SettingsPop->addAction(Display1);
    SettingsPop->addSeparator();
    SettingsPop->addAction(ISCSI1);
    SettingsPop->addAction(MPIO1);
    StatusPanel0->setMinimumWidth(300);
    StatusPanel1->setMinimumWidth(100);
    StatusBar->addWidget(StatusPanel0);
    StatusBar->addPermanentWidget(StatusPanel1);

    connect(Checkforupdates1, &QAction::triggered, this, &THVManagementForm::Checkforupdates1Click);
    connect(About1, &QAction::triggered, this, &THVManagementForm::About1Click);
    connect(View1, &QMenu::aboutToShow, this, &THVManagementForm::View1Click);
    connect(ShowStartpanel1, &QAction::triggered, this, &THVManagementForm::ShowStartpanel1Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &THVManagementForm::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &THVManagementForm::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &THVManagementForm::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &THVManagementForm::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &THVManagementForm::SpeedButton5Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &THVManagementForm::SpeedButton6Click);
    connect(SpeedButton7, &QToolButton::clicked, this, &THVManagementForm::SpeedButton7Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &THVManagementForm::SpeedButton8Click);
    connect(Regionalsettings1, &QAction::triggered, this, &THVManagementForm::Regionalsettings1Click);
    connect(DateTime1, &QAction::triggered, this, &THVManagementForm::DateTime1Click);
    connect(Display1, &QAction::triggered, this, &THVManagementForm::Display1Click);
    connect(ISCSI1, &QAction::triggered, this, &THVManagementForm::ISCSI1Click);
    connect(MPIO1, &QAction::triggered, this, &THVManagementForm::MPIO1Click);
    JvApplicationHotKey1->setKey(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    // The shortcut also fires while another window of the application is active.
    JvApplicationHotKey1->setContext(Qt::ApplicationShortcut);
    connect(JvApplicationHotKey1, &QShortcut::activated, this, &THVManagementForm::JvApplicationHotKey1HotKey);
    DisableWindowsTools();

    // A deferred close is tried again every 50 ms: if the last wait ends 120 ms after the timer
    // starts, the tick at 150 ms closes the window.
    FCloseRetry->setInterval(50);
    connect(FCloseRetry, &QTimer::timeout, this, &THVManagementForm::TryDeferredClose);

    // 1. The control port; a port that is taken leaves the program without one, and says so.
    IdTCPServer1->OnConnect = [this](QTcpSocket *s) { IdTCPServer1Connect(s); };
    // Both callbacks are set before Activate, so the first client to connect already gets its
    // greeting.
    IdTCPServer1->OnExecute = [this](QTcpSocket *s, const QByteArray &line) { IdTCPServer1Execute(s, line); };
    QString portProblem;
    if (!IdTCPServer1->Activate(ControlPortNumber)) {
        portProblem = QStringLiteral("The control port %1 is in use: this Orsk cannot be closed through it.")
                          .arg(ControlPortNumber);
        std::fprintf(stderr, "orsk: %s\n", qPrintable(portProblem));
    }

    // 2. The version from the splash.
    if (SplashForm) {
        Version = SplashForm->Version;
        setWindowTitle(QStringLiteral("Tarnwick (Version: ") + Version + QStringLiteral(")"));
        StatusPanel1->setText(QStringLiteral("Installed Version: ") + Version + QStringLiteral(" (") +
                              TSplashForm::GetExeVersion() + QStringLiteral(")"));
        StatusPanel0->clear();
    }
    // Written after the splash block, which clears this panel and would otherwise wipe the
    // message.
    if (!portProblem.isEmpty())
        StatusPanel0->setText(portProblem);

    // 3. The management window, docked into the first tab.
    ThvMGMMainF *management = FFactory ? FFactory() : new ThvMGMMainF();
    // Set before the window is docked and shown, so handlers that run from here on find it.
    hvMGMMainF = management;
    // Registered like the other forms, but FormClose frees this one earlier, and its entry then
    // reads null.
    AddApplicationForm(management);
    HVTabSheetLayout->addWidget(management);
    management->setVisible(true);
}

// Greys out the controls and gives each its reason, for example: "Regedit.exe" is not available on
// this system. The connections stay in place, but a disabled button or action emits no click.
// SpeedButton8 is left out because it opens SettingsPop, where the disabled entries and their tool
// tips are shown.
void THVManagementForm::DisableWindowsTools()
{
    // The start panel and the settings menu start Windows tools, which this system does not have.
    auto unavailable = [](const QString &tool) {
        return quoted(tool) + QStringLiteral(" is not available on this system.");
    };
    const std::pair<QToolButton *, const char *> buttons[] = {
        {SpeedButton1, "Powershell.exe"}, {SpeedButton2, "Regedit.exe"}, {SpeedButton3, "Notepad.exe"},
        {SpeedButton4, "cmd.exe"},        {SpeedButton5, "logoff.exe"},  {SpeedButton6, "MSinfo32.exe"},
        {SpeedButton7, "Taskmgr.exe"},
    };
    for (const auto &[button, tool] : buttons) {
        button->setEnabled(false);
        button->setToolTip(unavailable(QString::fromLatin1(tool)));
    }
    const std::pair<QAction *, const char *> items[] = {
        {Regionalsettings1, "control.exe intl.cpl"}, {DateTime1, "control.exe timedate.cpl"},
        {Display1, "control.exe Desk.cpl"},          {ISCSI1, "iscsicpl.exe"},
        {MPIO1, "mpiocpl.exe"},
    };
    for (const auto &[item, tool] : items) {
        item->setEnabled(false);
        item->setToolTip(unavailable(QString::fromLatin1(tool)));
    }
}

// An unset variable comes back as a null string, for which isEmpty is true; Checkforupdates1Click
// relies on that.
QString THVManagementForm::GetEnvVarValue(const QString &VarName)
{
    return qEnvironmentVariable(VarName.toLocal8Bit().constData());
}

// Spontaneous shows come from the window system, such as restoring a minimized window; they do not
// start the switches.
void THVManagementForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Keeps the splash open for the progress lines of a connect switch; finish in FormShow closes it
// later if Timer1 is not running.
void THVManagementForm::StopSplash()
{
    if (SplashForm)
        SplashForm->StopAutoClose();
}

// Progress text is optional: a failure here must not stop the switch being processed, so
// exceptions end in this method. Events are served even when the splash is gone.
void THVManagementForm::AddSplashLine(const QString &Text)
{
    try {
        if (SplashForm)
            SplashForm->Memo1->appendPlainText(Text);
        processMessages();
    } catch (...) {
    }
}

void THVManagementForm::FormShow()
{
    if (ArgsHasRun)
        return;
    // Set before a switch runs, because the switches serve events and a second show must not start
    // them again.
    ArgsHasRun = true;
    FInSwitchProcessing = true;
    // Runs after the loop and also after a caught exception; without it CloseMustWait would stay
    // true and the window could not be closed. A splash whose Timer1 still runs is left open. The
    // deferred close is queued, so FormShow has returned before the window goes.
    auto finish = [this] {
        if (SplashForm && !SplashForm->Timer1->isActive())
            SplashForm->close();
        FInSwitchProcessing = false;
        FStartupEnded = true;
        // A close asked for during the start-up happens now, through the normal close.
        if (FCloseDeferred)
            QMetaObject::invokeMethod(this, &THVManagementForm::TryDeferredClose, Qt::QueuedConnection);
    };
    try {
        for (const QString &argument : std::as_const(FArguments)) {
            const QString switchText = argument.trimmed();
            // Only this copy, used for matching, is upper-cased; the handlers get the original
            // text, so the case of user names and passwords survives. Arguments are handled in
            // order, so CONNECTHOST for a new host must precede the CONNECTVM that uses it. An
            // argument that matches no prefix is passed over.
            const QString upper = switchText.toUpper();
            if (upper.startsWith(QLatin1String("MAXIMIZE")))
                setWindowState(windowState() | Qt::WindowMaximized);
            else if (upper.startsWith(QLatin1String("CONNECTHOST(")))
                ProcessConnectHost(switchText);
            else if (upper.startsWith(QLatin1String("CONNECTVM(")))
                ProcessConnectVM(switchText);
        }
    } catch (const std::exception &e) {
        // Start-up is ended before the error is handled, so the start-up flags no longer hold back
        // a close.
        finish();
        HandleException(e);
        return;
    }
    finish();
}

// Connects a host, registering it first when its name is unknown, and makes it the current one.
// The values are the host name, then optionally the user name and the password: with two values
// only the user name is set and the password stays as it is. A failed connection is reported, but
// a host that is still registered is selected all the same.
void THVManagementForm::ProcessConnectHost(const QString &SwitchText)
{
    StopSplash();
    AddSplashLine(QStringLiteral("Processing Switch CONNECTHOST..."));
    processMessages();
    QStringList values;
    // 12 is the length of CONNECTHOST( with its bracket, so the values start right after it.
    SplitSwitchArgs(SwitchBody(SwitchText, 12), values);
    const QString hostName = values.value(0);
    // A host without a name cannot be reached: refused like one that does not answer.
    if (hostName.isEmpty() || !hvMGMMainF) {
        ShowErrorBox(this, connectErrorText(hostName));
        return;
    }
    THyperV_Manager *engine = hvMGMMainF->HyperV_Manager1.get();
    THyperVServerCollection *hosts = engine->HyperVServerCollection();
    THyperVServerItem *found = hosts->ItemByName(nullptr, hostName);
    if (!found) {
        AddSplashLine(QStringLiteral("Host ") + quoted(hostName) + QStringLiteral(" not registered... Registering it now!"));
        processMessages();
        found = hosts->Add();
        found->Temporary = true;
        found->SetDescription(hostName);
        found->SetServerNameOrIP(hostName);
    }
    // Address and serial are captured before the next wait; after each wait alive() is asked
    // before the host is touched.
    const HostRef host{engine, found, found->ItemSerial};
    AddSplashLine(QStringLiteral("Connecting to host ") + quoted(hostName));
    processMessages();
    if (host.alive()) {
        if (values.size() >= 2)
            host.host->SetUserName(values.at(1));
        if (values.size() >= 3)
            host.host->SetPassword(values.at(2));
        host.host->Connect(-1);
    }
    if (host.alive()) {
        AddSplashLine(QStringLiteral("Host ") + quoted(hostName) + QStringLiteral(" status=") +
                      QString::number(int(host.host->Status())));
        processMessages();
    }
    if (!host.alive() || host.host->Status() != ssConnected)
        ShowErrorBox(this, connectErrorText(hostName));
    // The error box serves events as well, so both the window and the host are checked once more.
    if (hvMGMMainF && host.alive())
        hvMGMMainF->SetCServer(host.host);
}

// Selects a VM on a host and opens its console. Unlike ProcessConnectHost it registers nothing: a
// host name the engine does not know leaves found null and ends in the error boxes. The third
// value asks for full screen: 1, or true in any case, turns it on; another value or a missing one
// does not.
void THVManagementForm::ProcessConnectVM(const QString &SwitchText)
{
    StopSplash();
    AddSplashLine(QStringLiteral("Processing Switch CONNECTHOST..."));
    processMessages();
    QStringList values;
    // 10 is the length of CONNECTVM( with its bracket.
    SplitSwitchArgs(SwitchBody(SwitchText, 10), values);
    const QString hostName = values.value(0);
    const QString vmName = values.value(1);
    const QString fullScreen = values.value(2);
    if (!hvMGMMainF)
        return;
    THyperV_Manager *engine = hvMGMMainF->HyperV_Manager1.get();
    THyperVServerItem *found = hostName.isEmpty() ? nullptr : engine->HyperVServerCollection()->ItemByName(nullptr, hostName);
    // Serial 0 goes with a null host; alive() tests the pointer first, so that serial is not
    // looked up.
    const HostRef host{engine, found, found ? found->ItemSerial : 0};

    AddSplashLine(QStringLiteral("Connecting to host ") + quoted(hostName));
    processMessages();
    if (host.alive() && host.host->Status() != ssConnected)
        host.host->Connect(-1);
    if (host.alive())
        AddSplashLine(QStringLiteral("Host ") + quoted(hostName) + QStringLiteral(" status=") +
                      QString::number(int(host.host->Status())));
    processMessages();
    // Reporting the failure does not end the switch; the VM is still looked up as long as the host
    // is registered.
    if (!host.alive() || host.host->Status() != ssConnected)
        ShowErrorBox(this, connectErrorText(hostName));
    if (!hvMGMMainF)
        return;
    hvMGMMainF->SetCServer(host.alive() ? host.host : nullptr);

    TVirtualMachineItem *machine = nullptr;
    uint64_t machineSerial = 0;
    if (host.alive()) {
        // Keeps the machine list from changing during the search. The lock ends with this block,
        // before the error box or SetCMachine runs.
        InventoryLock lock;
        TVirtualMachineCollection *machines = engine->VirtualMachineCollection();
        for (int i = 0; i < machines->Count(); ++i) {
            TVirtualMachineItem *m = machines->GetItem(i);
            // The host is compared as well, since two hosts can each have a VM of the same name.
            // Case is ignored, so web01 finds WEB01, and the first match wins.
            if (m->Host() == host.host && m->ElementName().compare(vmName, Qt::CaseInsensitive) == 0) {
                machine = m;
                machineSerial = m->ItemSerial;
                break;
            }
        }
    }
    if (!machine) {
        ShowErrorBox(this, QStringLiteral("Error: Failed to find a VM named ") + quoted(vmName) +
                               QStringLiteral(" on host ") + quoted(hostName));
        return;
    }
    hvMGMMainF->SetCMachine(machine);
    // SetCMachine runs page code, so the machine is looked up again by address and serial before
    // ConnectRDP uses it.
    if (hvMGMMainF && engine->VirtualMachineCollection()->Holds(machine, machineSerial))
        hvMGMMainF->ConnectRDP(machine, fullScreen == QLatin1String("1") || fullScreen.toUpper() == QLatin1String("TRUE"));
}

// One condition is enough. TNestedWait and the engine count their waits separately, so both
// counters are asked, and the modal widget test covers dialogs that neither counts. Freeing the
// window during one of these would pull it from under a handler that has yet to return.
bool THVManagementForm::CloseMustWait() const
{
    return !FStartupEnded || FInSwitchProcessing || TNestedWait::Running() > 0 || BlockingWaitsRunning() > 0
           || QApplication::activeModalWidget();
}

// Ignoring the event leaves the window open; DeferClose has noted the request, and the later
// close() comes through here again.
void THVManagementForm::closeEvent(QCloseEvent *event)
{
    if (CloseMustWait()) {
        DeferClose();
        event->ignore();
        return;
    }
    FCloseRetry->stop();
    FormClose();
    event->accept();
}

void THVManagementForm::DeferClose()
{
    FCloseDeferred = true;
    // The open dialogs end as if cancelled; the handlers below them return, and the close follows.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    // A running timer is left alone, since start() would begin its interval anew.
    if (!FCloseRetry->isActive())
        FCloseRetry->start();
}

// Reached from the timer and from the queued call at the end of start-up; whichever comes first
// after the waits have ended closes the window. The timer is stopped before close(), so no further
// tick follows.
void THVManagementForm::TryDeferredClose()
{
    if (!FCloseDeferred)
        return;
    if (CloseMustWait()) {
        DeferClose();   // also ends a dialog opened since the close was asked for
        return;
    }
    FCloseRetry->stop();
    close();
}

// Deleting a widget sends it no close event, so ThvMGMMainF::FormClose does not run from here and
// the saves have to be made in step 2, while the management window still exists.
void THVManagementForm::FormClose()
{
    // 1. The consoles, the last first; each one that fails is passed over.
    for (int i = ConsoleWindows.size() - 1; i >= 0; --i) {
        try {
            // A console that is already gone reads null here, and deleting null does nothing.
            delete ConsoleWindows.at(i).data();
        } catch (...) {
        }
    }
    ConsoleWindows.clear();

    // 2. Each step on its own, so a failed save still lets the settings be saved and flushed.
    if (ThvMGMMainF *management = hvMGMMainF) {
        const std::function<void()> steps[] = {
            [&] { management->SaveServers(); },
            [&] { management->SaveSettings(); },
            [&] { management->FlushSettings(); },
        };
        for (const auto &step : steps) {
            try {
                step();
            } catch (...) {
            }
        }
        try {
            // Its destructor ends the engine too, so hosts and machines must not be used after
            // this.
            delete management;
        } catch (...) {
        }
    }

    // 3. The other forms of the application, the last first.
    const QList<QPointer<QWidget>> forms = ApplicationForms();
    for (int i = forms.size() - 1; i >= 0; --i) {
        // The entries are QPointers: a form freed along with its parent earlier in the loop reads
        // null and is skipped. This window is skipped because it is still inside its own close
        // event.
        QWidget *form = forms.at(i);
        if (!form || form == this)
            continue;
        try {
            delete form;
        } catch (...) {
        }
    }
}

void THVManagementForm::Checkforupdates1Click()
{
    const QString tail = QStringLiteral("\\Common Files\\Pellorane\\Mervane\\Mervane.exe");
    const QString programFiles = GetEnvVarValue(QStringLiteral("PROGRAMFILES"));
    const QString fixedPath = QStringLiteral("c:\\Program Files") + tail;
    QString commandLine;
    // The file is looked for under the variable's value, but the command keeps %PROGRAMFILES% for
    // cmd to expand. cmd /C strips the outer pair of quotes; the inner pair then holds the path
    // together despite its spaces. The fixed path is tried when the variable is empty or the file
    // is not there.
    if (!programFiles.isEmpty() && QFileInfo::exists(programFiles + tail))
        commandLine = QStringLiteral("cmd /C \"\"%PROGRAMFILES%") + tail + QStringLiteral("\"\"");
    else if (QFileInfo::exists(fixedPath))
        commandLine = QStringLiteral("cmd /C \"\"") + fixedPath + QStringLiteral("\"\"");
    // Without an updater there is nothing to close for.
    if (commandLine.isEmpty()) {
        MessageDlg(this, QStringLiteral("The updater is not available on this system."), QMessageBox::Information);
        return;
    }
    MessageDlg(this, QStringLiteral("This application will now close and the updator will search for updates."),
               QMessageBox::NoIcon);
    // Started before the close, which closeEvent may still put off.
    platform::runHidden(commandLine);
    // Through the normal close, so that this run's servers and settings are saved.
    close();
}

void THVManagementForm::About1Click()
{
    if (SplashForm)
        SplashForm->ShowAbout();
}

// The mark is read from the panel each time the menu opens, so it also follows changes made by
// other code.
void THVManagementForm::View1Click()
{
    ShowStartpanel1->setChecked(StartPanel->isVisible());
}

void THVManagementForm::ShowStartpanel1Click(bool Checked)
{
    // The item has already changed its mark: checked now means it had none.
    StartPanel->setVisible(Checked);
}

// DisableWindowsTools turns off SpeedButton1 to SpeedButton7, so a click does not get here; the
// methods are public and still run when called directly.
void THVManagementForm::SpeedButton1Click() { platform::shellOpen(QStringLiteral("Powershell.exe")); }
void THVManagementForm::SpeedButton2Click() { platform::shellOpen(QStringLiteral("Regedit.exe")); }
void THVManagementForm::SpeedButton3Click() { platform::shellOpen(QStringLiteral("Notepad.exe")); }
void THVManagementForm::SpeedButton4Click() { platform::shellOpen(QStringLiteral("cmd.exe")); }

// Yes is the default button, so Enter confirms; an answer other than Yes does nothing.
void THVManagementForm::SpeedButton5Click()
{
    if (MessageDlg(this, QStringLiteral("Log off?"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes)
        platform::shellOpen(QStringLiteral("logoff.exe"));
}

void THVManagementForm::SpeedButton6Click() { platform::shellOpen(QStringLiteral("MSinfo32.exe")); }
void THVManagementForm::SpeedButton7Click() { platform::shellOpen(QStringLiteral("Taskmgr.exe")); }

void THVManagementForm::SpeedButton8Click()
{
    // popup returns at once, unlike exec, so no handler is left waiting below the open menu.
    SettingsPop->popup(QCursor::pos());
}

void THVManagementForm::Regionalsettings1Click() { platform::shellOpen(QStringLiteral("control.exe"), QStringLiteral("intl.cpl")); }
void THVManagementForm::DateTime1Click() { platform::shellOpen(QStringLiteral("control.exe"), QStringLiteral("timedate.cpl")); }
void THVManagementForm::Display1Click() { platform::shellOpen(QStringLiteral("control.exe"), QStringLiteral("Desk.cpl")); }
void THVManagementForm::ISCSI1Click() { platform::shellOpen(QStringLiteral("iscsicpl.exe")); }
void THVManagementForm::MPIO1Click() { platform::shellOpen(QStringLiteral("mpiocpl.exe")); }

// Moves the keyboard focus into the current tab page, to the first usable widget in child order,
// which need not be the tab order.
void THVManagementForm::JvApplicationHotKey1HotKey()
{
    QWidget *page = HVTabsheetControl->currentWidget();
    if (!page)
        return;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        // The policy is a bit mask: StrongFocus (11) contains the TabFocus bit (1) and passes,
        // ClickFocus (2) does not.
        if (w->isEnabled() && w->isVisibleTo(page) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
    // With no such widget, the page's first direct child is asked to take the focus.
    if (QWidget *first = page->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        first->setFocus(Qt::ShortcutFocusReason);
}

void THVManagementForm::IdTCPServer1Connect(QTcpSocket *AContext)
{
    AContext->write("Vantrix Server Ready.\r\n");
}

// The whole line has to be QUIT, in any case; other lines are ignored. The close is queued so that
// it starts after this socket callback has returned, and it goes through closeEvent like a user's
// close, so it may be deferred.
void THVManagementForm::IdTCPServer1Execute(QTcpSocket *AContext, const QByteArray &Line)
{
    if (QString::fromLatin1(Line).toUpper() == QLatin1String("QUIT"))
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

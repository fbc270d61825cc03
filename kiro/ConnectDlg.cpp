#include "kiro/ConnectDlg.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "kiro/KiroCommandLine.h"
#include "kiro/KirordpForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QIntValidator>
#include <QScreen>

#include <algorithm>

std::function<void()> TConnectDlgf::EndProgram = [] { QCoreApplication::exit(0); };

namespace {

// Sorted entries of the machine list: element name and the machine's serial.
struct VmEntry {
    QString text;
    uint64_t serial;
};

// Disables the dialog for a host call and enables it again however the call ends.
struct DisabledWhile {
    QPointer<QWidget> w;
    explicit DisabledWhile(QWidget *widget) : w(widget)
    {
        w->setEnabled(false);
        QCoreApplication::processEvents();
    }
    ~DisabledWhile()
    {
        if (w)
            w->setEnabled(true);
        QCoreApplication::processEvents();
    }
};

} // namespace

TConnectDlgf::TConnectDlgf(TrdpnForm *Console, const QStringList &Arguments, QWidget *parent)
    : QDialog(parent), FConsole(Console), FArguments(Arguments)
{
    setupUi(this);
    setFixedSize(sizeHint().expandedTo(QSize(460, 300)));
    port->setValidator(new QIntValidator(0, 65535, port));
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TConnectDlgf::Timer1Timer);
    for (QLineEdit *e : {Host, Username, Password, VMName, port})
        connect(e, &QLineEdit::textChanged, this, &TConnectDlgf::HostChange);
    for (QCheckBox *c : {FullScreen, PinBar, ShowConBar})
        connect(c, &QCheckBox::toggled, this, &TConnectDlgf::HostChange);
    connect(ConnectVM, &QCheckBox::toggled, this, &TConnectDlgf::ConnectVMClick);
    connect(StartVM, &QCheckBox::toggled, this, &TConnectDlgf::ConnectVMClick);
    connect(SelVM, &QComboBox::activated, this, &TConnectDlgf::SelVMClick);
    connect(OKBtn, &QPushButton::clicked, this, &TConnectDlgf::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TConnectDlgf::CancelBtnClick);
    // The list is read again whenever it is opened.
    SelVM->installEventFilter(this);
    ConnectVMClick();   // turns the design-time 2179 into 3389 for a plain host connection
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

THyperVServerItem *TConnectDlgf::Svr() const
{
    return FConsole && FSvrSerial ? FConsole->HyperV_Manager1->HyperVServerCollection()->ItemBySerial(FSvrSerial) : nullptr;
}

void TConnectDlgf::SetTransparent(bool On)
{
    FTransparent = On;
    setWindowOpacity(On ? 0.0 : 1.0);
}

void TConnectDlgf::HostChange()
{
    auto part = [](const QString &key, const QString &value) {
        return QLatin1Char(' ') + key + QStringLiteral("=\"") + value + QLatin1Char('"');
    };
    QString line = QStringLiteral("Kiro.exe");
    if (!Host->text().isEmpty())
        line += part(QStringLiteral("Host"), Host->text());
    if (!Username->text().isEmpty())
        line += part(QStringLiteral("Username"), Username->text());
    if (!Password->text().isEmpty())
        line += part(QStringLiteral("Password"), QStringLiteral("<<YOURPASS>>"));
    if (!port->text().isEmpty())
        line += part(QStringLiteral("port"), port->text());
    if (!VMName->text().isEmpty())
        line += part(QStringLiteral("VMName"), VMName->text());
    if (StartVM->isChecked() && !VMName->text().isEmpty())
        line += part(QStringLiteral("StartVM"), QStringLiteral("1"));
    if (FullScreen->isChecked())
        line += part(QStringLiteral("FullScreen"), QStringLiteral("1"));
    if (!PinBar->isChecked())
        line += part(QStringLiteral("PinConnectionBar"), QStringLiteral("0"));
    if (!ShowConBar->isChecked())
        line += part(QStringLiteral("ShowConnectionBar"), QStringLiteral("0"));
    cmdline->setText(line);
}

void TConnectDlgf::ConnectVMClick()
{
    const bool vm = ConnectVM->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(VMName), static_cast<QWidget *>(SelVM), static_cast<QWidget *>(VMNameLabel),
                       static_cast<QWidget *>(StartVM)})
        w->setEnabled(vm);
    if (port->text() == QLatin1String("3389") && VMName->isEnabled())
        port->setText(QStringLiteral("2179"));
    else if (port->text() == QLatin1String("2179") && !VMName->isEnabled())
        port->setText(QStringLiteral("3389"));
    HostChange();
}

void TConnectDlgf::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TConnectDlgf::hideEvent(QHideEvent *event)
{
    SetTransparent(false);
    QDialog::hideEvent(event);
}

void TConnectDlgf::FormShow()
{
    if (StopSplashTimer)
        StopSplashTimer();
    if (ArgsHasRun)
        return;
    ArgsHasRun = true;
    if (FArguments.size() >= 2 && Splash) {
        Splash->show();
        Splash->raise();
        QCoreApplication::processEvents();
    }
    ParseArguments();
}

void TConnectDlgf::ParseArguments()
{
    const kiro::KiroCommandLine args = kiro::parseKiroCommandLine(FArguments, THyperV_Manager::GetFullQComputerName());
    const QPointer<TConnectDlgf> self(this);
    if (args.hasHost)
        Host->setText(args.host);
    if (args.hasUserName)
        Username->setText(args.userName);
    if (args.hasPassword)
        Password->setText(args.password);
    else if (!PasswordFromStarter.isEmpty())
        Password->setText(PasswordFromStarter);
    if (args.hasVMName) {
        VMName->setText(args.vmName);
        if (!args.vmName.isEmpty())
            ConnectVM->setChecked(true);
    }
    if (!args.elementName.isEmpty()) {
        ConnectVM->setChecked(true);
        Button1Click();
        if (!self)
            return;
        uint64_t found = 0;
        bool connected = false;
        {
            InventoryLock lock;
            if (THyperVServerItem *svr = Svr(); svr && svr->Status() == ssConnected) {
                connected = true;
                TVirtualMachineCollection *machines = FConsole->HyperV_Manager1->VirtualMachineCollection();
                for (int i = 0; i < machines->Count(); ++i)
                    if (machines->GetItem(i)->FElementName.compare(args.elementName, Qt::CaseInsensitive) == 0) {
                        found = machines->GetItem(i)->ItemSerial;
                        break;
                    }
            }
        }
        if (found)
            SelectMachine(found);
        else if (connected)
            MessageDlg(this, QStringLiteral("Failed to find a VM called ") + args.elementName, QMessageBox::Information);
        if (!self)
            return;
    }
    StartVM->setChecked(args.startVM);
    FullScreen->setChecked(args.fullScreen);
    PinBar->setChecked(args.pinConnectionBar);
    ShowConBar->setChecked(args.showConnectionBar);
    if (args.port)
        port->setText(QString::number(*args.port));
    if (!Host->text().isEmpty()) {
        Timer1->start();
        SetTransparent(true);
    } else if (Splash) {
        // The dialog stays for the user: nothing else would close the splash.
        Splash->close();
    }
}

void TConnectDlgf::SelectMachine(uint64_t MachineSerial)
{
    if (!FConsole)
        return;
    TVirtualMachineItem *m = nullptr;
    {
        InventoryLock lock;
        m = FConsole->HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(MachineSerial);
        if (!m)
            return;
        VMName->setText(m->FName);
    }
    FConsole->SetCurrentMachine(m);
    FConsole->HyperV_Manager1->DeSelectAll();
    FConsole->HyperV_Manager1->DOSelectMachine(m);
}

void TConnectDlgf::Button1Click()
{
    if (!FConsole)
        return;
    const QPointer<TConnectDlgf> self(this);
    DisabledWhile disabled(this);
    THyperVServerItem *svr = nullptr;
    {
        InventoryLock lock;
        svr = Svr();
    }
    if (!svr) {
        svr = FConsole->ReplaceHost();
        FSvrSerial = svr->ItemSerial;
        SelVM->clear();
    }
    bool changed = false;
    {
        InventoryLock lock;
        changed = svr->FUserName != Username->text() || svr->FPassword != Password->text() ||
                  svr->FServerNameOrIP != Host->text();
        if (changed) {
            svr->FUserName = Username->text();
            svr->FPassword = Password->text();
            svr->FServerNameOrIP = Host->text();
            svr->FDescription.clear();
        }
    }
    if (changed || svr->Status() != ssConnected)
        svr->Connect(-1);
    if (!self || !FConsole)
        return;
    std::vector<VmEntry> entries;
    bool connected = false;
    {
        InventoryLock lock;
        if (THyperVServerItem *s = Svr(); s && s->Status() == ssConnected) {
            connected = true;
            TVirtualMachineCollection *machines = FConsole->HyperV_Manager1->VirtualMachineCollection();
            for (int i = 0; i < machines->Count(); ++i)
                entries.push_back({machines->GetItem(i)->FElementName, machines->GetItem(i)->ItemSerial});
        }
    }
    if (!connected) {
        MessageDlg(this, QStringLiteral("Failed to connect to Host!"), QMessageBox::Information);
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const VmEntry &a, const VmEntry &b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    SelVM->clear();
    for (const VmEntry &e : entries)
        SelVM->addItem(e.text, QVariant::fromValue<qulonglong>(e.serial));
    SelVM->setCurrentIndex(-1);
}

bool TConnectDlgf::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SelVM && SelVM->isEnabled() && event->type() == QEvent::MouseButtonPress)
        SelVMDropDown();
    return QDialog::eventFilter(watched, event);
}

void TConnectDlgf::SelVMDropDown()
{
    Button1Click();
}

void TConnectDlgf::SelVMClick(int Index)
{
    if (Index >= 0)
        SelectMachine(SelVM->itemData(Index).toULongLong());
}

void TConnectDlgf::OKBtnClick()
{
    if (!FConsole)
        return;
    const QPointer<TConnectDlgf> self(this);
    const QPointer<TrdpnForm> console = FConsole;
    setEnabled(false);
    QCoreApplication::processEvents();
    struct Finally {
        QPointer<TConnectDlgf> d;
        ~Finally()
        {
            if (d)
                d->setEnabled(true);
            QCoreApplication::processEvents();
        }
    } finally{self};

    console->RDPHost = kiro::isLocalHostName(Host->text()) ? THyperV_Manager::GetFullQComputerName() : Host->text();
    console->SetTransparent(true);
    console->show();
    console->RDPUser = Username->text();
    console->RDPPassWord = Password->text();
    console->VMName = VMName->text();
    console->RDPPort = port->text();
    console->IsVirtualMachine = ConnectVM->isChecked();
    console->Button5->setVisible(console->IsVirtualMachine);
    console->PinConBar = PinBar->isChecked();
    if (StartVM->isChecked() && ConnectVM->isChecked()) {
        Button1Click();
        if (!self || !console)
            return;
        TVirtualMachineItem *m = nullptr;
        {
            InventoryLock lock;
            if (THyperVServerItem *svr = Svr())
                m = console->HyperV_Manager1->VirtualMachineCollection()->ItemByName(svr, VMName->text());
        }
        console->SetCurrentMachine(m);
        if (m)
            console->StartVMExecute();
        else
            MessageDlg(this, QStringLiteral("Failed to find VM ") + VMName->text(), QMessageBox::Information);
        if (!self || !console)
            return;
    }
    console->Connect();
    console->FFullScreen->setChecked(FullScreen->isChecked());
    console->SetTransparent(FullScreen->isChecked());
    hide();
    QApplication::setActiveWindow(console);
}

void TConnectDlgf::CancelBtnClick()
{
    if (FConsole && FConsole->Transparent() && !FConsole->isVisible() && EndProgram)
        EndProgram();
    else
        hide();
}

void TConnectDlgf::closeEvent(QCloseEvent *event)
{
    event->accept();
    CancelBtnClick();
}

void TConnectDlgf::reject()
{
    CancelBtnClick();
}

void TConnectDlgf::Timer1Timer()
{
    Timer1->stop();
    OKBtnClick();
    if (Splash && !(SplashTimerRunning && SplashTimerRunning()))
        Splash->close();
}

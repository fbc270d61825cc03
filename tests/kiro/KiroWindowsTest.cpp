// Kiro's connection dialog and console window, the real forms against a lab and its console
// service in this process: the command line connects at once, the dialog lists the host's
// machines, the machine menu offers what the state allows and its actions reach the lab.
#include "dialogs/common/MessageDlg.h"
#include "dialogs/console/DvdMenu.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "kiro/ConnectDlg.h"
#include "kiro/KirordpForm.h"
#include "lab/HostState.h"
#include "platform/rdp/RdpSession.h"
#include "tests/dialogs/ConsoleLab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace consoletest;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The console lab with the local computer, whose ping tells the engine that a host answers.
struct KiroLab {
    std::unique_ptr<lab::Lab> hosts = lab::Lab::fromJson(
        QByteArray(labJson()).replace(R"({ "hosts": [)", R"({ "hosts": [ { "name": ".", "generation": "2012R2" },)"));
    std::unique_ptr<lab::ConsoleService> service;
    KiroLab()
    {
        hosts->install();
        service = std::make_unique<lab::ConsoleService>(*hosts);
    }
    ~KiroLab()
    {
        service.reset();
        hosts->uninstall(*wmi::Directory::global());
    }
};

class KiroWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::rdp::RdpSession::prepare();
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            return QMessageBox::Ok;
        });
        TConnectDlgf::EndProgram = [this] { ++ended; };
        console = new TrdpnForm();
    }
    void TearDown() override
    {
        delete dialog;
        delete console;
        TConnectDlgf::EndProgram = [] { QCoreApplication::exit(0); };
        SetMessageAnswerer(nullptr);
        platform::rdp::RdpSession::waitForConnectionsToEnd(15000);
    }
    TConnectDlgf *makeDialog(const QStringList &arguments)
    {
        dialog = new TConnectDlgf(console, arguments);
        return dialog;
    }
    template <class Pred>
    bool serveUntil(Pred done, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        return true;
    }
    // The console window set up for a machine of the lab, as the dialog's OK leaves it.
    void consoleFor(const char *machine)
    {
        console->RDPHost = QString::fromLatin1(kNewHost);
        console->RDPUser = QString::fromLatin1(kUser);
        console->RDPPassWord = QString::fromLatin1(kPassword);
        console->VMName = QString::fromLatin1(machine);
        console->IsVirtualMachine = true;
    }
    lab::MachineState labState(const char *machine)
    {
        return lab.hosts->host(QString::fromLatin1(kNewHost))->withState([&](lab::HostState &s) {
            for (const auto &m : s.machines())
                if (m->description().id.compare(QString::fromLatin1(machine), Qt::CaseInsensitive) == 0)
                    return m->state();
            return lab::MachineState::Off;
        });
    }
    QStringList visibleItems() const
    {
        QStringList r;
        for (QAction *a : console->PopupMenu1->actions())
            if (a->isVisible() && !a->isSeparator())
                r << a->text();
        return r;
    }

    KiroLab lab;
    TrdpnForm *console = nullptr;
    TConnectDlgf *dialog = nullptr;
    QStringList messages;
    int ended = 0;
};

TEST_F(KiroWindowsTest, TheCommandLineConnectsToTheMachineAtOnce)
{
    TConnectDlgf *d = makeDialog({QStringLiteral("Host=") + kNewHost, QStringLiteral("Username=") + kUser,
                                  QStringLiteral("VMName=") + kNewRunning});
    d->PasswordFromStarter = QString::fromLatin1(kPassword);
    d->show();
    EXPECT_TRUE(d->Transparent());   // never seen
    EXPECT_EQ(d->port->text(), "2179");
    EXPECT_TRUE(d->ConnectVM->isChecked());
    ASSERT_TRUE(serveUntil([&] { return console->IsConnected; }));
    EXPECT_EQ(lab.service->routedBlobs(QString::fromLatin1(kNewHost)), QStringList{QString::fromLatin1(kNewRunning)});
    EXPECT_TRUE(console->isVisible());
    EXPECT_FALSE(console->Transparent());
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(console->Button5->isVisible());
    EXPECT_TRUE(console->windowTitle().endsWith(", Connected")) << qPrintable(console->windowTitle());
    EXPECT_FALSE(d->cmdline->text().contains(kPassword));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join('\n'));
}

TEST_F(KiroWindowsTest, WithoutArgumentsTheDialogListsTheHostsMachinesAndCancelEnds)
{
    TConnectDlgf *d = makeDialog({});
    d->show();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->Transparent());
    EXPECT_FALSE(d->Timer1->isActive());
    EXPECT_EQ(d->port->text(), "3389");
    EXPECT_EQ(d->cmdline->text(), "Kiro.exe port=\"3389\"");
    d->Host->setText(QString::fromLatin1(kNewHost));
    d->Username->setText(QString::fromLatin1(kUser));
    d->Password->setText(QString::fromLatin1(kPassword));
    d->ConnectVM->setChecked(true);
    EXPECT_EQ(d->port->text(), "2179");
    EXPECT_EQ(d->cmdline->text(), QStringLiteral("Kiro.exe Host=\"HV12\" Username=\"LAB\\hvadmin\" Password=\"<<YOURPASS>>\" port=\"2179\""));
    d->SelVMDropDown();
    QStringList listed;
    for (int i = 0; i < d->SelVM->count(); ++i)
        listed << d->SelVM->itemText(i);
    EXPECT_EQ(listed, (QStringList{"7C21A0B5-FILES", "7C21A0B5-WEB"}));
    d->SelVMClick(1);
    EXPECT_EQ(d->VMName->text(), kNewRunning);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join('\n'));
    d->CancelBtnClick();
    EXPECT_EQ(ended, 1);
}

TEST_F(KiroWindowsTest, AHostThatRefusesTheCredentialsIsSaidAndTheListStaysEmpty)
{
    TConnectDlgf *d = makeDialog({});
    d->show();
    d->Host->setText(QString::fromLatin1(kNewHost));
    d->Username->setText(QString::fromLatin1(kUser));
    d->Password->setText(QStringLiteral("wrong"));
    d->SelVMDropDown();
    EXPECT_EQ(messages, QStringList{"Failed to connect to Host!"});
    EXPECT_EQ(d->SelVM->count(), 0);
    EXPECT_TRUE(d->isEnabled());
}

TEST_F(KiroWindowsTest, TheMachineMenuShowsWhatTheStateAllowsAndStartMovesTheMachine)
{
    consoleFor(kNewTwoDrives);   // off
    console->PopupMenu1Popup();
    EXPECT_EQ(visibleItems(), (QStringList{"CD/DVD drives", "Start VM", "Snapshot"}));
    console->StartVMExecute();
    ASSERT_TRUE(serveUntil([&] { return labState(kNewTwoDrives) == lab::MachineState::Running; }));

    consoleFor(kNewRunning);
    console->PopupMenu1Popup();
    EXPECT_EQ(visibleItems(), (QStringList{"CD/DVD drives", "Shutdown OS", "Power OFF VM", "Pause VM", "Suspend VM",
                                           "Reset VM", "Snapshot"}));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join('\n'));
}

TEST_F(KiroWindowsTest, ARefusedActionIsSaidInTheStatusTexts)
{
    consoleFor(kNewTwoDrives);   // off: the host refuses a pause
    console->PopupMenu1Popup();
    console->PauseVMExecute();
    EXPECT_EQ(console->StatusText(), "The host refused \"Pause VM\" for \"7C21A0B5-FILES\".");
    console->Timer3Timer();   // the state does not overwrite it at once
    EXPECT_TRUE(console->StatusText().startsWith("The host refused"));
}

TEST_F(KiroWindowsTest, TheMachineMenusDvdDrivesAreTheSharedMenu)
{
    consoleFor(kNewTwoDrives);
    console->PopupMenu1Popup();
    console->DvdMenu()->CDDVD1Click();
    QStringList drives;
    for (QAction *a : console->CDDVD1->actions())
        drives << a->text();
    EXPECT_EQ(drives, (QStringList{"-", "DVD Drive 1", "DVD Drive 2"}));
    QStringList second;
    for (QAction *a : console->CDDVD1->actions().at(2)->menu()->actions())
        second << a->text();
    EXPECT_EQ(second, (QStringList{"Browse...", "Insert \"Hyper-V Integration Services Setup\"", "Eject (setup.iso)"}));
}

TEST_F(KiroWindowsTest, AConnectionThatFailsShowsTheWindowWithTheFailure)
{
    console->RDPHost = QStringLiteral("nohost.invalid");
    console->RDPPort = QStringLiteral("2179");
    console->VMName = QString::fromLatin1(kNewRunning);
    console->IsVirtualMachine = true;
    console->show();
    console->SetTransparent(true);
    console->FFullScreen->setChecked(true);   // even a full-screen request is shown
    console->Connect();
    ASSERT_TRUE(serveUntil([&] { return !console->Transparent(); }));
    EXPECT_TRUE(console->windowTitle().startsWith("Disconnected Reason:")) << qPrintable(console->windowTitle());
}

TEST_F(KiroWindowsTest, TheSplashClosesWhenTheDialogStaysForTheUser)
{
    QWidget splash;
    TConnectDlgf *d = makeDialog({QStringLiteral("Username=u"), QStringLiteral("VMName=abc")});
    d->Splash = &splash;
    d->show();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->Transparent());
    EXPECT_EQ(d->VMName->text(), "abc");
}

} // namespace

#include "lab/LabServer.h"
#include "lab/console/ServedConsoles.h"
#include "wmi/RemoteProvider.h"

#include <QTemporaryDir>

namespace {

// Kiro's engine reaches the lab through its socket, as the Kiro that Orsk starts does: what Kiro
// changes, the lab (and so Orsk) has.
TEST(KiroServedLabTest, KiroOnAServedLabMovesTheServedMachine)
{
    platform::rdp::RdpSession::prepare();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto served = std::make_shared<wmi::Directory>();
    std::unique_ptr<lab::Lab> hosts = lab::Lab::fromJson(
        QByteArray(labJson()).replace(R"({ "hosts": [)", R"({ "hosts": [ { "name": ".", "generation": "2012R2" },)"));
    hosts->install(*served);
    auto consoles = std::make_unique<lab::ConsoleService>(*hosts);
    lab::ConsoleService *service = consoles.get();
    lab::LabServer server(served, folder.filePath(QStringLiteral("lab.sock")), [service] { return lab::consoleEndpoints(*service); });
    server.start();
    const wmi::ServedLab described = wmi::installServedLab(*wmi::Directory::global(), server.socketPath());
    EXPECT_GT(lab::publishConsoleEndpoints(described.consoles), 0);
    {
        TrdpnForm console;
        console.RDPHost = QString::fromLatin1(kNewHost);
        console.RDPUser = QString::fromLatin1(kUser);
        console.RDPPassWord = QString::fromLatin1(kPassword);
        console.VMName = QString::fromLatin1(kNewTwoDrives);
        console.IsVirtualMachine = true;
        console.PopupMenu1Popup();
        EXPECT_TRUE(console.StartVM->isVisible());
        console.StartVMExecute();
        auto state = [&] {
            return hosts->host(QString::fromLatin1(kNewHost))->withState([](lab::HostState &s) {
                for (const auto &m : s.machines())
                    if (m->description().id == QLatin1String(kNewTwoDrives))
                        return m->state();
                return lab::MachineState::Off;
            });
        };
        QElapsedTimer t;
        t.start();
        while (state() != lab::MachineState::Running && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(state(), lab::MachineState::Running);
        // Its console reaches the served lab's console service.
        console.show();
        console.Connect();
        t.restart();
        while (!console.IsConnected && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(console.IsConnected);
        // The reconnect after the start and this one: each routed to the machine.
        const QStringList blobs = service->routedBlobs(QString::fromLatin1(kNewHost));
        EXPECT_FALSE(blobs.isEmpty());
        EXPECT_EQ(blobs.count(QString::fromLatin1(kNewTwoDrives)), blobs.size());
    }
    for (const QString &name : described.serverNames)
        wmi::Directory::global()->remove(name);
    platform::rdp::RdpSession::waitForConnectionsToEnd(15000);
    consoles.reset();
    hosts->uninstall(*served);
}

} // namespace

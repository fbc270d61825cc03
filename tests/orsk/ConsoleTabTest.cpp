// A machine's console in a tab of the shell, end to end: the real management window opens it,
// the console connects to the lab's console service of the machine's host, shows its screen and
// sends keys; bad credentials bring the password dialog; a silent host does not hold the window.
#include "ManagementFixture.h"

#include "dialogs/console/PassWordDlfF.h"
#include "dialogs/console/RDPF.h"
#include "lab/console/ConsoleService.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/NodeKey.h"
#include "platform/rdp/RdpSession.h"

#include <QTest>

namespace {

// These ids must equal the machines' names in the lab below: the console service reports the id
// each connection asked for, and the tests compare it with them.
constexpr char kWeb08[] = "0D9F3E44-1B7A-4C2D-9A51-2E8C7F6B0A01";
constexpr char kWeb12[] = "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01";

const char *kConsoleLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV08", "generation": "2008R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [ { "name": "0D9F3E44-1B7A-4C2D-9A51-2E8C7F6B0A01", "elementName": "WEB08", "state": "running", "guestOS": "Windows Server 2008 R2" } ] },
  { "name": "HV12", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [ { "name": "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01", "elementName": "WEB12", "state": "running", "guestOS": "Windows Server 2012 R2" } ] },
  { "name": "SILENT", "generation": "2012R2",
    "machines": [ { "name": "11111111-2222-3333-4444-555555555555", "elementName": "MUTE", "state": "running" } ] } ] })";

class ConsoleTabTest : public ManagementFixture {
protected:
    // The console service is built on the lab's hosts, so it comes after the base SetUp, and
    // before the shell that will connect to it. The engine's polling threads are turned off once
    // the shell is up.
    void SetUp() override
    {
        labJson = kConsoleLab;
        ManagementFixture::SetUp();
        platform::rdp::RdpSession::prepare();
        consoles = std::make_unique<lab::ConsoleService>(labHosts());
        startShell();
        engine().SetPollingThreads(false);
    }
    // The password answerer goes first, since it holds references to locals of a test body that
    // has already ended. The console service is taken down after the base fixture, and then the
    // client's connections get up to 15 seconds to end, so that none runs on into the next test.
    void TearDown() override
    {
        SetPasswordAnswerer(nullptr);
        ManagementFixture::TearDown();
        consoles.reset();
        platform::rdp::RdpSession::waitForConnectionsToEnd(15000);
    }
    // Registers and connects the host, refreshes the window and finds the machine by its display
    // name. A function that returns a value cannot use ASSERT, so a missing machine is only noted
    // here and the caller must check for null.
    TVirtualMachineItem *machineOn(const char *hostName, const char *user, const char *password, const char *element)
    {
        THyperVServerItem *host = registerHost(QString::fromLatin1(hostName), QString::fromLatin1(user), QString::fromLatin1(password));
        host->Connect(-1);
        window().RefreshClick();
        TVirtualMachineItem *m = engine().VirtualMachineCollection()->ItemByElementName(host, QString::fromLatin1(element));
        EXPECT_TRUE(m);
        return m;
    }
    // Gives nullptr while the machine has no console tab.
    TRDPForm *formOf(TVirtualMachineItem *m)
    {
        QWidget *page = window().FindRdpTabSheet(m);
        return page ? page->findChild<TRDPForm *>() : nullptr;
    }
    std::unique_ptr<lab::ConsoleService> consoles;
};

} // namespace

TEST_F(ConsoleTabTest, TheConsoleOfAMachineConnectsAndShowsItsScreenOnBothGenerations)
{
    struct Case { const char *host, *element, *id; };
    // The first tab stays open during the second round, so the check of the current tab also shows
    // that a new console comes to the front.
    for (const Case &c : {Case{"HV08", "WEB08", kWeb08}, Case{"HV12", "WEB12", kWeb12}}) {
        TVirtualMachineItem *m = machineOn(c.host, "LAB\\admin", "pw", c.element);
        ASSERT_TRUE(m);
        window().SetCMachine(m);
        window().ConnectRDP(m, false);
        TRDPForm *form = formOf(m);
        ASSERT_TRUE(form) << c.host;
        QTabWidget *tabs = shell->HVTabsheetControl;
        EXPECT_EQ(tabs->currentWidget(), form->TS.data());
        EXPECT_EQ(tabs->tabText(tabs->indexOf(form->TS)), QString::fromLatin1(c.element));
        // A session is connected before its first picture arrives, so both are waited for; the
        // frame's size is checked below.
        ASSERT_TRUE(serveUntil([&] { return form->IsConnected && !form->RDP->Session()->frame().isNull(); }))
            << form->windowTitle().toStdString();
        EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral(", Connected"))) << form->windowTitle().toStdString();
        EXPECT_EQ(form->windowTitle(), QString::fromLatin1(c.element) + QStringLiteral(", Connected"));
        // Exactly one connection reached the host, and it asked for this machine by its id.
        EXPECT_EQ(consoles->routedBlobs(QString::fromLatin1(c.host)), QStringList{QString::fromLatin1(c.id)});
        EXPECT_EQ(form->RDP->Session()->frame().size(), QSize(1024, 768));
        // 2179 is the port on which Hyper-V serves the consoles of its machines.
        EXPECT_EQ(form->RdpPortLabel->text(), QStringLiteral("RDP Port: 2179"));
    }
}

// The service's list of routed connections grows by one with each session: 1 for the first, 2
// after the machine's restart and 3 after the console is opened again. The number of tabs stays
// the same.
TEST_F(ConsoleTabTest, StartingTheMachineOrOpeningTheConsoleAgainReconnectsItsTab)
{
    TVirtualMachineItem *m = machineOn("HV12", "LAB\\admin", "pw", "WEB12");
    ASSERT_TRUE(m);
    window().ConnectRDP(m, false);
    const int tabs = shell->HVTabsheetControl->count();
    ASSERT_TRUE(serveUntil([&] { return formOf(m)->IsConnected; }));
    window().SetCMachine(m);
    window().PowerOFffVMExecute();
    clock->advance(60000);
    window().StartVMExecute();   // a started machine's open console connects again
    ASSERT_TRUE(serveUntil([&] { return consoles->routedBlobs(QStringLiteral("HV12")).size() == 2; }));
    window().ConnectRDP(m, false);
    EXPECT_EQ(shell->HVTabsheetControl->count(), tabs);
    // Both conditions are needed: IsConnected alone could still be that of the earlier session,
    // and the count alone shows only that the host was reached.
    ASSERT_TRUE(serveUntil([&] { return consoles->routedBlobs(QStringLiteral("HV12")).size() == 3 && formOf(m)->IsConnected; }));
}

TEST_F(ConsoleTabTest, CtrlAltDelAndTheHotKeyReachTheGuestAsScancodes)
{
    TVirtualMachineItem *m = machineOn("HV12", "LAB\\admin", "pw", "WEB12");
    ASSERT_TRUE(m);
    window().ConnectRDP(m, false);
    TRDPForm *form = formOf(m);
    ASSERT_TRUE(serveUntil([&] { return form->IsConnected; }));
    // 0x1D is Ctrl and 0x38 is Alt; 0x153 is Delete, scancode 0x53 with the extended-key bit
    // 0x100. The keys go down in order and come up in reverse.
    const std::vector<std::pair<quint32, bool>> ctrlAltDel{{0x1D, true}, {0x38, true}, {0x153, true}, {0x153, false}, {0x38, false}, {0x1D, false}};
    auto received = [&] {
        std::vector<std::pair<quint32, bool>> r;
        for (const lab::ConsoleKey &k : consoles->keys(QStringLiteral("HV12")))
            r.emplace_back(k.rdpScancode(), k.down);
        return r;
    };
    form->Button4->click();
    ASSERT_TRUE(serveUntil([&] { return received().size() >= 6; }));
    EXPECT_EQ(received(), ctrlAltDel);

    // The hot key (CTRL+ALT+END chosen) is caught and sent as Ctrl+Alt+Del between the user's own
    // Ctrl and Alt; the End key never reaches the guest, not even its key-up.
    form->CTRLALTEND1->trigger();
    // 35, or 0x23, is the Windows virtual-key code of End.
    EXPECT_EQ(form->HotKey, 35);
    // QTest sends the modifiers as key events of their own: Ctrl and Alt go down before End, and
    // come up after it, Alt first.
    QTest::keyPress(form->RDP, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyRelease(form->RDP, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
    std::vector<std::pair<quint32, bool>> expected = ctrlAltDel;
    // The button's 6 events, the user's 2 key-downs, 6 for the hot key and the user's 2 key-ups
    // make 16.
    expected.insert(expected.end(), {{0x1D, true}, {0x38, true}});
    expected.insert(expected.end(), ctrlAltDel.begin(), ctrlAltDel.end());
    expected.insert(expected.end(), {{0x38, false}, {0x1D, false}});
    ASSERT_TRUE(serveUntil([&] { return received().size() >= expected.size(); }));
    // The wait above ends at the sixteenth event; this one gives a stray End key time to arrive
    // and spoil the exact comparison.
    QTest::qWait(200);
    EXPECT_EQ(received(), expected);
}

TEST_F(ConsoleTabTest, AWrongPasswordOpensThePasswordDialogAndTheRightOneConnects)
{
    TVirtualMachineItem *m = machineOn("HV08", "LAB\\admin", "pw", "WEB08");
    ASSERT_TRUE(m);
    // The host was already connected with the right password, so only the console's logon meets
    // the stale one.
    m->Host()->SetRDPPassword(QStringLiteral("stale"));
    QStringList asked;
    // The answerer stands in for the dialog: it gets the user name filled in, sets the password
    // and returns true for OK.
    SetPasswordAnswerer([&](QString &user, QString &password) {
        asked << user;
        password = QStringLiteral("pw");
        return true;
    });
    window().ConnectRDP(m, false);
    TRDPForm *form = formOf(m);
    ASSERT_TRUE(serveUntil([&] { return form->IsConnected; })) << form->windowTitle().toStdString();
    EXPECT_EQ(asked, QStringList{QStringLiteral("LAB\\admin")});
    // A slow machine's client may try the stale password once more before it gives up: each try
    // is refused, and the dialog comes once.
    EXPECT_GE(consoles->refusedLogons(QStringLiteral("HV08")), 1);
    // The password that was entered is kept for the host.
    EXPECT_EQ(m->Host()->RDPPassword(), QStringLiteral("pw"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("WEB08, Connected"));
}

TEST_F(ConsoleTabTest, CancelInThePasswordDialogLeavesTheTabDisconnected)
{
    TVirtualMachineItem *m = machineOn("HV08", "LAB\\admin", "pw", "WEB08");
    ASSERT_TRUE(m);
    m->Host()->SetRDPPassword(QStringLiteral("stale"));
    int asked = 0;
    // Counts the question and returns false, which stands for Cancel.
    SetPasswordAnswerer([&](QString &, QString &) { return ++asked, false; });
    window().ConnectRDP(m, false);
    TRDPForm *form = formOf(m);
    ASSERT_TRUE(serveUntil([&] { return asked == 1; }));
    EXPECT_TRUE(serveUntil([&] { return form->windowTitle() == QLatin1String("WEB08, Disconnected Reason:2055"); }))
        << form->windowTitle().toStdString();
    // That nothing happens can only be shown by waiting a while.
    QTest::qWait(300);   // no new session follows the Cancel
    EXPECT_FALSE(form->IsConnected);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(consoles->refusedLogons(QStringLiteral("HV08")), 1);
}

// The host goes down only after it has been registered and its machine found. The form is held by
// a QPointer, which turns null when closing the tab deletes it.
TEST_F(ConsoleTabTest, ClosingTheTabWhileTheHostDoesNotAnswerReturnsAtOnce)
{
    TVirtualMachineItem *m = machineOn("SILENT", "", "", "MUTE");
    ASSERT_TRUE(m);
    labHosts().host(QStringLiteral("SILENT"))->setDown(true);   // takes the connection, never answers
    window().ConnectRDP(m, false);
    QPointer<TRDPForm> form = formOf(m);
    ASSERT_TRUE(form);
    // The client now has an open connection and is waiting for an answer, which is the state in
    // which closing could block.
    ASSERT_TRUE(serveUntil([&] { return consoles->openConnections() == 1; }));
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral(", Connecting")));
    QElapsedTimer t;
    t.start();
    form->Button2->click();
    // The click itself must return within 200 ms; the form is deleted later from the event loop,
    // within a second of the click.
    EXPECT_LT(t.elapsed(), 200);
    ASSERT_TRUE(serveUntil([&] { return form.isNull(); }));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(window().FindRdpTabSheet(m), nullptr);
}

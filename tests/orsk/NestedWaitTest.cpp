// The program's close, a QUIT from the control port and a host's removal while the management
// window waits for a host that hangs: the window outlives the wait, the close follows it, and the
// item the handler worked on is looked up again.
#include "ManagementFixture.h"

#include "lab/Host.h"
#include "orsk/ControlPort.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/SearchBar.h"

#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <thread>

namespace {

// Crosses six ways of waiting for a hung host with three events that arrive during the wait.
// whenHung arms a timer, startWait then enters the wait, and the timer, served by the event loop
// running inside that wait, performs the event once the lab reports a blocked call. A second
// thread releases the host shortly after, the wait returns, and expectOutcome checks what is left.
// Arming has to come first, because startWait does not return until the wait is over. Two further
// tests cover the add dialog, one of them with a QUIT while it is open.
const char *kHangLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV1", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "defaultExternalDataRoot": "C:\\Hyper-V", "defaultVirtualHardDiskPath": "C:\\Hyper-V\\Disks",
    "machines": [ { "name": "5BD13AE5-2708-4FEF-A103-96F0AC586E21", "elementName": "WEB01", "state": "running" } ] } ] })";

enum class During { Close, Quit, Remove };

const char *nameOf(During d)
{
    switch (d) {
    case During::Close: return "close";
    case During::Quit: return "QUIT";
    case During::Remove: return "removal";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "?";
}

} // namespace

class NestedWaitTest : public ManagementFixture {
protected:
    // Set in the constructor, so the lab description is in place before SetUp and startShell run.
    NestedWaitTest() { labJson = kHangLab; }
    void TearDown() override
    {
        // The thread still uses the lab host, so it is joined before the base class takes the
        // fixture down. Destroying a std::thread that is still joinable would end the whole
        // process.
        if (m_releaser.joinable())
            m_releaser.join();
        ManagementFixture::TearDown();
    }

    lab::Host &hv1Lab() { return *labHosts().host(QStringLiteral("HV1")); }
    // Looked up by name on each call instead of being kept, since the item may be gone after a
    // removal; hv1Lab above is the simulated machine, not the engine's item.
    THyperVServerItem *hv1() { return host(QStringLiteral("HV1")); }
    QModelIndex rowOf(THyperVServerItem *h) { return window().TreeModel->indexOf(orsk::keyOf(h)); }

    // Once HV1 holds a call, does what the case names, then lets HV1 go a little later from
    // another thread (as a host that answers late), so that even a window that blocks on the
    // host's end would get on.
    void whenHung(During what, QTcpSocket *control = nullptr)
    {
        // The shell is both parent and context object, so neither the timer nor its lambda
        // outlives it.
        auto *poll = new QTimer(shell);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, shell, [this, poll, what, control] {
            // Acting before a call is blocked would test an ordinary close or removal, so the
            // timer keeps looking every 5 ms.
            if (hv1Lab().blockedCalls() == 0)
                return;
            // Stopped before the action, because the action may run events itself; a second tick
            // would assign to m_releaser while its thread is joinable, which terminates the
            // program.
            poll->stop();
            poll->deleteLater();
            acted = true;
            // The lambda takes the host by value and nothing from the fixture. The 300 ms leave
            // time for the action to run while the host still hangs.
            m_releaser = std::thread([host = labHosts().host(QStringLiteral("HV1"))] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                host->release();
            });
            switch (what) {
            case During::Close: shell->close(); break;
            case During::Quit:
                control->write("QUIT\r\n");
                control->flush();
                break;
            case During::Remove:
                // "Remove Server" works on the selected row, so HV1 is made current in the tree
                // first.
                window().MainTree->setCurrentIndex(rowOf(hv1()));
                window().RemoveServer1->trigger();
                break;
            }
            // Taken straight after the action, while the wait is still on the stack; a window
            // destroyed too early shows here as false.
            windowAliveAfterAction = hvMGMMainF;
        });
        poll->start();
    }

    // What the case expects once the wait has ended.
    void expectOutcome(During what)
    {
        // Without this, a wait that never blocked a call would pass with nothing done to it.
        EXPECT_TRUE(acted);
        if (what == During::Remove) {
            EXPECT_TRUE(hvMGMMainF);
            EXPECT_FALSE(hostNames().contains(QStringLiteral("HV1")));
            EXPECT_FALSE(window().CurrentServer() && window().CurrentServer()->ServerNameOrIP() == QLatin1String("HV1"));
            return;
        }
        EXPECT_TRUE(windowAliveAfterAction) << "the window outlives the wait";
        // The close is completed by later events, so the loop is served until the window is gone
        // and the shell is hidden.
        EXPECT_TRUE(serveUntil([&] { return !hvMGMMainF && shell && !shell->isVisible(); }))
            << "the close follows the wait";
        EXPECT_EQ(stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("1")) << "the close saved";
    }

    void connectControl(QTcpSocket &control)
    {
        control.connectToHost(QHostAddress::LocalHost, shell->IdTCPServer1->Port());
        ASSERT_TRUE(control.waitForConnected(2000));
    }

    bool acted = false;
    bool windowAliveAfterAction = false;

private:
    std::thread m_releaser;
};

// The parameter pairs the name of a wait, which startWait turns into steps, with the event that
// interrupts it.
class NestedWaitCaseTest : public NestedWaitTest, public ::testing::WithParamInterface<std::tuple<const char *, During>> {
protected:
    // Starts the wait the case names against HV1, which hangs.
    void startWait(const QString &wait)
    {
        if (wait == QLatin1String("expansion")) {
            THyperVServerItem *h = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
            window().RefreshClick();
            // The host hangs only after the refresh, so the row exists and the expansion is the
            // first thing to block.
            hv1Lab().hang();
            window().MainTree->expand(rowOf(h));
        } else if (wait == QLatin1String("connect")) {
            THyperVServerItem *h = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
            window().RefreshClick();
            window().SetCServer(h);
            hv1Lab().hang();
            window().Button11->click();
        } else if (wait == QLatin1String("search")) {
            registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
            window().RefreshClick();
            hv1Lab().hang();
            window().Search->trigger();
            window().SearchPanel->SearchEdit->setText(QStringLiteral("no such machine"));
            QTest::keyClick(window().SearchPanel->SearchEdit, Qt::Key_Return);
        } else {
            // The remaining waits need a connected host, so the connection is made while HV1 still
            // answers.
            THyperVServerItem *h = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
            window().SetCServer(h);
            window().Button11->click();
            ASSERT_EQ(h->Status(), ssConnected);
            hv1Lab().hang();
            if (wait == QLatin1String("pause")) {
                // The machine list has to arrive before WEB01 can be paused, so the host answers
                // again until the item appears and hangs once more just before the pause.
                hv1Lab().release();
                TVirtualMachineItem *web = nullptr;
                ASSERT_TRUE(serveUntil([&] {
                    return (web = engine().VirtualMachineCollection()->ItemByElementName(h, QStringLiteral("WEB01")));
                }));
                window().SetCMachine(web);
                hv1Lab().hang();
                window().PauseVMExecute();
            } else if (wait == QLatin1String("folders")) {
                window().vhdPath->setText(QStringLiteral("C:\\Disks"));
                window().Button1->click();
            } else {
                // The fixture's input answerer returns this text, so the command prompt does not
                // wait for a user and the command reaches the hung host.
                inputAnswer = QStringLiteral("dir");
                window().RemCMD->click();
            }
        }
    }
};

TEST_P(NestedWaitCaseTest, TheWindowOutlivesTheWaitAndTheCloseFollowsIt)
{
    const auto [wait, what] = GetParam();
    SCOPED_TRACE(std::string(wait) + " / " + nameOf(what));
    startShell();
    messages.clear();
    // Declared before the timer is armed, as whenHung keeps a pointer to it until the event has
    // run.
    QTcpSocket control;
    connectControl(control);
    whenHung(what, &control);
    startWait(QString::fromLatin1(wait));
    expectOutcome(what);
}

// Six waits by three events give 18 cases, named like "expansion_close" or "pause_remove".
INSTANTIATE_TEST_SUITE_P(EveryWait, NestedWaitCaseTest,
                         ::testing::Combine(::testing::Values("expansion", "connect", "search", "folders", "command", "pause"),
                                            ::testing::Values(During::Close, During::Quit, During::Remove)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    (std::get<1>(info.param) == During::Close  ? "close"
                                     : std::get<1>(info.param) == During::Quit ? "quit"
                                                                                : "remove");
                         });

TEST_F(NestedWaitTest, AQuitWhileTheAddDialogIsOpenCancelsItAndCloses)
{
    startShell();
    QTcpSocket control;
    connectControl(control);
    bool dialogClosed = false;
    onAddDialog([&](TAdSrvForm &d) {
        fill(d, QStringLiteral("Lab host"), QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
        QObject::connect(&d, &QDialog::finished, [&] { dialogClosed = true; });
        control.write("QUIT\r\n");
        control.flush();
    });
    window().AddServer1->trigger();
    // trigger() returns once the dialog has ended, so the flag must be set by now; the window is
    // checked next, before further events let the close go through.
    EXPECT_TRUE(dialogClosed);
    ASSERT_TRUE(hvMGMMainF) << "the window outlives the dialog";
    EXPECT_FALSE(host(QStringLiteral("HV1"))) << "the dialog ended as if cancelled";
    EXPECT_TRUE(serveUntil([&] { return !hvMGMMainF && shell && !shell->isVisible(); }));
}

TEST_F(NestedWaitTest, TheAddDialogOpensWithItsPresetTextSelected)
{
    startShell();
    QString selected;
    onAddDialog([&](TAdSrvForm &d) {
        selected = d.Edit4->selectedText();
        // Typing replaces a selection, so "Lab" alone remains; without the selection the typed
        // text would be added to the preset.
        QTest::keyClicks(d.Edit4, QStringLiteral("Lab"));
        selected += QStringLiteral(" -> ") + d.Edit4->text();
        d.Button2->click();
    });
    window().AddServer1->trigger();
    EXPECT_EQ(selected, QStringLiteral("New host... -> Lab"));
}

/*
 * Starts the shell with command-line switches and checks their effect on the engine's hosts, the
 * spy window, the message boxes and the splash's lines. The switches run during the first show, so
 * a test that needs a registered host adds it between createShell and show. Tests with several
 * cases build a new shell and splash for each and delete both before the next.
 */
#include "ShellFixture.h"

#include "engine/core/VirtualMachineItem.h"

namespace {
// CONNECTVM writes this same line, so it does not tell the two switches apart.
const QString kConnectHostLine = QStringLiteral("Processing Switch CONNECTHOST...");
// The two blanks before the quoted name are part of the text. An empty host gives a pair of quotes
// with nothing between.
QString connectError(const char *host)
{
    return QStringLiteral("Error: Failed to connect to host  \"") + QString::fromLatin1(host) + QLatin1Char('"');
}
} // namespace

using SwitchesTest = ShellFixture;

// Blanks around the word and letter case do not matter, and more letters may follow it, but
// nothing else may stand before it: "-MAXIMIZE" is ignored.
TEST_F(SwitchesTest, MaximizeInAnyCaseWithBlanksOrAsThePrefixOfAWord)
{
    struct Case {
        const char *argument;
        bool maximized;
    } cases[] = {
        {"MAXIMIZE", true}, {"maximize", true}, {"  MaXiMiZe ", true}, {"MAXIMIZED", true}, {"-MAXIMIZE", false},
    };
    for (const Case &c : cases) {
        startShell({QString::fromLatin1(c.argument)});
        EXPECT_EQ(shell->isMaximized(), c.maximized) << c.argument;
        EXPECT_TRUE(messages.isEmpty());
        // createShell overwrites both pointers without deleting what they held, and TearDown frees
        // only the last pair.
        delete shell.data();
        delete SplashForm.data();
    }
}

TEST_F(SwitchesTest, ConnectHostRegistersAnUnknownHostAsTemporaryConnectsItAndMakesItCurrent)
{
    startShell({QStringLiteral("CONNECTHOST(hv1,lab\\ADMIN,pw)")});
    // The lookup finds the host although it was typed as "hv1", and the lab takes "lab\ADMIN" for
    // its "LAB\admin"; the stored values keep the typed case.
    THyperVServerItem *host = engine().HyperVServerCollection()->ItemByName(nullptr, QStringLiteral("HV1"));
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->Temporary);
    EXPECT_EQ(host->ServerNameOrIP(), QStringLiteral("hv1")) << "as typed";
    EXPECT_EQ(host->Description(), QStringLiteral("hv1"));
    EXPECT_EQ(host->UserName(), QStringLiteral("lab\\ADMIN"));
    EXPECT_EQ(host->Status(), ssConnected);
    EXPECT_EQ(log->currentServer, host);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // The status is shown as a number; 3 is ssConnected.
    EXPECT_EQ(splashLines(), (QStringList{kConnectHostLine, QStringLiteral("Host \"hv1\" not registered... Registering it now!"),
                                          QStringLiteral("Connecting to host \"hv1\""), QStringLiteral("Host \"hv1\" status=3")}));
    EXPECT_FALSE(SplashForm->isVisible()) << "hidden at the end of the switches";
    EXPECT_FALSE(SplashForm->Timer1->isActive());
}

// Three failures take the same path: a host that is down, a wrong password and a name the lab does
// not know. The host is registered in each case and stays in the list after the failure.
TEST_F(SwitchesTest, ConnectHostThatFailsShowsTheConnectionErrorAndStillMakesTheHostCurrent)
{
    struct Case {
        const char *argument;
        const char *host;
        TServerStatusType status;
    } cases[] = {
        {"CONNECTHOST(DOWN)", "DOWN", ssOffline},
        {"CONNECTHOST(HV1,LAB\\admin,wrong)", "HV1", ssOffline},
        {"CONNECTHOST(NOSUCHHOST,a,b)", "NOSUCHHOST", ssOffline},
    };
    for (const Case &c : cases) {
        // Messages pile up over the cases, so each has to start with an empty list to expect
        // exactly one.
        messages.clear();
        startShell({QString::fromLatin1(c.argument)});
        THyperVServerItem *host = engine().HyperVServerCollection()->ItemByName(nullptr, QString::fromLatin1(c.host));
        ASSERT_NE(host, nullptr) << c.argument;
        EXPECT_NE(host->Status(), ssConnected) << c.argument;
        EXPECT_EQ(messages, QStringList{connectError(c.host)}) << c.argument;
        EXPECT_EQ(splashLines().last(), QStringLiteral("Host \"%1\" status=%2").arg(QString::fromLatin1(c.host)).arg(int(host->Status())));
        EXPECT_EQ(log->currentServer, host);
        delete shell.data();
        delete SplashForm.data();
    }
}

TEST_F(SwitchesTest, ConnectHostWithTwoValuesKeepsTheStoredPassword)
{
    createShell({QStringLiteral("CONNECTHOST(HV1,LAB\\admin)")});
    // Registered before the show, so the switch finds it. The user is replaced by the typed one
    // and the password stays; the lab accepts only that pair, so the connection proves both.
    THyperVServerItem *host = registerHost(QStringLiteral("HV1"), QStringLiteral("someone"), QStringLiteral("pw"));
    shell->show();
    EXPECT_EQ(host->UserName(), QStringLiteral("LAB\\admin"));
    EXPECT_EQ(host->Password(), QStringLiteral("pw"));
    EXPECT_EQ(host->Status(), ssConnected) << host->ConnectError.toStdString();
    EXPECT_FALSE(host->Temporary);
    EXPECT_EQ(engine().HyperVServerCollection()->Count(), 1);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SwitchesTest, ConnectHostWithoutAHostNameIsRefused)
{
    startShell({QStringLiteral("CONNECTHOST()")});
    EXPECT_EQ(messages, QStringList{connectError("")});
    // The empty body gives one empty value, which is refused before anything is added to the
    // collection.
    EXPECT_EQ(engine().HyperVServerCollection()->Count(), 0) << "no host without a name";
    EXPECT_EQ(log->setCServerCalls, 0);
}

TEST_F(SwitchesTest, ConnectHostWithoutItsClosingParenthesisKeepsTheWholePassword)
{
    startShell({QStringLiteral("CONNECTHOST(HV1,LAB\\admin,pw")});
    THyperVServerItem *host = engine().HyperVServerCollection()->ItemByName(nullptr, QStringLiteral("HV1"));
    ASSERT_NE(host, nullptr);
    // Cutting the last character without looking at it would leave "p", and the connection would
    // fail.
    EXPECT_EQ(host->Password(), QStringLiteral("pw"));
    EXPECT_EQ(host->Status(), ssConnected);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SwitchesTest, AHostThatGoesWhileTheSwitchWaitsIsNotUsed)
{
    createShell({QStringLiteral("CONNECTHOST(HV1,LAB\\admin,pw)")});
    THyperVServerItem *host = registerHost(QStringLiteral("HV1"));
    // The host is removed while the progress line is served, before the credentials are set.
    QObject::connect(SplashForm->Memo1, &QPlainTextEdit::textChanged, shell, [&] {
        if (host && splashLines().last().startsWith(QStringLiteral("Connecting to host"))) {
            // The pointer is set to null before the host is deleted, so a further text change
            // cannot delete it twice, and the null shows below that this handler ran.
            delete std::exchange(host, nullptr);
        }
    });
    shell->show();
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(engine().HyperVServerCollection()->Count(), 0);
    EXPECT_EQ(messages, QStringList{connectError("HV1")});
    // The switch must look the host up again or notice that it is gone; handing it on as the
    // current one would pass a dangling pointer.
    EXPECT_EQ(log->setCServerCalls, 0);
}

TEST_F(SwitchesTest, ConnectVMOpensTheConsoleOfTheNamedMachineInATabOrFullScreen)
{
    struct Case {
        const char *argument;
        // "1" and "True" ask for full screen; "yes" or a missing third value opens a tab.
        bool fullScreen;
    } cases[] = {
        {"CONNECTVM(HV1,web01,1)", true},
        {"connectvm(hv1,WEB01,True)", true},
        {"CONNECTVM(HV1,WEB01,yes)", false},
        {"CONNECTVM(HV1,WEB01)", false},
    };
    // The log is emptied for each case, or a console left by the case before could hide that none
    // was opened.
    for (const Case &c : cases) {
        *log = {};
        createShell({QString::fromLatin1(c.argument)});
        THyperVServerItem *host = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
        shell->show();
        EXPECT_TRUE(messages.isEmpty()) << c.argument;
        EXPECT_EQ(host->Status(), ssConnected);
        EXPECT_EQ(log->currentServer, host);
        EXPECT_EQ(log->machine, QStringLiteral("WEB01")) << c.argument;
        EXPECT_EQ(log->console, QStringLiteral("WEB01")) << c.argument;
        EXPECT_EQ(log->fullScreen, c.fullScreen) << c.argument;
        // "CONNECTVM(" has 10 characters, so mid(10, 3) is the host as typed: "hv1" in the second
        // case, "HV1" in the others.
        EXPECT_EQ(splashLines(), (QStringList{kConnectHostLine, QStringLiteral("Connecting to host \"%1\"").arg(QString::fromLatin1(c.argument).mid(10, 3)),
                                              QStringLiteral("Host \"%1\" status=3").arg(QString::fromLatin1(c.argument).mid(10, 3))}));
        delete shell.data();
        delete SplashForm.data();
    }
}

TEST_F(SwitchesTest, ConnectVMReportsAHostThatIsNotRegisteredOrDownAndAMachineThatIsNotThere)
{
    struct Case {
        const char *argument;
        bool registerDown;
        QStringList boxes;
    } cases[] = {
        {"CONNECTVM(HV1,WEB01)", false,
         {connectError("HV1"), QStringLiteral("Error: Failed to find a VM named \"WEB01\" on host \"HV1\"")}},
        {"CONNECTVM(DOWN,WEB01)", true,
         {connectError("DOWN"), QStringLiteral("Error: Failed to find a VM named \"WEB01\" on host \"DOWN\"")}},
    };
    for (const Case &c : cases) {
        *log = {};
        messages.clear();
        createShell({QString::fromLatin1(c.argument)});
        if (c.registerDown)
            registerHost(QStringLiteral("DOWN"));
        shell->show();
        EXPECT_EQ(messages, c.boxes) << c.argument;
        EXPECT_EQ(engine().HyperVServerCollection()->Count(), c.registerDown ? 1 : 0) << "CONNECTVM registers nothing";
        EXPECT_TRUE(log->console.isEmpty());
        delete shell.data();
        delete SplashForm.data();
    }

    messages.clear();
    createShell({QStringLiteral("CONNECTVM(HV1,NOSUCHVM)")});
    registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    shell->show();
    // Here the host connects, so the missing machine alone is reported.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Error: Failed to find a VM named \"NOSUCHVM\" on host \"HV1\"")});
}

TEST_F(SwitchesTest, SwitchesRunInOrderAndTheSplashGoesOnlyAfterTheLast)
{
    bool splashShownAtSecondError = false;
    // The fixture adds the text before it calls onMessage, so a size of 2 means that the second
    // box is open. It belongs to the third switch, as MAXIMIZE shows none.
    onMessage = [&](const TMessageRequest &) {
        if (messages.size() == 2)
            splashShownAtSecondError = SplashForm->isVisible();
    };
    startShell({QStringLiteral("CONNECTHOST(DOWN)"), QStringLiteral("MAXIMIZE"), QStringLiteral("CONNECTHOST()")});
    EXPECT_EQ(messages, (QStringList{connectError("DOWN"), connectError("")}));
    EXPECT_TRUE(splashShownAtSecondError);
    EXPECT_TRUE(shell->isMaximized());
    EXPECT_FALSE(SplashForm->isVisible());
    EXPECT_EQ(splashLines().count(kConnectHostLine), 2);
}

TEST_F(SwitchesTest, ACloseDuringTheSwitchesWaitsForTheirEndAndSaves)
{
    // The close arrives from within the message box, while the switch is still on the call stack.
    onMessage = [&](const TMessageRequest &) { shell->close(); };
    startShell({QStringLiteral("CONNECTHOST(DOWN)")});
    EXPECT_TRUE(hvMGMMainF) << "the management window outlives the switch that was running";
    EXPECT_EQ(log->setCServerCalls, 1) << "the switch ran to its end";
    // Neither a save nor the window's end has been logged yet; both need the event loop, which
    // serveUntil runs next.
    EXPECT_TRUE(log->calls.isEmpty());
    ASSERT_TRUE(serveUntil([&] { return !log->calls.isEmpty(); }));
    EXPECT_EQ(log->calls.first(), QStringLiteral("SaveServers"));
    EXPECT_FALSE(shell->isVisible());
}

TEST_F(SwitchesTest, AHostKnownOnlyAsAClusterMemberCountsAsNotRegistered)
{
    createShell({QStringLiteral("CONNECTHOST(HV1,LAB\\admin,pw)")});
    THyperVClusterItem *cluster = engine().HyperVClusterCollection()->Add();
    THyperVServerItem *member = registerHost(QStringLiteral("HV1"));
    // Membership in the cluster is what keeps the switch from using this host; without it the
    // switch would connect this entry and add none.
    member->SetHVCluster(cluster);
    shell->show();
    ASSERT_EQ(engine().HyperVServerCollection()->Count(), 2);
    // The member was added first and has index 0, so index 1 is the host that the switch
    // registered.
    THyperVServerItem *added = engine().HyperVServerCollection()->GetItem(1);
    EXPECT_TRUE(added->Temporary);
    EXPECT_EQ(added->Status(), ssConnected);
    EXPECT_EQ(log->currentServer, added);
    EXPECT_NE(member->Status(), ssConnected);
}

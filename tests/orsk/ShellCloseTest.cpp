/*
 * Runs the main window with a log that records calls on the management side, and checks what
 * closing does and in which order: consoles are freed, server list and settings are saved, the
 * settings are flushed, and the management window is freed. The update check goes through the same
 * close when it finds an updater, and otherwise only shows a message. The other tests cover the
 * disabled tools, the start panel's menu entry, the focus hot key and the docking of the
 * management window.
 */
#include "ShellFixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using ShellCloseTest = ShellFixture;

TEST_F(ShellCloseTest, TheCloseFreesTheConsolesThenSavesFlushesAndFreesTheOtherForms)
{
    startShell();
    QPointer<QWidget> first = new QWidget(shell);
    QPointer<QWidget> second = new QWidget(shell);
    // The destroyed handlers write to the same log as the save calls, so one list shows the order
    // across both. Consoles go from last to first, 2 before 1, and both are gone before
    // SaveServers.
    QObject::connect(first, &QObject::destroyed, [this] { log->calls << QStringLiteral("free console 1"); });
    QObject::connect(second, &QObject::destroyed, [this] { log->calls << QStringLiteral("free console 2"); });
    shell->ConsoleWindows << first << second;
    // The QPointer turns null when the form is deleted, which makes its end visible without
    // touching freed memory.
    QPointer<TSplashForm> splash = SplashForm.data();
    shell->close();
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("free console 2"), QStringLiteral("free console 1"),
                                       QStringLiteral("SaveServers"), QStringLiteral("SaveSettings"),
                                       QStringLiteral("FlushSettings"), QStringLiteral("free management")}));
    EXPECT_FALSE(hvMGMMainF);
    EXPECT_FALSE(splash) << "the application's other forms go";
}

TEST_F(ShellCloseTest, AFailedServerListSaveStillSavesTheSettingsAndFlushes)
{
    log->failSaveServers = true;
    startShell();
    shell->close();
    // SaveServers is logged although it fails, and the three steps after it must still follow in
    // the usual order.
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("SaveServers"), QStringLiteral("SaveSettings"),
                                       QStringLiteral("FlushSettings"), QStringLiteral("free management")}));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ShellCloseTest, CheckForUpdatesWithoutAnUpdaterSaysSoAndKeepsRunning)
{
    // A value inherited from the environment could otherwise lead to an updater that really
    // exists.
    qunsetenv("PROGRAMFILES");
    startShell();
    shell->Checkforupdates1->trigger();
    EXPECT_EQ(messages, QStringList{QStringLiteral("The updater is not available on this system.")});
    EXPECT_TRUE(shell->isVisible());
    EXPECT_TRUE(log->calls.isEmpty());
}

TEST_F(ShellCloseTest, CheckForUpdatesWithAnUpdaterClosesThroughTheSave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString programFiles = dir.filePath(QStringLiteral("pf"));
    // The updater's Windows path, as one file name on this system.
    QFile updater(programFiles + QStringLiteral("\\Common Files\\Pellorane\\Mervane\\Mervane.exe"));
    // No folder has to be created first: the backslashes are part of the name, so the file lies
    // directly in dir and its name begins with "pf".
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    updater.close();
    qputenv("PROGRAMFILES", programFiles.toLocal8Bit());
    startShell();
    shell->Checkforupdates1->trigger();
    // The variable belongs to the whole process and is removed again so that later tests do not
    // find it.
    qunsetenv("PROGRAMFILES");
    EXPECT_EQ(messages, QStringList{QStringLiteral("This application will now close and the updator will search for updates.")});
    EXPECT_FALSE(shell->isVisible());
    // Only the first call is compared, as no console is open here and the full order has its own
    // test.
    EXPECT_EQ(log->calls.first(), QStringLiteral("SaveServers"));
}

TEST_F(ShellCloseTest, TheWindowsToolsAreShownDisabledWithTheirReason)
{
    startShell();
    const std::pair<QToolButton *, const char *> buttons[] = {
        {shell->SpeedButton1, "Powershell.exe"}, {shell->SpeedButton2, "Regedit.exe"}, {shell->SpeedButton3, "Notepad.exe"},
        {shell->SpeedButton4, "cmd.exe"},        {shell->SpeedButton5, "logoff.exe"},  {shell->SpeedButton6, "MSinfo32.exe"},
        {shell->SpeedButton7, "Taskmgr.exe"},
    };
    for (const auto &[button, tool] : buttons) {
        EXPECT_FALSE(button->isEnabled()) << tool;
        EXPECT_EQ(button->toolTip(), QStringLiteral("\"%1\" is not available on this system.").arg(QString::fromLatin1(tool)));
    }
    EXPECT_TRUE(shell->SpeedButton8->isEnabled()) << "the settings menu opens and shows its items disabled";
    for (QAction *item : {shell->Regionalsettings1, shell->DateTime1, shell->ISCSI1})
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    // In an action's text a single & marks a shortcut letter, so the doubled one is needed to
    // display one &.
    EXPECT_EQ(shell->DateTime1->text(), QStringLiteral("Date && Time"));
    EXPECT_FALSE(shell->Display1->isVisible());
    EXPECT_FALSE(shell->MPIO1->isVisible());
}

TEST_F(ShellCloseTest, ShowStartpanelFollowsThePanel)
{
    startShell();
    ASSERT_TRUE(shell->StartPanel->isVisible());
    shell->ShowStartpanel1->trigger();
    EXPECT_FALSE(shell->StartPanel->isVisible());
    // The panel is shown here without the menu entry, so the entry still carries its old state.
    // Opening the menu brings the check mark back in line, and the next trigger therefore hides
    // the panel instead of asking to show what is already visible.
    shell->StartPanel->show();
    shell->View1Click();   // the menu opens
    EXPECT_TRUE(shell->ShowStartpanel1->isChecked());
    shell->ShowStartpanel1->trigger();
    EXPECT_FALSE(shell->StartPanel->isVisible());
    shell->ShowStartpanel1->trigger();
    EXPECT_TRUE(shell->StartPanel->isVisible());
}

TEST_F(ShellCloseTest, TheHotKeyFocusesTheFirstControlOfTheActiveTab)
{
    startShell();
    auto *console = new QWidget;
    auto *consoleField = new QLineEdit(console);
    shell->HVTabsheetControl->addTab(console, QStringLiteral("WEB01"));
    shell->activateWindow();
    // Keyboard focus is reported only within the active window, so it is made active directly
    // instead of waiting for the window system.
    QApplication::setActiveWindow(shell);
    shell->JvApplicationHotKey1HotKey();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_TRUE(hvMGMMainF->isAncestorOf(QApplication::focusWidget())) << "a control of the management window";
    // Tab 0 is the management tab and the console added above is tab 1. Its line edit is the only
    // control on it, so it must be the one to receive the focus.
    shell->HVTabsheetControl->setCurrentIndex(1);
    shell->JvApplicationHotKey1HotKey();
    EXPECT_TRUE(consoleField->hasFocus());
    EXPECT_EQ(shell->JvApplicationHotKey1->key(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
}

TEST_F(ShellCloseTest, TheManagementWindowIsDockedIntoTheManagementTab)
{
    startShell();
    EXPECT_EQ(shell->HVTabsheetControl->tabText(0), QStringLiteral("Management"));
    EXPECT_EQ(hvMGMMainF->parentWidget(), shell->HVTabSheet);
    EXPECT_TRUE(hvMGMMainF->isVisible());
    EXPECT_TRUE(engine().Active());
    // The timeout is in milliseconds, so the engine is started with 10 seconds.
    EXPECT_EQ(engine().WMILocatorTimeOutMilliSec(), 10000);
}

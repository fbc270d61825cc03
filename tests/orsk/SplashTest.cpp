/*
 * Checks the splash through a real shell: its version text, when its timer or a click closes it,
 * and how About brings it back. createShell leaves the main form hidden, startShell shows it, and
 * the tests pick the one whose state they need. The timer's handler is called directly, so no test
 * waits for the interval. The last test leaves the splash and checks that an escaped exception
 * ends in a message box.
 */
#include "ShellFixture.h"

#include <QTest>

using SplashTest = ShellFixture;

TEST_F(SplashTest, VersionComesFromTheProductKeyOfTheLocalRegistry)
{
    startShell();
    EXPECT_EQ(SplashForm->VerLabel->text(), QStringLiteral("Version: 3.1 (") + TSplashForm::GetExeVersion() + QStringLiteral(")"));
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tarnwick (Version: 3.1)"));
    EXPECT_EQ(shell->StatusPanel1->text(), QStringLiteral("Installed Version: 3.1 (") + TSplashForm::GetExeVersion() + QStringLiteral(")"));
    EXPECT_EQ(TSplashForm::GetExeVersion().count(QLatin1Char('.')), 3);
    EXPECT_EQ(SplashForm->Image1->pixmap().size(), QSize(320, 240));
    EXPECT_EQ(SplashForm->size(), QSize(320, 240));
}

TEST_F(SplashTest, WithoutTheProductKeyTheVersionIsEmpty)
{
    // Replaces the registry that SetUp filled, and has to do so before the forms are created.
    platform::LocalRegistry::install(std::make_shared<platform::MemoryRegistry>());
    startShell();
    EXPECT_EQ(SplashForm->VerLabel->text(), QStringLiteral("Version 2.0 beta"));
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tarnwick (Version: )"));
}

TEST_F(SplashTest, TheTimerClosesTheSplashOnlyOnceTheMainFormIsVisible)
{
    createShell();
    EXPECT_EQ(SplashForm->Timer1->interval(), 3000);
    // With the main form hidden the tick changes nothing and the timer runs on, so a later tick
    // can close the splash.
    SplashForm->Timer1Timer();
    EXPECT_TRUE(SplashForm->isVisible()) << "main form not shown yet";
    EXPECT_TRUE(SplashForm->Timer1->isActive());
    shell->show();
    SplashForm->Timer1Timer();
    EXPECT_FALSE(SplashForm->isVisible());
    EXPECT_FALSE(SplashForm->Timer1->isActive());
}

TEST_F(SplashTest, AClickOnThePictureClosesItOnlyWhileTheTimerRuns)
{
    createShell();
    QTest::mouseClick(SplashForm->Image1, Qt::LeftButton);
    EXPECT_FALSE(SplashForm->isVisible());

    shell->show();
    SplashForm->show();   // as after a connecting switch stopped the timer
    SplashForm->StopAutoClose();
    QTest::mouseClick(SplashForm->Image1, Qt::LeftButton);
    EXPECT_TRUE(SplashForm->isVisible());
}

TEST_F(SplashTest, AboutShowsTheSameSplashAgainWithoutItsTimer)
{
    startShell();
    SplashForm->Memo1->appendPlainText(QStringLiteral("kept"));
    SplashForm->Timer1Timer();
    ASSERT_FALSE(SplashForm->isVisible());
    shell->About1->trigger();
    EXPECT_TRUE(SplashForm->isVisible());
    EXPECT_FALSE(SplashForm->Timer1->isActive());
    // The line survives because About shows the same form again and adds nothing to it.
    EXPECT_EQ(splashLines(), QStringList{QStringLiteral("kept")});
    QTest::keyClick(SplashForm, Qt::Key_Escape);
    EXPECT_FALSE(SplashForm->isVisible());

    shell->About1->trigger();
    // The splash must be active first, or it could not lose activation to the shell.
    QApplication::setActiveWindow(SplashForm);
    QApplication::setActiveWindow(shell);   // the user clicks elsewhere
    EXPECT_FALSE(SplashForm->isVisible());
}

TEST_F(SplashTest, AnExceptionThatEscapesAHandlerIsShownAndTheProgramGoesOn)
{
    startShell();
    bool ran = false;
    QTimer::singleShot(0, shell, [&] {
        ran = true;
        throw std::runtime_error("Host list damaged");
    });
    // The handler runs inside serveUntil, so an exception that was not caught there would fail the
    // test.
    ASSERT_TRUE(serveUntil([&] { return ran && !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Host list damaged")});
    EXPECT_TRUE(shell->isVisible());
}

/*
 * Drives a search bar widget with simulated keys and clicks and checks its buttons, its signals
 * and its visibility. Each test builds a fresh Bar, so no text carries over from one test to the
 * next. The bar starts hidden, so the tests that type or click call open() first, and the signal
 * spies are attached before the input they count.
 */
#include "orsk/tree/SearchBar.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Bar {
    Bar()
    {
        window.resize(700, 31);
        window.show();
    }
    QWidget window;
    // window must stay declared above bar: members are built in declaration order, and the parent
    // has to exist before its child is constructed.
    orsk::SearchBar *bar = new orsk::SearchBar(&window);
};

}

TEST(SearchBar, StartsHiddenWithBothSearchButtonsDisabled)
{
    Bar b;
    EXPECT_TRUE(b.bar->isHidden());
    EXPECT_EQ(b.bar->height(), 31);
    EXPECT_FALSE(b.bar->SearchButton->isEnabled());
    EXPECT_FALSE(b.bar->SearchNext->isEnabled());
    EXPECT_FALSE(b.bar->sOnlyConn->isChecked());
    EXPECT_TRUE(b.bar->RefBut->isHidden());
    EXPECT_FALSE(b.bar->SearchButton->icon().isNull());
    EXPECT_FALSE(b.bar->SpeedButton2->icon().isNull());
}

TEST(SearchBar, TypingEnablesBothButtonsAndClearingDisablesThem)
{
    Bar b;
    b.bar->open();
    EXPECT_TRUE(b.bar->isVisible());
    QTest::keyClicks(b.bar->SearchEdit, QStringLiteral("web"));
    EXPECT_TRUE(b.bar->SearchButton->isEnabled());
    EXPECT_TRUE(b.bar->SearchNext->isEnabled());
    // clear() changes the text from code, which QLineEdit reports through textChanged but not
    // textEdited, so the buttons cannot depend on user edits alone.
    b.bar->SearchEdit->clear();
    EXPECT_FALSE(b.bar->SearchButton->isEnabled());
    EXPECT_FALSE(b.bar->SearchNext->isEnabled());
}

TEST(SearchBar, EnterSearchesForTheTextAndAnEmptyTextAsksNothing)
{
    Bar b;
    b.bar->open();
    QSignalSpy search(b.bar, &orsk::SearchBar::searchRequested);
    QSignalSpy next(b.bar, &orsk::SearchBar::searchNextRequested);

    // Both Enter keys are tried on the empty field. The count must still be 0 here, so the 1
    // expected below belongs to the Return after "mail" alone.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(b.bar->SearchEdit, key);
    EXPECT_EQ(search.count(), 0);

    QTest::keyClicks(b.bar->SearchEdit, QStringLiteral("mail"));
    QTest::keyClick(b.bar->SearchEdit, Qt::Key_Return);
    ASSERT_EQ(search.count(), 1);
    EXPECT_EQ(search.at(0).at(0).toString(), QStringLiteral("mail"));

    QTest::mouseClick(b.bar->SearchNext, Qt::LeftButton);
    ASSERT_EQ(next.count(), 1);
    EXPECT_EQ(next.at(0).at(0).toString(), QStringLiteral("mail"));
}

TEST(SearchBar, TheCloseButtonHidesTheBarAndKeepsTheText)
{
    Bar b;
    b.bar->open();
    QTest::keyClicks(b.bar->SearchEdit, QStringLiteral("db-01"));
    QTest::mouseClick(b.bar->SpeedButton2, Qt::LeftButton);
    EXPECT_TRUE(b.bar->isHidden());
    b.bar->open();
    EXPECT_EQ(b.bar->SearchEdit->text(), QStringLiteral("db-01"));
}

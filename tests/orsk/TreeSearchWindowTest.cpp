// The search bar of the management window over its inventory tree, against the lab of the tree
// tests: what the window's own expansion and refresh do while a search walks.
#include "TreeFixture.h"

#include "orsk/tree/SearchBar.h"

#include <QTest>

using namespace treetest;

// The tests act as a user would: text goes into the edit, then Return or SearchNext moves on, and
// the outcome is read from the tree's current row and the window's CurrentMachine.
class TreeSearchWindowTest : public TreeTest {
protected:
    orsk::SearchBar &bar() { return *window().SearchPanel; }
    // Replaces the whole text in one change; a search starts only with pressEnter afterwards.
    void type(const QString &text)
    {
        bar().SearchEdit->setText(text);
    }
    void pressEnter() { QTest::keyClick(bar().SearchEdit, Qt::Key_Return); }
};

TEST_F(TreeSearchWindowTest, CtrlFOpensTheBarAboveTheTree)
{
    // A child of a hidden window is never visible, so without this the check after the trigger
    // could not succeed.
    window().show();
    EXPECT_FALSE(bar().isVisible());
    window().Search->trigger();
    EXPECT_TRUE(bar().isVisible());
    EXPECT_LT(bar().geometry().top(), tree().mapTo(&window(), QPoint(0, 0)).y());
}

TEST_F(TreeSearchWindowTest, AMachineFoundOnAConnectedHostBecomesCurrent)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    window().RefreshClick();
    window().Search->trigger();
    // The lower-case text has to find SQL01, so the match ignores case.
    type(QStringLiteral("sql"));
    pressEnter();
    TVirtualMachineItem *sql = machine(hv12, kSql);
    ASSERT_NE(sql, nullptr);
    EXPECT_EQ(tree().currentIndex(), rowOf(sql));
    EXPECT_EQ(window().CurrentMachine(), sql);
    EXPECT_TRUE(bar().SearchNext->isEnabled());
    EXPECT_EQ(window().ProgressPanel->text(), QStringLiteral("Please wait..."));
    EXPECT_FALSE(window().ProgressPanel->isVisible());
}

TEST_F(TreeSearchWindowTest, SearchNextGoesThroughTheHitsOfEveryHostAndWrapsAround)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    window().RefreshClick();
    // "01" is in WEB01, SQL01 and FILE01 on HV12 and in OLD01 on HV08.
    window().Search->trigger();
    type(QStringLiteral("01"));
    pressEnter();
    // The first hit is noted before the loop, so four clicks make five entries: indices 0 to 3 are
    // the four machines, index 4 is the wrap.
    QList<TVirtualMachineItem *> seen{window().CurrentMachine()};
    for (int i = 0; i < 4; ++i) {
        bar().SearchNext->click();
        seen << window().CurrentMachine();
    }
    const QList<TVirtualMachineItem *> all{machine(hv12, kWeb), machine(hv12, kSql), machine(hv12, kSaved),
                                           machine(hv08, kOld)};
    // The order of the hits is left open. Four entries that contain four different machines can
    // hold none of them twice.
    for (TVirtualMachineItem *m : all)
        EXPECT_TRUE(seen.mid(0, 4).contains(m)) << m->ElementName().toStdString();
    EXPECT_EQ(seen[4], seen[0]) << "after the last hit the search starts again at the first";
}

TEST_F(TreeSearchWindowTest, AnEmptyTextConnectsNothing)
{
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    hv08->SetStatus(ssNotConnected);
    window().RefreshClick();
    window().Search->trigger();
    // An empty text is contained in every name, so a search that did not stop at once would walk
    // into the host and connect it.
    type(QString());
    pressEnter();
    EXPECT_EQ(hv08->Status(), ssNotConnected);
    EXPECT_FALSE(tree().isExpanded(rowOf(hv08)));
}

TEST_F(TreeSearchWindowTest, ASearchConnectsAHostOnItsWayAndFindsItsMachine)
{
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    hv08->SetStatus(ssNotConnected);
    window().RefreshClick();
    window().Search->trigger();
    type(QStringLiteral("old0"));
    pressEnter();
    EXPECT_EQ(hv08->Status(), ssConnected);
    // Looked up only after the search, because it is the search that connects the host and brings
    // in its machines.
    TVirtualMachineItem *old = machine(hv08, kOld);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(window().CurrentMachine(), old);
    EXPECT_TRUE(tree().isExpanded(rowOf(hv08)));
}

// The "Snapshots" page against lab hosts of both generations: the tree as the lab holds it, and
// take, apply, rename, remove and remove tree, each checked in the lab.
#include "ActionsFixture.h"

#include "orsk/pages/SnapshotPage.h"
#include "orsk/pages/SnapshotTreeShape.h"

using namespace actionstest;

namespace {

// Writes a node as its element name, with its children in parentheses and parted by blanks, so
// nesting can be compared as one string: a with children b and d, where b holds c, gives "a(b(c)
// d)".
QString shapeText(const QList<orsk::SnapshotEntry> &entries, const orsk::SnapshotNodeShape &node)
{
    // A negative entry marks a shape without a root, so it must be caught before it is used as an
    // index into entries.
    if (node.entry < 0)
        return QString();
    QStringList children;
    for (const orsk::SnapshotNodeShape &c : node.children)
        children << shapeText(entries, c);
    return entries[node.entry].elementName + (children.isEmpty() ? QString() : QLatin1Char('(') + children.join(QLatin1Char(' ')) + QLatin1Char(')'));
}

} // namespace

TEST(SnapshotTreeShapeTest, EachEntryIsPlacedOnceSoACycleEndsAndUnreachableEntriesStayOut)
{
    // An entry holds identifier, element name and a text that names its parent. That text may hold
    // more than the identifier: "x A" still places B below A.
    struct Case {
        const char *what;
        QList<orsk::SnapshotEntry> entries;
        // In the cycle, y names both X and R. It is placed below r, x goes below y, and y is not
        // placed again below x, so the walk ends with "r(y(x))". Where no entry is a root, the
        // result is empty.
        const char *shape;
    } cases[] = {
        {"nested", {{"A", "a", "NULL"}, {"B", "b", "x A"}, {"C", "c", "x B"}, {"D", "d", "x A"}}, "a(b(c) d)"},
        {"no root", {{"A", "a", "B"}, {"B", "b", "A"}}, ""},
        {"a cycle below the root", {{"R", "r", "NULL"}, {"X", "x", "Y"}, {"Y", "y", "X R"}}, "r(y(x))"},
        {"an orphan", {{"R", "r", "NULL"}, {"O", "o", "gone"}}, "r"},
        {"an entry without an identifier has no children", {{"", "r", "NULL"}, {"A", "a", "x"}}, "r"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shapeText(c.entries, orsk::snapshotTreeShape(c.entries)), QLatin1String(c.shape)) << c.what;
}

// Works on the page through open, choose and reread, and checks results in the lab itself, so a
// tree that merely looks right does not pass. A step that changes the lab needs a reread before
// the tree is compared with it.
class SnapshotPageTest : public ActionsTest {
protected:
    orsk::SnapshotPage &page() { return *window().SnapshotsPage; }
    struct Subject {
        const char *host;
        QString id;
        const char *name;
    };
    // The machine current with its Snapshots page shown and its setting data read.
    TVirtualMachineItem *open(const Subject &s)
    {
        // A host is connected on its first use in a test and then reused; value() gives null for a
        // name that is not there yet.
        THyperVServerItem *h = hosts.value(QLatin1String(s.host));
        if (!h)
            hosts[QLatin1String(s.host)] = h = connectedHost(QString::fromLatin1(s.host));
        TVirtualMachineItem *m = machine(h, s.id);
        current(m);
        window().PageControl1->setCurrentWidget(window().SnapTab);
        reread(s);
        return m;
    }
    // The clock stands still unless moved, so it is moved on before the poll. The tree is then
    // updated by hand from what the poll read.
    void reread(const Subject &s)
    {
        clock->advance(5000);
        pollFocused(hosts.value(QLatin1String(s.host)), s.id);
        page().UpdateSnapShotTree();
    }
    // One line per row, indented by two blanks per level, with the image index in braces. A row
    // that has children but is not expanded gets " collapsed", so an expected text without that
    // word also proves that the tree is open.
    QString dump(QTreeWidgetItem *parent = nullptr, int depth = 0)
    {
        QString out;
        const int n = parent ? parent->childCount() : page().SnapTree->topLevelItemCount();
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem *row = parent ? parent->child(i) : page().SnapTree->topLevelItem(i);
            out += QString(depth * 2, QLatin1Char(' ')) + row->text(0)
                   + QStringLiteral(" {%1}%2\n").arg(row->data(0, orsk::SnapshotPage::ImageIndexRole).toInt())
                         .arg(row->isExpanded() || row->childCount() == 0 ? QString() : QStringLiteral(" collapsed"));
            out += dump(row, depth + 1);
        }
        return out;
    }
    // Searches all levels for the whole text and takes the first match; null if there is none.
    QTreeWidgetItem *row(const QString &text)
    {
        const QList<QTreeWidgetItem *> found = page().SnapTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // A failed ASSERT_TRUE leaves only this helper, not the test that called it; the test then
    // goes on with the former current row.
    void choose(const QString &text)
    {
        QTreeWidgetItem *r = row(text);
        ASSERT_TRUE(r) << text.toStdString() << "\n" << dump().toStdString();
        page().SnapTree->setCurrentItem(r);
    }
    lab::MachineDescription described(const Subject &s) { return labMachine(s.host, s.id); }
    // The names come from the lab's own list, which does not hold the present configuration: the
    // tree has four rows at first, this list three names.
    QStringList labSnapshots(const Subject &s)
    {
        QStringList names;
        for (const lab::SnapshotDescription &d : described(s).snapshots)
            names << d.elementName;
        return names;
    }

    QHash<QString, THyperVServerItem *> hosts;
    // The third value is the machine's name, which is also the text of the present configuration's
    // row.
    const Subject subjects[2] = {{"HV12", kSnap12, "SNAP12"}, {"HV08", kSnap08, "SNAP08"}};
};

TEST_F(SnapshotPageTest, TheTreeShowsTheNestedSnapshotsAsTheLabHoldsThemAndKeepsTheSelection)
{
    for (const Subject &s : subjects) {
        open(s);
        // Image 15 marks a snapshot and 14 the present configuration, which hangs below the
        // snapshot it derives from.
        EXPECT_EQ(dump(), QStringLiteral("Clean {15}\n  Branch {15}\n  Patched {15}\n    %1 {14}\n").arg(QLatin1String(s.name)))
            << s.host;
        // Branch is neither the first row nor the present configuration, so a tree that fell back
        // to either after the reread would be noticed.
        choose(QStringLiteral("Branch"));
        reread(s);
        ASSERT_TRUE(page().SnapTree->currentItem()) << s.host;
        EXPECT_EQ(page().SnapTree->currentItem()->text(0), "Branch") << s.host;
    }
}

TEST_F(SnapshotPageTest, ThePresentConfigurationOffersNeitherApplyNorRemoveNorRename)
{
    const Subject &s = subjects[0];
    open(s);
    choose(QLatin1String(s.name));
    // Button8 applies, Button6 removes, Button7 removes the tree and Button9 renames; Button5,
    // which takes a snapshot, stays enabled.
    for (QPushButton *b : {page().Button8, page().Button6, page().Button7, page().Button9})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(page().Button5->isEnabled());
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(page().Snappopup->actions()[i]->isEnabled()) << i;
    choose(QStringLiteral("Patched"));
    for (QPushButton *b : {page().Button8, page().Button6, page().Button7, page().Button9})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();

    // clearSelection deselects the row but leaves it current, and the remove button is still
    // enabled. The click therefore reaches the handler, which has to refuse by itself.
    page().SnapTree->clearSelection();
    page().Button6->click();
    EXPECT_EQ(messages, QStringList{"Please select a snapshot in the tree and retry!"});
    EXPECT_EQ(labSnapshots(s).size(), 3);
}

// The steps build on each other, so their order matters: three snapshots become four by taking
// one, three again by removing Branch two, and none by removing the tree below Clean.
TEST_F(SnapshotPageTest, TakeRenameApplyRemoveAndRemoveTreeChangeTheLabOnBothGenerations)
{
    for (const Subject &s : subjects) {
        const std::string on = s.host;
        TVirtualMachineItem *m = open(s);

        page().Button5->click();
        EXPECT_EQ(labSnapshots(s).size(), 4) << on << ": taken";
        reread(s);
        // The new snapshot joins the existing tree below Clean and does not start a second root.
        EXPECT_EQ(page().SnapTree->topLevelItemCount(), 1) << on;

        choose(QStringLiteral("Branch"));
        // The answer must be set before the click, since the input box is answered while the click
        // is handled.
        inputAnswer = QStringLiteral("Branch two");
        page().Button9->click();
        EXPECT_EQ(inputs.last(), "Rename snapshot | Name") << on;
        EXPECT_TRUE(labSnapshots(s).contains(QStringLiteral("Branch two"))) << on;
        EXPECT_TRUE(row(QStringLiteral("Branch two"))) << on << ": shown at once";
        reread(s);
        // An empty answer is refused with a message and the earlier name stays.
        inputAnswer = QString();
        choose(QStringLiteral("Branch two"));
        page().Button9->click();
        EXPECT_EQ(messages.last(), "A snapshot needs a name; it was not renamed.") << on;
        EXPECT_TRUE(labSnapshots(s).contains(QStringLiteral("Branch two"))) << on;

        // The machine runs: it is turned off first, then the snapshot applied.
        messages.clear();
        // Without this precondition the later check that the machine no longer runs would prove
        // nothing about the turning off.
        ASSERT_EQ(labState(s.host, s.id), lab::MachineState::Running) << on;
        choose(QStringLiteral("Branch two"));
        page().Button8->click();
        EXPECT_EQ(messages.value(0), QStringLiteral("Apply snapshot \"Branch two\" to \"%1\"? Current state of machine will be lost!")
                                         .arg(QLatin1String(s.name))) << on;
        // The question is the sole message; a failure to turn off would add a second one.
        EXPECT_EQ(messages.size(), 1) << on << messages.join(QLatin1Char('|')).toStdString();
        // kSnapC is the identifier of Branch two, which kept it through the renaming.
        EXPECT_EQ(described(s).currentSnapshot.toUpper(), kSnapC) << on << ": the present configuration derives from it";
        EXPECT_NE(labState(s.host, s.id), lab::MachineState::Running) << on;
        EXPECT_FALSE(m->GotMachineInfo) << on;
        reread(s);

        choose(QStringLiteral("Branch two"));
        page().Button6->click();
        EXPECT_FALSE(labSnapshots(s).contains(QStringLiteral("Branch two"))) << on << ": removed";
        EXPECT_EQ(labSnapshots(s).size(), 3) << on;
        reread(s);

        // Clean is the root, so removing its tree also takes Patched and the snapshot taken above.
        choose(QStringLiteral("Clean"));
        page().Button7->click();
        EXPECT_TRUE(labSnapshots(s).isEmpty()) << on << ": the whole tree";
        reread(s);
        EXPECT_EQ(dump(), QStringLiteral("%1 {14}\n").arg(QLatin1String(s.name))) << on;
    }
}

TEST_F(SnapshotPageTest, AMachineThatNeverTurnsOffHasNothingApplied)
{
    const Subject &s = subjects[0];
    open(s);
    choose(QStringLiteral("Branch"));
    // The host goes down only after the page was read and the row chosen, so the question is still
    // asked as message 0 and the failure follows as message 1.
    labHosts().host(QLatin1String(s.host))->setDown(true);
    page().Button8->click();
    labHosts().host(QLatin1String(s.host))->setDown(false);
    EXPECT_EQ(messages.value(1), "The machine did not turn off; the snapshot was not applied.");
    // kSnapB was the parent before the click, so the present configuration has not moved.
    EXPECT_EQ(described(s).currentSnapshot.toUpper(), kSnapB);
    EXPECT_EQ(labState(s.host, s.id), lab::MachineState::Running);
    EXPECT_TRUE(page().Button5->isEnabled()) << "the page is usable again";
}

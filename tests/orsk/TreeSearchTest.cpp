/*
 * Runs the tree search against a real QTreeView over a small in-memory inventory, without the
 * application's window. A host keeps its machines as a list of names in a data role until it is
 * expanded; the expanded signal then counts the expansion, calls the test's own hook and turns the
 * names into rows. Tests set that hook first, build a runner from the tree, the panel and the
 * hooks, and search from the top or onward from the selected node. They then check the node found,
 * the selection, the open nodes, the expansion counts and the panel.
 */
#include "orsk/tree/TreeSearch.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

namespace {

// Starts at 1 because a missing role reads as 0 through toInt(), so the invisible root and items
// without a kind match none of these.
enum Kind { Cluster = 1, Host, Machine };
constexpr int KindRole = Qt::UserRole + 1;
constexpr int MachinesRole = Qt::UserRole + 2;   // a host's machines, listed when it connects

// The item returned has no owner yet; the caller hands it to the model or to a parent item, which
// then deletes it.
QStandardItem *node(Kind kind, const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setData(kind, KindRole);
    item->setEditable(false);
    return item;
}

// Hosts and clusters show an expand button also while they hold nothing, as in the window.
class InventoryModel : public QStandardItemModel {
public:
    bool hasChildren(const QModelIndex &parent) const override
    {
        // The root has kind 0 and falls through to the real row count. Gamma, which has no
        // machines at all, still reports children.
        const int kind = parent.data(KindRole).toInt();
        return kind == Cluster || kind == Host || QStandardItemModel::hasChildren(parent);
    }
    // A model may list a host's machines only when the view fetches them.
    bool canFetchMore(const QModelIndex &parent) const override
    {
        // Turns false as soon as listMachines has emptied the role, so each host is fetched at
        // most once.
        return listOnFetch && !parent.data(MachinesRole).toStringList().isEmpty();
    }
    void fetchMore(const QModelIndex &parent) override { listMachines(parent); }

    void listMachines(const QModelIndex &host)
    {
        QStandardItem *item = itemFromIndex(host);
        const QStringList machines = item->data(MachinesRole).toStringList();
        // The role is emptied before rows are added, so a second call for the same host, even one
        // made while rows are going in, finds no names and adds no duplicates. A cluster never has
        // the role, so calling this for one does nothing. The index must be valid, because the
        // item is used unchecked.
        item->setData(QVariant(), MachinesRole);
        for (const QString &machine : machines)
            item->appendRow(node(Machine, machine));
    }

    // Chooses who lists the machines: when false the expanded handler does, when true only
    // fetchMore. It has to be set before any host is expanded.
    bool listOnFetch = false;
};

// A cluster with two member hosts, and four hosts of their own; no host is connected, so a host
// lists its machines only when it is first expanded, as the window's expanded handler does.
struct Inventory {
    Inventory()
    {
        QStandardItem *prod = node(Cluster, QStringLiteral("Prod (prodclu.lab)"));
        model.appendRow(prod);
        addHost(prod, QStringLiteral("Node A (nodea.lab)"), {QStringLiteral("db-01"), QStringLiteral("web-01")});
        addHost(prod, QStringLiteral("Node B (nodeb.lab)"), {QStringLiteral("web-02")});
        addHost(nullptr, QStringLiteral("Alpha (10.0.0.5)"), {QStringLiteral("Mail Server"), QStringLiteral("Build Agent")});
        addHost(nullptr, QStringLiteral("Beta (beta.lab)"), {QStringLiteral("Print Spooler"), QStringLiteral("Mail Relay")});
        addHost(nullptr, QStringLiteral("Gamma (gamma.lab)"), {});
        addHost(nullptr, QStringLiteral("Delta (delta.lab)"), {QStringLiteral("Old Mail")});
        tree.setModel(&model);
        tree.setHeaderHidden(true);
        // The panel is hidden explicitly after it becomes a child of the tree, so isHidden() is
        // true at the start whether or not the tree is ever shown.
        panel.setParent(&tree);
        panel.hide();
        hooks.isMachine = [](const QModelIndex &index) { return index.data(KindRole).toInt() == Machine; };
        QObject::connect(&tree, &QTreeView::expanded, &tree, [this](const QModelIndex &index) { onExpanded(index); });
    }

    void addHost(QStandardItem *cluster, const QString &text, const QStringList &machines)
    {
        QStandardItem *host = node(Host, text);
        host->setData(machines, MachinesRole);
        if (cluster)
            cluster->appendRow(host);
        else
            model.appendRow(host);
    }

    void onExpanded(const QModelIndex &index)
    {
        // Counting comes before the hook, so an expansion whose hook throws is still counted, but
        // its machines are not listed.
        ++expansions[index.data().toString()];
        if (whileExpanding)
            whileExpanding(index);
        if (!model.listOnFetch)
            model.listMachines(index);
    }

    QModelIndex find(const QString &text)
    {
        // Sees only rows that exist: a machine's name is not found until its host has listed it,
        // and the result is then an invalid index.
        const QList<QStandardItem *> items = model.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? QModelIndex() : items.first()->index();
    }

    // Selects a node as the user would: its host is expanded (and so connected) first.
    void selectNode(const QString &text)
    {
        // A machine without a row is looked up in the hosts' stored names instead.
        if (!find(text).isValid())
            for (QStandardItem *host : model.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
                if (host->data(MachinesRole).toStringList().contains(text)) {
                    // Opens the host first and then what is above it: for "db-01" that is Node A,
                    // then Prod. The view emits expanded for a row under a closed parent too, so
                    // the host lists its machines right away.
                    for (QModelIndex up = host->index(); up.isValid(); up = up.parent())
                        tree.expand(up);
                }
        // A failed ASSERT leaves only this helper; the calling test carries on with its old
        // selection.
        ASSERT_TRUE(find(text).isValid()) << text.toStdString();
        tree.selectionModel()->setCurrentIndex(find(text), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    orsk::TreeSearchRunner runner() { return orsk::TreeSearchRunner(tree, &panel, hooks); }

    QStringList expandedNodes() const
    {
        QStringList expanded;
        // Goes below closed nodes as well, so a host left open inside a closed cluster shows up in
        // the before and after comparison.
        const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex child = model.index(row, 0, parent);
                if (tree.isExpanded(child))
                    expanded << child.data().toString();
                walk(child);
            }
        };
        walk(QModelIndex());
        return expanded;
    }

    QStringList selectedTexts() const
    {
        QStringList texts;
        for (const QModelIndex &index : tree.selectionModel()->selectedRows())
            texts << index.data().toString();
        return texts;
    }

    // The declaration order matters, as members are destroyed in reverse. The model outlives the
    // view that uses it, and the panel goes before the tree, its Qt parent, which would otherwise
    // try to delete a member.
    InventoryModel model;
    QTreeView tree;
    QLabel panel{QStringLiteral("Please wait...")};
    orsk::TreeSearchHooks hooks;
    std::map<QString, int> expansions;
    std::function<void(const QModelIndex &)> whileExpanding;
};

// Googletest makes a new object for each test, so every test starts with an unopened inventory and
// can use its members directly.
class TreeSearchTest : public ::testing::Test, public Inventory {};

TEST(TreeTextMatches, OnlyTheLettersAToZAreComparedWithoutCase)
{
    struct Case {
        QString node, search;
        bool matches;
    } cases[] = {
        {QStringLiteral("Mail Server"), QStringLiteral("mail serv"), true},
        {QStringLiteral("Alpha (10.0.0.5)"), QStringLiteral("(10.0"), true},
        {QStringLiteral("Mail Server"), QStringLiteral("server x"), false},
        {QStringLiteral("Ärger"), QStringLiteral("ärger"), false},   // beyond a to z the case counts
        {QStringLiteral("Mail Server"), QString(), false},
        {QString(), QStringLiteral("a"), false},
    };
    // An empty search text matches nothing, although every string contains the empty one, and an
    // empty node text matches nothing either.
    for (const Case &c : cases)
        EXPECT_EQ(orsk::TreeTextMatches(c.node, c.search), c.matches)
            << c.node.toStdString() << " / " << c.search.toStdString();
}

TEST(TreeSearch, FindsFromTheTopAndOnwardAndSelectsTheNodeFound)
{
    struct Case {
        const char *what;
        const char *from;   // none: the search from the top
        const char *text;
        const char *found;  // none: nothing found
    } cases[] = {
        {"lower-case part of a machine name", nullptr, "mail serv", "Mail Server"},
        {"a text only in a host's address", nullptr, "10.0.0", "Alpha (10.0.0.5)"},
        {"a member host's address", nullptr, "nodeb.lab", "Node B (nodeb.lab)"},
        {"nothing matches", nullptr, "zzz", nullptr},
        {"onward: a later machine of the same host", "db-01", "web", "web-01"},
        {"onward: the next member host's machines", "web-01", "web", "web-02"},
        {"onward: the next host's machines", "Mail Server", "mail", "Mail Relay"},
        {"onward: a host without machines whose text matches", "Mail Relay", "gamma", "Gamma (gamma.lab)"},
        {"onward from a host without machines moves on", "Gamma (gamma.lab)", "(", "Delta (delta.lab)"},
        {"onward: only the start node matches", "Gamma (gamma.lab)", "gamma", nullptr},
        {"onward wraps around to the top", "Old Mail", "mail", "Mail Server"},
        {"onward wraps once and stops where it started", "Build Agent", "build", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new inventory per row, because hosts opened by one search would already have their
        // machines listed in the next.
        Inventory fresh;
        if (c.from)
            fresh.selectNode(QString::fromUtf8(c.from));
        const QStringList selectedBefore = fresh.selectedTexts();
        const QStringList expandedBefore = fresh.expandedNodes();
        // Drops the expansions made by selectNode, so that the counts below belong to the search
        // alone.
        fresh.expansions.clear();

        orsk::TreeSearchRunner runner = fresh.runner();
        const QString text = QString::fromUtf8(c.text);
        // SearchNext starts after the selected node. From "Mail Server" with "mail" it passes
        // Build Agent, opens Beta, passes Print Spooler and stops at Mail Relay.
        const QModelIndex found = c.from ? runner.SearchNext(text) : runner.Search(text);

        if (c.found) {
            EXPECT_EQ(found.data().toString(), QString::fromUtf8(c.found));
            EXPECT_EQ(fresh.selectedTexts(), QStringList{QString::fromUtf8(c.found)});
            EXPECT_EQ(fresh.tree.currentIndex(), found);
        } else {
            EXPECT_FALSE(found.isValid());
            EXPECT_EQ(fresh.selectedTexts(), selectedBefore);
            // What the walk opened without a hit it closed again.
            EXPECT_EQ(fresh.expandedNodes(), expandedBefore);
        }
        // Covers hits and misses alike: a walk that closes a node and comes back to it would count
        // 2.
        for (const auto &[nodeText, count] : fresh.expansions)
            EXPECT_EQ(count, 1) << nodeText.toStdString() << " expanded again";
    }
}

TEST_F(TreeSearchTest, OnwardFromTheLastMatchWrapsToTheFirstAndBackWithoutEndlessLoop)
{
    orsk::TreeSearchRunner runner = this->runner();
    QStringList hits;
    QModelIndex found = runner.Search(QStringLiteral("mail"));
    // The limit of four keeps a search that never ends its round from hanging the test. Three
    // machines contain "mail", so the fourth hit is the first one again. Each hit is selected, and
    // that selection is where the next call starts.
    for (int i = 0; i < 4 && found.isValid(); ++i) {
        hits << found.data().toString();
        found = runner.SearchNext(QStringLiteral("mail"));
    }
    EXPECT_EQ(hits, (QStringList{QStringLiteral("Mail Server"), QStringLiteral("Mail Relay"), QStringLiteral("Old Mail"),
                                 QStringLiteral("Mail Server")}));
}

TEST_F(TreeSearchTest, AnEmptyTextSearchesNothing)
{
    // With a node selected, SearchNext has a place to start, so only the empty text can be why it
    // finds nothing.
    selectNode(QStringLiteral("Alpha (10.0.0.5)"));
    expansions.clear();
    orsk::TreeSearchRunner runner = this->runner();

    EXPECT_FALSE(runner.Search(QString()).isValid());
    EXPECT_FALSE(runner.SearchNext(QString()).isValid());
    EXPECT_FALSE(orsk::FindChildTreeNode(tree, QString(), QModelIndex(), hooks).isValid());

    EXPECT_TRUE(expansions.empty());
    EXPECT_EQ(selectedTexts(), QStringList{QStringLiteral("Alpha (10.0.0.5)")});
    EXPECT_TRUE(panel.isHidden());
}

TEST_F(TreeSearchTest, OnwardWithoutASelectedNodeSearchesNothing)
{
    // Nothing has been selected in this inventory, and SearchNext does not fall back to searching
    // from the top: no node is even opened.
    orsk::TreeSearchRunner runner = this->runner();
    EXPECT_FALSE(runner.SearchNext(QStringLiteral("mail")).isValid());
    EXPECT_TRUE(expansions.empty());
}

TEST_F(TreeSearchTest, ThePanelShowsWhileTheWalkRunsAndTheNodeFoundIsScrolledToTheTop)
{
    tree.resize(300, 60);
    // A child widget counts as visible only while its parent is shown, so without this the hook
    // would report the panel as hidden. The small height leaves room for only a few rows, so the
    // node found has to be scrolled to.
    tree.show();
    QStringList seen;
    whileExpanding = [&](const QModelIndex &) {
        seen << QStringLiteral("%1|%2|%3").arg(panel.isVisible() ? "shown" : "hidden", panel.text(),
                                               tree.updatesEnabled() ? "painting" : "suspended");
    };
    orsk::TreeSearchRunner runner = this->runner();

    const QModelIndex found = runner.Search(QStringLiteral("mail serv"));

    ASSERT_TRUE(found.isValid());
    // Without this check the loop below would pass even if the hook had never run.
    ASSERT_FALSE(seen.isEmpty());
    for (const QString &s : seen)
        EXPECT_EQ(s, QStringLiteral("shown|Searching for \"mail serv\" on available hosts|suspended"));
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.text(), QStringLiteral("Please wait..."));
    EXPECT_TRUE(tree.updatesEnabled());
    EXPECT_EQ(tree.visualRect(found).top(), 0);
}

TEST_F(TreeSearchTest, AFailingExpansionStillRestoresThePanelAndThePainting)
{
    // The exception leaves from inside the expansion, when the panel is already showing and
    // painting is off, so both have to be put back while it passes through the runner, not only on
    // a normal return.
    whileExpanding = [](const QModelIndex &) { throw std::runtime_error("The RPC server is unavailable."); };
    orsk::TreeSearchRunner runner = this->runner();

    EXPECT_THROW(runner.Search(QStringLiteral("mail")), std::runtime_error);

    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.text(), QStringLiteral("Please wait..."));
    EXPECT_TRUE(tree.updatesEnabled());
}

TEST_F(TreeSearchTest, TheWalkGoesOnWhileTheExpansionsChangeTheRowsAroundIt)
{
    // Connecting Alpha refreshes the tree: a new host sorts in before everything, Gamma goes, and
    // Delta moves up before Beta.
    whileExpanding = [this](const QModelIndex &index) {
        if (index.data().toString() != QStringLiteral("Alpha (10.0.0.5)"))
            return;
        // This host now sits above the point the walk has reached, and its machine "Old Mail Copy"
        // also matches "old mail". A walk that started over from the top would therefore give the
        // wrong hit.
        QStandardItem *added = node(Host, QStringLiteral("Aardvark (new.lab)"));
        added->setData(QStringList{QStringLiteral("Old Mail Copy")}, MachinesRole);
        model.insertRow(0, added);
        model.removeRow(find(QStringLiteral("Gamma (gamma.lab)")).row());
        // takeRow detaches the items without deleting them, so Delta keeps its stored machine
        // names; removeRow above deletes Gamma. Beta's row is looked up after the take, when the
        // numbers are right again. The top level is then Aardvark, Prod, Alpha, Delta, Beta.
        const QList<QStandardItem *> delta = model.takeRow(find(QStringLiteral("Delta (delta.lab)")).row());
        model.insertRow(find(QStringLiteral("Beta (beta.lab)")).row(), delta);
    };
    orsk::TreeSearchRunner runner = this->runner();

    const QModelIndex found = runner.Search(QStringLiteral("old mail"));

    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(found.data().toString(), QStringLiteral("Old Mail"));
    EXPECT_EQ(found.parent().data().toString(), QStringLiteral("Delta (delta.lab)"));
    // Rows have shifted under the walk, yet no node may be opened a second time.
    for (const auto &[nodeText, count] : expansions)
        EXPECT_EQ(count, 1) << nodeText.toStdString();
}


TEST_F(TreeSearchTest, TheWrapAroundTestsTheNodesThatTheExpansionsMovedDown)
{
    // Connecting Beta lists three new hosts before everything, so the nodes that the walk has not
    // tested yet take the rows of those it has.
    whileExpanding = [this](const QModelIndex &index) {
        // Each insert at row 0 pushes the earlier ones down, giving Aaa, Aab, Aac, Prod, Alpha,
        // Beta.
        if (index.data().toString() == QStringLiteral("Beta (beta.lab)"))
            for (const char *text : {"Aac (c.lab)", "Aab (b.lab)", "Aaa (a.lab)"})
                model.insertRow(0, node(Host, QString::fromLatin1(text)));
    };
    selectNode(QStringLiteral("Build Agent"));
    orsk::TreeSearchRunner runner = this->runner();

    // The walk starts inside Alpha, at row 1 to begin with, and Prod moves from row 0 to row 3. A
    // wrap-around that ended at the old row number would stop after Aab and miss Prod, so the end
    // has to be tied to the node itself.
    const QModelIndex found = runner.SearchNext(QStringLiteral("prodclu"));

    EXPECT_EQ(found.data().toString(), QStringLiteral("Prod (prodclu.lab)"));
}


TEST_F(TreeSearchTest, AModelThatListsMachinesOnlyWhenFetchedIsSearchedToo)
{
    // The expanded handler now lists nothing, so Print Spooler gets a row only if opening Beta
    // leads to fetchMore.
    model.listOnFetch = true;
    orsk::TreeSearchRunner runner = this->runner();

    EXPECT_EQ(runner.Search(QStringLiteral("spool")).data().toString(), QStringLiteral("Print Spooler"));
}

}

TEST_F(TreeSearchTest, SearchNextVisitsEveryMatchInTreeOrderAndWrapsOnce)
{
    // Every host lists its machines and shows them, as connected hosts do.
    const QList<QStandardItem *> all = model.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive);
    for (QStandardItem *item : all)
        if (item->data(KindRole).toInt() == Host)
            model.listMachines(item->index());
    tree.expandAll();
    QStringList inOrder;
    // Collects the expected hits with a plain walk, each parent before its children, using the
    // same text test as the search.
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex child = model.index(row, 0, parent);
            if (orsk::TreeTextMatches(child.data().toString(), QStringLiteral("a")))
                inOrder << child.data().toString();
            walk(child);
        }
    };
    walk(QModelIndex());
    // Guards against a thin inventory, where the order of the hits would prove little.
    ASSERT_GT(inOrder.size(), 5);

    orsk::TreeSearchRunner runner = this->runner();
    // Eleven nodes contain "a", from Prod to Old Mail. The first search and eleven further ones
    // give twelve hits, the last being Prod again, which shows that none is skipped or repeated
    // before the wrap.
    QStringList hits{runner.Search(QStringLiteral("a")).data().toString()};
    for (qsizetype i = 0; i < inOrder.size(); ++i)
        hits << runner.SearchNext(QStringLiteral("a")).data().toString();
    EXPECT_EQ(hits, inOrder + QStringList{inOrder.first()});
}

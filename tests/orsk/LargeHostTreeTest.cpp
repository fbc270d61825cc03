// The tree's rows of a host with more machines than one slice holds: they come in slices with the
// event loop served between them, a host whose machines came, went or were renamed is read whole
// afterwards, and an event that comes while the slices run is not lost.
#include "TreeFixture.h"

#include "orsk/tree/SlicedRowUpdate.h"

#include <QSignalSpy>

#include <functional>

namespace {

using treetest::TreeTest;

constexpr int kMachines = 2 * orsk::SlicedRowUpdate::kSliceRows + 200;

class LargeHostTreeTest : public TreeTest {
protected:
    LargeHostTreeTest()
    {
        labJson = QStringLiteral(R"({ "hosts": [ { "name": ".", "generation": "2012R2" },
            { "name": "BIG", "generation": "2012R2", "generateMachines": %1 } ] })")
                      .arg(kMachines)
                      .toUtf8();
    }

    void SetUp() override
    {
        TreeTest::SetUp();
        big = connectedHost(QStringLiteral("BIG"));
        finishWorkers();
        serve();
        ASSERT_EQ(model().rowCount(rowOf(big)), kMachines);
    }

    // Serves the posted work until the slices and the refreshes they ask for are done.
    void serve()
    {
        for (int i = 0; i < 4 * kMachines / orsk::SlicedRowUpdate::kSliceRows + 8; ++i)
            ProcessPendingMessages();
    }
    std::vector<TVirtualMachineItem *> machines()
    {
        InventoryLock lock;
        std::vector<TVirtualMachineItem *> all;
        TVMList &list = *big->VMList();
        for (int i = 0; i < list.Count(); ++i)
            all.push_back(list.GetItem(i));
        return all;
    }
    void setStatus(const QString &text)
    {
        InventoryLock lock;
        for (TVirtualMachineItem *vm : machines())
            vm->FStatusDescriptions = text;
    }
    // The machine rows whose status cell shows text (an off machine's shows none).
    int rowsShowing(const QString &text)
    {
        const QModelIndex host = rowOf(big);
        int n = 0;
        for (int i = 0; i < model().rowCount(host); ++i)
            n += model().index(i, orsk::statusCOL, host).data().toString() == text;
        return n;
    }
    int shownWith(const QString &text)
    {
        InventoryLock lock;
        int n = 0;
        for (TVirtualMachineItem *vm : machines())
            n += vm->FEnabledState != 3 && vm->FStatusDescriptions == text;
        return n;
    }
    // Runs probe on every turn of the event loop until stopped.
    void probeEachTurn(std::function<void()> probe)
    {
        m_probe = std::move(probe);
        postProbe();
    }
    void stopProbing() { m_probe = nullptr; }

    THyperVServerItem *big = nullptr;

private:
    void postProbe()
    {
        QMetaObject::invokeMethod(
            &window(),
            [this] {
                if (!m_probe)
                    return;
                m_probe();
                postProbe();
            },
            Qt::QueuedConnection);
    }
    std::function<void()> m_probe;
};

TEST_F(LargeHostTreeTest, ItsRowsComeInSlicesWithTheEventLoopServedBetweenThem)
{
    setStatus(QStringLiteral("Degraded"));
    const int expected = shownWith(QStringLiteral("Degraded"));
    ASSERT_GT(expected, orsk::SlicedRowUpdate::kSliceRows);
    const ThvMGMMainF::TreeRefreshCounts before = window().TreeRefreshes;
    const quint64 slicesBefore = window().TreeRowSlices().counts().slices;
    QSignalSpy layout(&model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);

    std::vector<int> seen;   // what the tree showed at each turn
    probeEachTurn([&] { seen.push_back(rowsShowing(QStringLiteral("Degraded"))); });
    window().HyperV_Manager1MachinesUpdated(big);
    serve();
    stopProbing();

    EXPECT_EQ(rowsShowing(QStringLiteral("Degraded")), expected);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](int n) { return n > 0 && n < expected; }))
        << "a turn of the event loop came while some rows were placed and others not yet";
    EXPECT_EQ(window().TreeRowSlices().counts().slices - slicesBefore, 3u);
    // Nothing came or went: the slices were all, without a reading of the whole host.
    EXPECT_EQ(window().TreeRefreshes.subtreeReadings, before.subtreeReadings);
    EXPECT_EQ(window().TreeRefreshes.wholeReadings, before.wholeReadings);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(removed.count(), 0);
}

TEST_F(LargeHostTreeTest, MachinesThatCameWentOrWereRenamedAreReadWhole)
{
    std::vector<TVirtualMachineItem *> all = machines();
    TVirtualMachineItem *renamed = all[10];
    TVirtualMachineItem *gone = all[kMachines - 1];   // in the last slice
    const orsk::NodeKey goneKey = orsk::keyOf(gone);
    TVirtualMachineItem *added = nullptr;
    {
        InventoryLock lock;
        renamed->FElementName = QStringLiteral("AAA-FIRST");
        added = engine().VirtualMachineCollection()->Add(big, wmi2012R2);
        added->FName = QStringLiteral("F00D0000-0000-0000-0000-000000000001");
        added->FElementName = QStringLiteral("ZZZ-LAST");
        delete gone;
    }
    setStatus(QStringLiteral("Degraded"));
    const quint64 readings = window().TreeRefreshes.subtreeReadings;
    window().HyperV_Manager1MachinesUpdated(big);
    serve();

    const QStringList texts = childTexts(rowOf(big));
    ASSERT_EQ(texts.size(), kMachines);
    EXPECT_EQ(texts.first(), QStringLiteral("AAA-FIRST"));
    EXPECT_EQ(texts.last(), QStringLiteral("ZZZ-LAST"));
    EXPECT_FALSE(model().indexOf(goneKey).isValid());
    EXPECT_EQ(rowsShowing(QStringLiteral("Degraded")), shownWith(QStringLiteral("Degraded")));
    EXPECT_GE(window().TreeRefreshes.subtreeReadings, readings + 1);
}

TEST_F(LargeHostTreeTest, AnEventThatComesWhileTheSlicesRunIsNotLost)
{
    TVirtualMachineItem *first = nullptr;
    for (TVirtualMachineItem *vm : machines())
        if (vm->FEnabledState == 2) {
            first = vm;
            break;
        }
    ASSERT_TRUE(first);
    setStatus(QStringLiteral("Degraded"));
    bool changedAgain = false;
    probeEachTurn([&] {
        // Once the first machine's row was placed, its machine changes again and its host says so.
        if (changedAgain || cell(first, orsk::statusCOL) != QStringLiteral("Degraded"))
            return;
        changedAgain = true;
        {
            InventoryLock lock;
            first->FStatusDescriptions = QStringLiteral("Lost Communication");
        }
        window().HyperV_Manager1MachinesUpdated(big);
    });
    window().HyperV_Manager1MachinesUpdated(big);
    serve();
    stopProbing();

    ASSERT_TRUE(changedAgain);
    EXPECT_EQ(cell(first, orsk::statusCOL), QStringLiteral("Lost Communication"));
    EXPECT_EQ(rowsShowing(QStringLiteral("Degraded")), shownWith(QStringLiteral("Degraded")));
}

TEST_F(LargeHostTreeTest, AHostRemovedWhileItsSlicesRunTakesItsRowsWithIt)
{
    const orsk::NodeKey bigKey = orsk::keyOf(big);
    setStatus(QStringLiteral("Degraded"));
    bool removed = false;
    probeEachTurn([&] {
        // Once some rows were placed, the user removes the host from its row's menu (the question
        // and the removal serve events, and the slices with them).
        if (removed || rowsShowing(QStringLiteral("Degraded")) == 0)
            return;
        removed = true;
        Q_EMIT tree().customContextMenuRequested(tree().visualRect(rowOf(big)).center());
        window().RemoveServer1->trigger();
        window().PopupMenu1->hide();
    });
    window().HyperV_Manager1MachinesUpdated(big);
    serve();
    stopProbing();

    ASSERT_TRUE(removed);
    EXPECT_EQ(hostNames(), QStringList{QStringLiteral(".")});
    EXPECT_FALSE(model().indexOf(bigKey).isValid());
    EXPECT_EQ(model().nodeCount(), 1) << dump().toStdString();
}

} // namespace

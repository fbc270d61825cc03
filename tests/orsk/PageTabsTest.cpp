// The detail pages that fit the current item: which tabs show, which page is current, and that a
// change of item goes straight to its page, without passing through another (each page's show
// handler reads from the host).
#include "TreeFixture.h"

#include <QSignalSpy>
#include <QTabWidget>

namespace {

using treetest::TreeTest;
using namespace treetest;

// Walks one window through a sequence of selections and compares the visible tabs and the current
// page after each. The steps share the window's state, so a page chosen in one step is what the
// next must keep or leave. A signal spy also records the pages passed on the way, which the final
// state alone would not reveal.
class PageTabsTest : public TreeTest {
protected:
    QTabWidget &tabs() { return *window().PageControl1; }
    QList<QWidget *> shownPages()
    {
        QList<QWidget *> pages;
        for (int i = 0; i < tabs().count(); ++i)
            if (tabs().isTabVisible(i))
                pages << tabs().widget(i);
        return pages;
    }
};

TEST_F(PageTabsTest, EachItemShowsItsPagesAndGoesStraightToOne)
{
    THyperVServerItem *hv12 = connectedHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    THyperVServerItem *hv08 = connectedHost(QStringLiteral("HV08"));
    // Work left from connecting is finished first, so its page changes do not fall into the first
    // step.
    finishWorkers();
    ProcessPendingMessages();
    ThvMGMMainF &w = window();
    // Both lists follow the order of the tabs, since shownPages collects them by index and the
    // comparison is ordered.
    const QList<QWidget *> machinePages{w.vmSummary, w.SnapTab};
    const QList<QWidget *> hostPages{w.svrSummary, w.SrvPerf, w.svrNet, w.SvrDisks};

    struct Step {
        const char *what;
        std::function<void()> act;
        QList<QWidget *> shown;
        QWidget *current;
    };
    const Step steps[] = {
        {"a machine opens on its summary", [&] { select(machine(hv12, kWeb)); }, machinePages, w.vmSummary},
        {"the page chosen", [&] { tabs().setCurrentWidget(w.SnapTab); }, machinePages, w.SnapTab},
        {"stays for another machine", [&] { select(machine(hv12, kSql)); }, machinePages, w.SnapTab},
        {"a connected host opens on its performance", [&] { select(hv12); }, hostPages, w.SrvPerf},
        {"the page chosen", [&] { tabs().setCurrentWidget(w.svrNet); }, hostPages, w.svrNet},
        {"stays for another host", [&] { select(hv08); }, hostPages, w.svrNet},
        {"a machine again", [&] { select(machine(hv08, kOld)); }, machinePages, w.vmSummary},
    };
    for (const Step &step : steps) {
        // A fresh spy per step, created before the act. No signal at all is fine when the page
        // stays; moving from SnapTab to SrvPerf by way of svrSummary would fail.
        QSignalSpy changed(&tabs(), &QTabWidget::currentChanged);
        step.act();
        ProcessPendingMessages();
        EXPECT_EQ(shownPages(), step.shown) << step.what;
        EXPECT_EQ(tabs().currentWidget(), step.current) << step.what;
        for (const QList<QVariant> &signal : changed)
            EXPECT_EQ(tabs().widget(signal.at(0).toInt()), step.current) << step.what << ": passed through another page";
    }
}

} // namespace

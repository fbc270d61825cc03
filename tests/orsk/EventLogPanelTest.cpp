// The event-log panel of the "Server Info" page on the lab's local host: its logs, the newest
// records of one, the type filter, the record count's bounds, the viewer, and a change of host.
#include "ManagementFixture.h"

#include "engine/core/WMIEventLogList.h"
#include "orsk/pages/EventLogPanel.h"
#include "orsk/pages/TEventForm.h"

#include <QAction>
#include <QApplication>

namespace {

// HV08 serves the change of host alone; the other cases stay on the local host ".".
const char *kEventLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV08", "generation": "2008R2" } ] })";

class EventLogPanelTest : public ManagementFixture {
protected:
    // The constructor runs before SetUp, so the base class finds labJson already set.
    EventLogPanelTest() { labJson = kEventLab; }
    void SetUp() override
    {
        ManagementFixture::SetUp();
        startShell();
        local = window().LocalHost();
        ASSERT_TRUE(local);
        window().SetCServer(local);
        panel = window().EventLogPanel;
        ASSERT_TRUE(panel);
    }
    // Plays the three steps of a user's choice: opening the drop-down fills the list, the index
    // picks the log, and closing it makes the panel take the choice. Setting the index alone would
    // skip the first and the last step.
    void choose(const QString &log)
    {
        panel->EventLoggsDropDownDropDown();
        const int at = panel->EventLoggsDropDown->findText(log);
        // findText gives -1 for a log that is not listed. The assertion ends only this helper, so
        // the calling test runs on with the earlier choice.
        ASSERT_GE(at, 0) << log.toStdString();
        panel->EventLoggsDropDown->setCurrentIndex(at);
        panel->EventLoggsDropDownCloseUp();
    }
    QStringList column(int c) const
    {
        QStringList texts;
        for (int i = 0; i < panel->ListView2->topLevelItemCount(); ++i)
            texts << panel->ListView2->topLevelItem(i)->text(c);
        return texts;
    }
    // Event types count from 1 and the check actions from 0, so check({1, 2, 3}) ticks
    // TypeChecks[0] to TypeChecks[2]. All are unticked first, so the result doesn't depend on
    // earlier ticks. Nothing is applied until Button12 is clicked.
    void check(std::initializer_list<int> types)
    {
        for (QAction *c : panel->TypeChecks)
            c->setChecked(false);
        for (int t : types)
            panel->TypeChecks[t - 1]->setChecked(true);
    }

    THyperVServerItem *local = nullptr;
    orsk::EventLogPanel *panel = nullptr;
};

TEST_F(EventLogPanelTest, AChosenLogShowsItsNewestRecordsByTheTypesAppliedAndOpensThemInTheViewer)
{
    panel->EventLoggsDropDownDropDown();
    QStringList logs;
    for (int i = 0; i < panel->EventLoggsDropDown->count(); ++i)
        logs << panel->EventLoggsDropDown->itemText(i);
    EXPECT_TRUE(logs.contains(QStringLiteral("Application")) && logs.contains(QStringLiteral("System"))
                && logs.contains(QStringLiteral("Security")))
        << logs.join(u',').toStdString();

    choose(QStringLiteral("System"));
    check({1, 2, 3});
    panel->NrRecords->setText(QStringLiteral("20"));
    panel->Button12->click();
    ASSERT_EQ(panel->ListView2->topLevelItemCount(), 20);
    const QStringList times = column(1);
    // The times are compared as text, so this holds only as long as the column's format sorts
    // alphabetically in time order.
    for (int i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i - 1], times[i]) << "newest first";
    EXPECT_TRUE(column(0).contains(QStringLiteral("Information")));

    // A tick alone changes nothing; "Apply" takes it.
    check({1});
    // Only type 1 is ticked by now, yet the rows of the last "Apply" are still there.
    EXPECT_TRUE(column(0).contains(QStringLiteral("Information")));
    panel->Button12->click();
    EXPECT_FALSE(column(0).contains(QStringLiteral("Information")));
    for (const QString &level : column(0))
        EXPECT_EQ(level, QStringLiteral("Error"));

    // Another log shows its own filter.
    choose(QStringLiteral("Application"));
    EXPECT_TRUE(panel->TypeChecks[1]->isChecked()) << "Application keeps the default filter";
    choose(QStringLiteral("System"));
    // TypeChecks[1] stands for type 2. It was unticked while System was chosen, so it is off again
    // here, while Application, seen in between, still had it on.
    EXPECT_FALSE(panel->TypeChecks[1]->isChecked());

    const int before = int(QApplication::topLevelWidgets().size());
    ASSERT_GT(panel->ListView2->topLevelItemCount(), 1);
    // Two rows are opened one after the other to show that each gets a viewer of its own and the
    // second doesn't replace the first.
    for (int row : {0, 1}) {
        panel->ListView2->setCurrentItem(panel->ListView2->topLevelItem(row));
        panel->ListView2DblClick();
    }
    QList<TEventForm *> viewers;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<TEventForm *>(w); v && v->isVisible())
            viewers << v;
    // Must be fatal, since first() and last() below need two viewers. Qt gives top-level widgets
    // in no set order, so the checks that follow use only what both records share: the log and the
    // type "Error".
    ASSERT_EQ(viewers.size(), 2);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), before + 2);
    TEventForm *viewer = viewers.first();
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Event"));
    EXPECT_EQ(viewer->logname->text(), QStringLiteral("System"));
    EXPECT_EQ(viewer->eventtype->text(), QStringLiteral("Error"));
    EXPECT_FALSE(viewer->Amessage->toPlainText().isEmpty());
    // QPointer turns null when its object is destroyed, so the end of the viewer can be seen
    // without touching freed memory.
    const QPointer<TEventForm> closing(viewer);
    viewer->SpeedButton1->click();
    // No event loop is running in the test, so a deferred delete would stay in the queue; this
    // call carries it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "a closed viewer frees itself";
    // The second viewer was not closed, so the test frees it itself.
    delete viewers.last();
}

TEST_F(EventLogPanelTest, TheRecordCountTakesOneToAThousandAndOtherwiseSaysSo)
{
    choose(QStringLiteral("System"));
    panel->NrRecords->setText(QStringLiteral("5"));
    panel->Button12->click();
    ASSERT_EQ(panel->ListView2->topLevelItemCount(), 5);
    // Empty text, one below the range, one above it, and a number too large for a 32-bit integer.
    // The last must be refused like the others and not wrap to some value within the range.
    for (const char *bad : {"", "0", "1001", "99999999999"}) {
        messages.clear();
        panel->NrRecords->setText(QLatin1String(bad));
        panel->Button12->click();
        EXPECT_EQ(messages, QStringList{QStringLiteral("\"Nr. records\" takes a whole number from 1 to 1000.")}) << bad;
        // A refused count leaves both the rows and the page size at the last good value, 5.
        EXPECT_EQ(panel->ListView2->topLevelItemCount(), 5) << bad;
        EXPECT_EQ(local->EventLogList()->PageSize(), 5) << bad;
    }
}

TEST_F(EventLogPanelTest, AChangeOfHostEmptiesTheLogListItsChoiceAndTheRecords)
{
    choose(QStringLiteral("System"));
    ASSERT_GT(panel->ListView2->topLevelItemCount(), 0);
    THyperVServerItem *hv08 = registerHost(QStringLiteral("HV08"));
    // The panel follows the window's current server, so setting another one is all it takes to
    // empty it.
    window().SetCServer(hv08);
    EXPECT_EQ(panel->EventLoggsDropDown->count(), 0);
    EXPECT_EQ(panel->EventLoggsDropDown->currentIndex(), -1);
    EXPECT_TRUE(panel->ChosenLog().isEmpty());
    EXPECT_EQ(panel->ListView2->topLevelItemCount(), 0);
    // "Apply" now reads nothing of the other host's log.
    const int before = local->EventLogList()->EventLogs()->GetItemByLogName(QStringLiteral("System"))->EventLogRecords()->Count();
    // 20 is a valid count. If the number of records stays the same, it is because no log is chosen
    // and not because the input was refused.
    panel->NrRecords->setText(QStringLiteral("20"));
    panel->Button12->click();
    EXPECT_EQ(local->EventLogList()->EventLogs()->GetItemByLogName(QStringLiteral("System"))->EventLogRecords()->Count(), before);

    // No server at all is a valid state too, and leaves the list empty. Coming back to the local
    // host doesn't fill the list by itself; the drop-down has to be opened.
    window().SetCServer(nullptr);
    EXPECT_EQ(panel->EventLoggsDropDown->count(), 0);
    window().SetCServer(local);
    panel->EventLoggsDropDownDropDown();
    EXPECT_GT(panel->EventLoggsDropDown->count(), 0) << "the local host's logs again";
}

TEST_F(EventLogPanelTest, TheIntervalRefreshesThePanelWhileItIsShown)
{
    choose(QStringLiteral("Security"));
    // With all five types ticked, no new record can be hidden by the filter.
    check({1, 2, 3, 4, 5});
    panel->NrRecords->setText(QStringLiteral("20"));
    panel->Button12->click();
    // value(0) gives an empty string if there are no rows, where an index would run past the end.
    const QString newest = column(1).value(0);
    clock->advance(10 * 60 * 1000);   // Security gains a record every two minutes
    window().show();
    window().PageControl1->setCurrentWidget(window().SrvPerf);
    // isVisible needs both steps above: the window shown and the panel's page in front. The
    // refresh is expected only in that state.
    ASSERT_TRUE(panel->isVisible());
    // The tick is called directly, so the test doesn't wait for real time to pass.
    panel->RefreshTick();
    EXPECT_GT(column(1).value(0), newest);
    // Ten minutes bring five new records, yet the count stays at 20: the newest push out the
    // oldest.
    EXPECT_EQ(panel->ListView2->topLevelItemCount(), 20);
}

} // namespace

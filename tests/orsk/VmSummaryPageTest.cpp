// The "VM Summary" page: the chart's points, the name and notes saved to lab hosts of both
// generations, a refusal, an edit that outlives the polls, and the job events of another host.
#include "ActionsFixture.h"

#include "engine/core/ConcreteJobItem.h"
#include "orsk/pages/ProcessorHistory.h"
#include "orsk/pages/VmSummaryPage.h"

#include <QLineSeries>
#include <QTest>

using namespace actionstest;

// The history has its newest sample first and the points come out reversed, multiplied by logical
// / processors. With 8 and 4 the factor is 2, so "5|7|x" gives 0, 14, 10, the unreadable x
// counting as 0. With 8 and 16 it is 0.5, so 50 and 26 become 25 and 13. If either count is 0 the
// samples stay unscaled. The limits apply after scaling: 90 and 60 times 4 are both cut to 100.
TEST(ProcessorHistoryTest, PointsRunFromTheOldestSampleScaledByTheProcessorQuotientWithinTheRange)
{
    struct Case {
        const char *history;
        int logical, processors;
        QList<double> points;
    } cases[] = {
        {"5|7|x", 8, 4, {0, 14, 10}},
        {"50|26", 8, 16, {13, 25}},          // a quotient below 1 stays as it is
        {"30|40", 0, 2, {40, 30}},           // logical processors not read yet
        {"30|40", 8, 0, {40, 30}},           // nor the machine's
        {"90|60", 8, 2, {100, 100}},         // never above the chart
        {"-5|20", 4, 4, {20, 0}},            // nor below it
        {"", 8, 2, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orsk::processorHistoryPoints(QString::fromLatin1(c.history), c.logical, c.processors), c.points)
            << c.history << " " << c.logical << "/" << c.processors;
}

// Eight steps per gap turn 4 samples into 3 * 8 + 1 = 25 points, the last one closing the line.
// Sample i therefore sits at index i * 8 with x equal to i.
TEST(ProcessorHistoryTest, TheSmoothedLinePassesThroughEverySampleAndStaysBetweenNeighbours)
{
    // A rise, a fall and a level stretch: a curve that overshoots would leave the range at the
    // peak of 100 or dip below 40 before the level part.
    const QList<double> samples{0, 100, 40, 40};
    const QList<QPointF> line = orsk::smoothedLine(samples, 8);
    ASSERT_EQ(line.size(), 3 * 8 + 1);
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_EQ(line[i * 8], QPointF(i, samples[i]));
    for (const QPointF &p : line) {
        const int left = int(p.x());
        // The last point has x = 3 and no right neighbour, so the index is held at the last sample
        // instead of running past the list.
        const int right = std::min<int>(left + 1, samples.size() - 1);
        EXPECT_GE(p.y(), std::min(samples[left], samples[right]));
        EXPECT_LE(p.y(), std::max(samples[left], samples[right]));
    }
    EXPECT_TRUE(orsk::smoothedLine({}, 8).isEmpty());
}

class VmSummaryPageTest : public ActionsTest {
protected:
    orsk::VmSummaryPage &page() { return *window().SummaryPage; }
    // Sends real key strokes instead of setting the text, so the page sees an edit by the user.
    // Selecting everything first lets the first key replace the old content. The widget must be a
    // QLineEdit or a QPlainTextEdit.
    void type(QWidget *edit, const QString &text)
    {
        if (auto *line = qobject_cast<QLineEdit *>(edit)) {
            line->selectAll();
            QTest::keyClicks(line, text);
        } else {
            auto *memo = qobject_cast<QPlainTextEdit *>(edit);
            memo->selectAll();
            QTest::keyClicks(memo, text);
        }
    }
};

TEST_F(VmSummaryPageTest, NameAndNotesAreSavedAndReadBackOnBothGenerations)
{
    // The same steps run against one host of each generation, so both ways of saving have to end
    // in the same values.
    for (const auto &[hostName, id] : {std::pair{"HV12", kRun12}, std::pair{"HV08", kRun08}}) {
        THyperVServerItem *h = connectedHost(QString::fromLatin1(hostName));
        TVirtualMachineItem *m = machine(h, id);
        current(m);
        type(page().ElementName, QStringLiteral("RENAMED"));
        type(page().NotesMemo, QStringLiteral("moved to rack 4"));
        page().Button3->click();
        EXPECT_TRUE(messages.isEmpty()) << hostName << messages.join(QLatin1Char('|')).toStdString();
        const lab::MachineDescription d = labMachine(hostName, id);
        EXPECT_EQ(d.elementName, "RENAMED") << hostName;
        EXPECT_EQ(d.notes, "moved to rack 4") << hostName;
        // The item carries the new name before any poll, while its notes are checked only after
        // pollFocused has fetched them from the host.
        EXPECT_EQ(m->ElementName(), "RENAMED") << hostName;
        pollFocused(h, id);
        EXPECT_EQ(m->Notes(), "moved to rack 4") << hostName << ": read back";
        EXPECT_EQ(page().ElementName->text(), "RENAMED") << hostName;
        EXPECT_EQ(page().NotesMemo->toPlainText(), "moved to rack 4") << hostName;
    }
}

TEST_F(VmSummaryPageTest, ARefusalOrAnEmptyNameKeepsTheOldValuesAndSaysSo)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    TVirtualMachineItem *m = machine(h, kRun12);
    current(m);
    type(page().ElementName, QStringLiteral("NEWNAME"));
    // The host is down only for the click, so the refusal meets the save itself and not the steps
    // that made the machine current.
    labHosts().host(QStringLiteral("HV12"))->setDown(true);
    page().Button3->click();
    labHosts().host(QStringLiteral("HV12"))->setDown(false);
    EXPECT_EQ(messages, QStringList{"The host did not accept the new name and notes of \"RUN12\"; they were not changed."});
    EXPECT_EQ(m->ElementName(), "RUN12");
    EXPECT_EQ(labMachine("HV12", kRun12).elementName, "RUN12");
    EXPECT_EQ(page().ElementName->text(), "NEWNAME") << "the typed text is not lost";

    messages.clear();
    // Two blanks are typed into the cleared field: a name of nothing but blanks counts as empty.
    // The host is up again, so this message comes from the check of the name and not from a
    // refusal.
    page().ElementName->clear();
    QTest::keyClicks(page().ElementName, QStringLiteral("  "));
    page().Button3->click();
    EXPECT_EQ(messages, QStringList{"A virtual machine needs a name; nothing was saved."});
    EXPECT_EQ(labMachine("HV12", kRun12).elementName, "RUN12");
}

TEST_F(VmSummaryPageTest, ATypedEditSurvivesThePollsUntilAnotherMachineIsCurrent)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    TVirtualMachineItem *m = machine(h, kRun12);
    current(m);
    // This poll brings the notes the lab starts with, the baseline for the change made behind the
    // page's back below.
    pollFocused(h, kRun12);
    EXPECT_EQ(page().NotesMemo->toPlainText(), "web front");
    type(page().ElementName, QStringLiteral("HALF-TYPED"));
    labHosts().host(QStringLiteral("HV12"))->withState([](lab::HostState &s) {
        s.machine(kRun12)->description().notes = QStringLiteral("changed elsewhere");
        return 0;
    });
    // Two polls, because the protection of the typed name must not be used up by the first one.
    pollFocused(h, kRun12);
    pollFocused(h, kRun12);
    EXPECT_EQ(page().ElementName->text(), "HALF-TYPED");
    EXPECT_EQ(page().NotesMemo->toPlainText(), "changed elsewhere") << "the untouched field follows the host";

    // Going to another machine and back drops the typed name. It was never saved, so the field
    // shows RUN12 again.
    current(machine(h, kSnap12));
    current(m);
    EXPECT_EQ(page().ElementName->text(), "RUN12");
}

TEST_F(VmSummaryPageTest, TheChartStatusLinesAndPreviewFollowTheFocusedMachine)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    TVirtualMachineItem *m = machine(h, kSnap12);
    current(m);
    EXPECT_EQ(page().Series1->count(), 0) << "cleared for a new machine";
    clock->advance(30000);
    pollFocused(h, kSnap12);
    // Has to hold before the next line, whose formula would give -7 for an empty history. Three
    // samples, for example, make 2 * 8 + 1 = 17 chart points.
    ASSERT_FALSE(page().HistoryPoints().isEmpty());
    EXPECT_EQ(page().Series1->count(), (page().HistoryPoints().size() - 1) * 8 + 1);
    for (double p : page().HistoryPoints()) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }
    EXPECT_TRUE(page().StatusEd->toPlainText().contains(QLatin1String("Heartbeat:")));
    EXPECT_EQ(window().windowTitle(), "Hyper-V Management tool [SNAP12]");
    page().RadioGroup1->setCurrentIndex(2);
    // Called by hand, since setting the index from code closes no popup. The chosen index 2
    // arrives in the engine as the image size.
    page().RadioGroup1CloseUp();
    EXPECT_EQ(engine().ImageSize(), 2);
}

TEST_F(VmSummaryPageTest, ASnapshotJobOfAnotherHostLeavesTheCurrentMachineAlone)
{
    THyperVServerItem *h12 = connectedHost(QStringLiteral("HV12"));
    THyperVServerItem *h08 = connectedHost(QStringLiteral("HV08"));
    TVirtualMachineItem *m = machine(h12, kSnap12);
    current(m);
    TConcreteJobCollection jobs;
    TConcreteJobItem *job = new TConcreteJobItem(&jobs);
    job->SetCaption(QStringLiteral("Taking Snapshot"));
    // Set by hand so that a reset by the job handler can be seen.
    m->GotMachineInfo = true;
    window().HyperV_Manager1JobComplete(h08, job);
    EXPECT_TRUE(m->GotMachineInfo) << "another host's job";
    // The same job reported for the machine's own host clears the flag, which shows that the first
    // call was ignored because of its host and not because of its caption.
    window().HyperV_Manager1JobComplete(h12, job);
    EXPECT_FALSE(m->GotMachineInfo);
}

/*
 * Shows one machine's inventory data and saves its name and notes. MachineChanged sets the serial
 * that Machine() resolves on each use; vmSummaryShow and SelectedMachineUpdated then fill the
 * widgets. The data is copied under the inventory lock and shown after its release. Two edit flags
 * decide whether a fill may overwrite what the user typed, and Button2Click clears them once the
 * host has accepted the values.
 */
#include "orsk/pages/VmSummaryPage.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/CommaText.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/OrskMainF.h"
#include "orsk/pages/ProcessorHistory.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPointer>
#include <QValueAxis>

namespace orsk {

namespace {

constexpr int kSmoothingFactor = 8;

// The lowest byte is red. The chart's 65408 is 0x00FF80, which gives red 128, green 255 and blue
// 0.
QColor tColor(int AColor)   // a colour value as the forms store it: blue, green, red from the top
{
    return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// The range stays 0 to 100 whatever the data, so the chart's scale does not jump between polls.
// The axis has no owner until the caller adds it to a chart.
QValueAxis *fixedAxis(Qt::Alignment AAlignment, bool ALabels)
{
    auto *axis = new QValueAxis;
    axis->setRange(0, 100);
    axis->setLabelsVisible(ALabels);
    axis->setLabelsColor(Qt::green);
    axis->setLinePenColor(Qt::green);
    axis->setGridLineColor(QColor(0, 128, 0));
    if (AAlignment == Qt::AlignLeft) {
        axis->setMinorTickCount(1);
        axis->setMinorGridLineVisible(true);
        axis->setMinorGridLinePen(QPen(QColor(0, 128, 0), 1, Qt::DotLine));
        axis->setLabelFormat(QStringLiteral("%d"));
    }
    return axis;
}

} // namespace

VmSummaryPage::VmSummaryPage(ThvMGMMainF &AWindow, QLabel *APreview, QWidget *parent)
    : QWidget(parent), w(AWindow), Image1(APreview)
{
    setupUi(this);
    PreviewLayout->insertWidget(1, Image1, 0, Qt::AlignLeft | Qt::AlignTop);

    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setTitle(QString());
    QLinearGradient background(0, 0, 0, 1);
    background.setCoordinateMode(QGradient::ObjectBoundingMode);
    background.setColorAt(0, QColor(40, 40, 40));
    background.setColorAt(1, Qt::black);
    chart->setBackgroundBrush(background);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(2, 2, 2, 2));
    Series1 = new QLineSeries;
    Series1->setPen(QPen(tColor(65408), 1.5));
    Series1->setPointsVisible(false);
    chart->addSeries(Series1);
    QValueAxis *left = fixedAxis(Qt::AlignLeft, true);
    QValueAxis *bottom = fixedAxis(Qt::AlignBottom, false);
    chart->addAxis(left, Qt::AlignLeft);
    chart->addAxis(bottom, Qt::AlignBottom);
    // A series can be attached only to axes of its own chart, so this follows addSeries and
    // addAxis.
    Series1->attachAxis(left);
    Series1->attachAxis(bottom);
    Chart1 = new QChartView(chart, ChartPlace);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setRenderHint(QPainter::Antialiasing);
    auto *chartLayout = new QVBoxLayout(ChartPlace);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->addWidget(Chart1);

    // textEdited is raised by typing and not by setText, so the name needs no guard.
    // QPlainTextEdit offers just textChanged, which setPlainText raises too; FFilling tells the
    // page's own fills apart there.
    connect(ElementName, &QLineEdit::textEdited, this, [this] { FNameEdited = true; });
    connect(NotesMemo, &QPlainTextEdit::textChanged, this, [this] {
        if (!FFilling)
            FNotesEdited = true;
    });
    connect(Button3, &QPushButton::clicked, this, &VmSummaryPage::Button2Click);
    // activated is raised by the user's choice alone, so the setCurrentIndex calls that show the
    // current size do not set it again.
    connect(RadioGroup1, &QComboBox::activated, this, &VmSummaryPage::RadioGroup1CloseUp);
}

// Null when no machine is set or the serial is no longer found. Call it with the inventory lock
// held and use the pointer only under that lock, since a poll may free the machine.
TVirtualMachineItem *VmSummaryPage::Machine() const
{
    return FSerial && w.HyperV_Manager1 ? w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FSerial) : nullptr;
}

void VmSummaryPage::MachineChanged(TVirtualMachineItem *AMachine)
{
    uint64_t serial = 0;
    if (AMachine) {
        InventoryLock lock;
        serial = AMachine->ItemSerial;
    }
    // Edits are dropped only when the machine really differs; the same machine passed again keeps
    // the typed text. The chart is cleared in both cases and stays empty until
    // SelectedMachineUpdated rebuilds it.
    if (serial != FSerial) {
        FNameEdited = FNotesEdited = false;
        FSerial = serial;
    }
    Series1->clear();
    FHistoryPoints.clear();
    if (!FSerial)
        return;
    ShowThumbnail();
    RadioGroup1->setCurrentIndex(w.HyperV_Manager1->ImageSize());
    FillNameNotesStatus();
}

void VmSummaryPage::ShowThumbnail()
{
    w.HyperV_Manager1MachineBitMapUpdated(nullptr);
}

void VmSummaryPage::FillNameNotesStatus()
{
    QString elementName, notes, jobs, heartbeat, heartbeatText;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = Machine();
        if (!m)
            return;
        elementName = m->FElementName;
        notes = m->FNotes;
        jobs = m->FConcreteJobs;
        heartbeat = m->FHBStatusDescriptions;
        heartbeatText = m->HeartBeatAsString();
    }
    FFilling = true;
    if (!FNameEdited)
        ElementName->setText(elementName);
    if (!FNotesEdited)
        NotesMemo->setPlainText(notes);
    FFilling = false;

    QStringList lines = CommaTextToList(jobs);
    // Only what follows the first bar is shown; a text without a bar is shown whole. Both inserts
    // go to the front, so "A|B" with the heartbeat text "C" and one job "J" gives the lines C,
    // Heartbeat:B, J.
    const int bar = heartbeat.indexOf(QLatin1Char('|'));
    const QString rest = bar >= 0 ? heartbeat.mid(bar + 1) : heartbeat;
    lines.insert(0, QStringLiteral("Heartbeat:") + rest);
    if (rest != heartbeatText)
        lines.insert(0, heartbeatText);
    const QString text = lines.join(QLatin1Char('\n'));
    // Setting the text resets the cursor and the selection, so a poll that brings nothing new
    // leaves the box alone.
    if (StatusEd->toPlainText() != text)
        StatusEd->setPlainText(text);
}

void VmSummaryPage::RebuildHistory()
{
    QString history;
    int logical = 0, processors = 0;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = Machine();
        if (!m)
            return;
        history = m->FProcessorLoadHistory;
        processors = m->FCPUCount;
        // A machine without a host counts as 0 logical processors.
        logical = m->FHost ? m->FHost->NrOfLogicalProcessors() : 0;
    }
    FHistoryPoints = processorHistoryPoints(history, logical, processors);
    Series1->replace(smoothedLine(FHistoryPoints, kSmoothingFactor));
}

void VmSummaryPage::vmSummaryShow()
{
    THyperVServerItem *host = nullptr;
    QString name;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = Machine();
        if (!m)
            return;
        w.setWindowTitle(QStringLiteral("Hyper-V Management tool [") + m->FElementName + QLatin1Char(']'));
        // The host and name are only noted here, so that the device read starts after the lock is
        // released.
        if (!m->GotDevices) {
            host = m->FHost;
            name = m->FName;
        }
    }
    FillNameNotesStatus();
    ShowThumbnail();
    RadioGroup1->setCurrentIndex(w.HyperV_Manager1->ImageSize());
    // A wait of 0 only starts the device read.
    if (host)
        w.HyperV_Manager1->GetVirtualMachineRecources(host, name, 0);
}

void VmSummaryPage::SelectedMachineUpdated()
{
    RebuildHistory();
    FillNameNotesStatus();
}

void VmSummaryPage::RadioGroup1CloseUp()
{
    // With no entry chosen the index is -1, which becomes size 0.
    w.HyperV_Manager1->SetImageSize(std::max(0, RadioGroup1->currentIndex()));
}

// Sends name and notes together, even if only one was edited. FSaving and the disabled button keep
// a second save from starting while this one runs.
void VmSummaryPage::Button2Click()
{
    if (FSaving)
        return;
    const QString newName = ElementName->text();
    const QString newNotes = NotesMemo->toPlainText();
    // Trimming serves the test alone; a name with blanks around it is sent as typed.
    if (newName.trimmed().isEmpty()) {
        ShowErrorBox(this, QStringLiteral("A virtual machine needs a name; nothing was saved."));
        return;
    }
    // Another machine may become current during the save, so the serial of the one being saved is
    // kept for the steps after it.
    const uint64_t serial = FSerial;
    THyperVServerItem *host = nullptr;
    QString machineName, oldName;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = Machine();
        if (!m || !m->FHost)
            return;
        host = m->FHost;
        machineName = m->FName;
        oldName = m->FElementName;
    }
    TPropertyBag bag;
    bag.Add(QStringLiteral("ElementName"), newName);
    bag.Add(QStringLiteral("Notes"), newNotes);

    QPointer<VmSummaryPage> self(this);
    FSaving = true;
    Button3->setEnabled(false);
    w.ProgressPanel->show();
    const bool accepted = w.HyperV_Manager1->SetMachine_SettingData(machineName, QString(), host, &bag, QString());
    if (!self)
        return;
    FSaving = false;
    Button3->setEnabled(true);
    w.ProgressPanel->hide();

    bool stillThere = false;
    if (accepted) {
        // The polls may have freed the machine meanwhile: only a machine still there takes the values.
        InventoryLock lock;
        if (TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(serial)) {
            m->FElementName = newName;
            m->FNotes = newNotes;
            stillThere = true;
        }
    }
    // The edit flags stay set after a refusal, so the typed text survives the next poll and can be
    // saved again.
    if (!accepted) {
        ShowErrorBox(this, QStringLiteral("The host did not accept the new name and notes of \"%1\"; they were not changed.")
                               .arg(oldName));
        return;
    }
    // If the page has moved on to another machine, its flags and typed text must not be touched.
    if (stillThere && serial == FSerial) {
        FNameEdited = FNotesEdited = false;
        FillNameNotesStatus();
        w.RequestRefresh();
    }
}

}

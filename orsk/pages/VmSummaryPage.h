#pragma once
// The "VM Summary" page of the management window: the current machine's name and notes with their
// Save, the processor-history chart, the status lines and the preview of the guest's screen.
//
// The page holds its machine by serial. A poll fills it again every few seconds; a field the user
// changed keeps the typed text until it is saved or another machine becomes current.
#include "ui_VmSummaryPage.h"

#include <QWidget>

#include <cstdint>

class ThvMGMMainF;
class TVirtualMachineItem;
class QLabel;
class QChart;
class QChartView;
class QLineSeries;

namespace orsk {

class VmSummaryPage : public QWidget, public Ui::VmSummaryPage {
    Q_OBJECT
public:
    // APreview: the window's picture of the guest's screen, placed under the size choice.
    VmSummaryPage(ThvMGMMainF &AWindow, QLabel *APreview, QWidget *parent = nullptr);

    QChartView *Chart1 = nullptr;
    QLineSeries *Series1 = nullptr;

    // SetCMachine's part: a new current machine (or none) clears the chart and the user's edits.
    void MachineChanged(TVirtualMachineItem *AMachine);
    // The page shown: name, notes, status lines, preview and size choice, and the device read.
    void vmSummaryShow();
    // The focused machine was read again: the chart and the name, notes and status lines.
    void SelectedMachineUpdated();
    void RadioGroup1CloseUp();
    void Button2Click();   // "Save"

    // The points the chart was last built from (before smoothing).
    const QList<double> &HistoryPoints() const { return FHistoryPoints; }

private:
    void FillNameNotesStatus();
    void RebuildHistory();
    void ShowThumbnail();
    TVirtualMachineItem *Machine() const;   // the current machine while it is the one shown

    ThvMGMMainF &w;
    QLabel *Image1;
    uint64_t FSerial = 0;       // the machine the page shows; 0: none
    bool FNameEdited = false;
    bool FNotesEdited = false;
    bool FFilling = false;
    bool FSaving = false;
    QList<double> FHistoryPoints;
};

}

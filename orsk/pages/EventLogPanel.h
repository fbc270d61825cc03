#pragma once
// The event-log panel of a host's "Server Info" page: the newest records of one event log of the
// current host, filtered by event type, each opened in its viewer by a double-click.
//
// The chosen log, its type filter and the record count live in the host's event-log reader; the
// panel keeps only the host (by serial) and the log (by name). The reads run on a worker while the
// panel shows "Updating..."; the reader is touched by nothing else meanwhile, and the panel looks
// its host up again after every wait.
#include "ui_EventLogPanel.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class THyperV_Manager;
class THyperVServerItem;
class TqlWMIEventLogList;
class QAction;
class QLabel;
class QLineEdit;

namespace orsk {

class EventLogPanel : public QWidget, public Ui::EventLogPanel {
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1 };
    static constexpr qint64 kReadWaitMs = 60000;
    static constexpr int kMaxRecords = 1000;

    explicit EventLogPanel(THyperV_Manager &AManager, QWidget *parent = nullptr);

    // The window's own record-count and interval fields take the place of the panel's.
    void AdoptRecordFields(QLabel *ALabel, QLineEdit *ANrRecords, QLineEdit *ARefreshintv);
    // Every change of host, none included, empties the log list, its choice and the records.
    void SetServer(THyperVServerItem *AServer);

    void EventLoggsDropDownDropDown();   // the log list opens
    void EventLoggsDropDownCloseUp();    // a log was chosen
    void Button12Click();                // "Apply"
    void qlWMIEventLogList1DataUpdate(); // fills the list from the reader's records of the chosen log
    void ListView2DblClick();            // the viewer of the selected row
    void RefreshTick();                  // the reader's interval passed while the panel is shown

    QLineEdit *NrRecords = nullptr;
    QLineEdit *Refreshintv = nullptr;
    QList<QAction *> TypeChecks;         // "Error" ... "Security Audit Failure"
    QString ChosenLog() const { return FLogName; }
    bool Reading() const { return FInFlight && FInFlight->load(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    THyperVServerItem *Server() const;
    TqlWMIEventLogList *Reader() const;
    // Runs AWork on the reader off the GUI thread; false when no read could start or it did not
    // end in time. The panel's host and choice are checked again by the caller.
    bool ReadOnWorker(std::function<void(TqlWMIEventLogList &)> AWork);
    void ShowUpdating();
    void UpdateTypeText();
    void SetInterval();

    THyperV_Manager &m;
    uint64_t FServerSerial = 0;
    QString FLogName;
    std::shared_ptr<std::atomic<bool>> FInFlight = std::make_shared<std::atomic<bool>>(false);
    QTimer FRefresh;
};

} // namespace orsk

#pragma once
// The viewer of one event-log record: a tool window that frees itself when it is closed.
#include "ui_TEventForm.h"

#include <QWidget>

// What the viewer shows of a record, copied from it, so that the viewer outlives the reader's
// next refresh.
struct TEventRecordView {
    QString message, logfile, source, typeText, computer, user;
    qint32 eventCode = 0;
    QString timeGenerated, timeWritten;   // date and time in the user's locale
};

class TEventForm : public QWidget, public Ui::TEventForm {
    Q_OBJECT
public:
    explicit TEventForm(const TEventRecordView &ARecord, QWidget *parent = nullptr);
    void SpeedButton1Click();   // closes the viewer
};

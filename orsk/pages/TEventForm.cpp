/*
 * Shows one event record in a window of its own, filled once from the record passed in.
 */
#include "orsk/pages/TEventForm.h"

TEventForm::TEventForm(const TEventRecordView &ARecord, QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setupUi(this);
    // Closing deletes the form, so it has to be created with new, and no plain pointer to it may
    // be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    Amessage->setPlainText(ARecord.message);
    logname->setText(ARecord.logfile);
    source->setText(ARecord.source);
    eventid->setText(QString::number(ARecord.eventCode));
    eventtype->setText(ARecord.typeText);
    timegenerated->setText(ARecord.timeGenerated);
    timewritten->setText(ARecord.timeWritten);
    computername->setText(ARecord.computer);
    user->setText(ARecord.user);
    connect(SpeedButton1, &QPushButton::clicked, this, &TEventForm::SpeedButton1Click);
}

void TEventForm::SpeedButton1Click()
{
    close();
}

#include "orsk/AddSrvF.h"

#include "dialogs/common/MessageDlg.h"

#include <QShowEvent>

TAdSrvForm::TAdSrvForm(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setFixedSize(size());
    connect(Button1, &QPushButton::clicked, this, &TAdSrvForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TAdSrvForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        Edit4->setFocus(Qt::OtherFocusReason);
        Edit4->selectAll();
    }
}

void TAdSrvForm::Button1Click()
{
    const QString problem = CheckName ? CheckName(Edit1->text()) : QString();
    if (!problem.isEmpty()) {
        ShowErrorBox(this, problem);
        Edit1->setFocus();
        return;
    }
    accept();
}

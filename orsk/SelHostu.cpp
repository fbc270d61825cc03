/*
 * Fills a dialog's list with host captions and hands back the serial stored behind the selected
 * line.
 */
#include "orsk/SelHostu.h"

#include <QIcon>
#include <QStyle>

TSelHost::TSelHost(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    Button2->setIcon(QIcon::fromTheme(QStringLiteral("dialog-cancel"), style()->standardIcon(QStyle::SP_DialogCancelButton)));
    Button1->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok"), style()->standardIcon(QStyle::SP_DialogOkButton)));
}

void TSelHost::AddHost(const QString &ACaption, uint64_t AHostSerial)
{
    auto *line = new QListWidgetItem(ACaption, ListBox1);
    line->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(AHostSerial));
}

uint64_t TSelHost::SelectedHostSerial() const
{
    const QListWidgetItem *line = ListBox1->currentItem();
    // The current line of a list can be unselected, so both are checked; 0 stands for "none" and
    // cannot identify a host.
    return line && line->isSelected() ? line->data(Qt::UserRole).toULongLong() : 0;
}

#include "orsk/SelHostu.h"

#include <QIcon>

TSelHost::TSelHost(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    Button2->setIcon(QIcon::fromTheme(QStringLiteral("dialog-cancel")));
    Button1->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
}

void TSelHost::AddHost(const QString &ACaption, uint64_t AHostSerial)
{
    auto *line = new QListWidgetItem(ACaption, ListBox1);
    line->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(AHostSerial));
}

uint64_t TSelHost::SelectedHostSerial() const
{
    const QListWidgetItem *line = ListBox1->currentItem();
    return line && line->isSelected() ? line->data(Qt::UserRole).toULongLong() : 0;
}

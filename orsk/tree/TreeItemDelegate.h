#pragma once
// Draws the inventory tree's cells: top-level rows that are not selected on a light blue ground,
// selected rows in bold, every row 18 pixels high, with vertical grid lines between the columns.
#include <QStyledItemDelegate>

namespace orsk {

class TreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kRowHeight = 18;
    static QColor topLevelBackground() { return QColor(206, 206, 255); }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

}

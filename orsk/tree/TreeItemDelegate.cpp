/*
 * Adjusts the standard item drawing: initStyleOption() sets font, ground and picture size for each
 * cell, the base class paints with them, and paint() then adds the grid line on top.
 */
#include "orsk/tree/TreeItemDelegate.h"

#include "orsk/tree/NodeIcon.h"

#include <QPainter>

namespace orsk {

QSize TreeItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kRowHeight);
    return size;
}

void TreeItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    // The line takes the cell's own last pixel column, so it does not reach into the neighbour.
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}

void TreeItemDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Without this the view's decoration size would apply and could shrink the double picture.
    option->decorationSize = kNodeIconSize;
    if (option->state & QStyle::State_Selected)
        option->font.setBold(true);
    else if (!index.parent().isValid())
        option->backgroundBrush = topLevelBackground();
}

}

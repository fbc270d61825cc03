/*
 * Builds a fresh menu for each context menu request, so its entries follow the model's present
 * columns and the sections hidden now.
 */
#include "orsk/tree/HeaderColumnMenu.h"

#include <QHeaderView>
#include <QMenu>

namespace orsk {

void attachColumnMenu(QHeaderView *header)
{
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QWidget::customContextMenuRequested, header, [header](const QPoint &at) {
        auto *menu = new QMenu(header);
        // popup() returns at once, so the menu lives on the heap and deletes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAbstractItemModel *model = header->model();
        for (int c = 1; model && c < model->columnCount(); ++c) {
            QAction *entry = menu->addAction(model->headerData(c, Qt::Horizontal).toString());
            entry->setCheckable(true);
            // Set before toggled is connected, so filling the menu changes no section.
            entry->setChecked(!header->isSectionHidden(c));
            QObject::connect(entry, &QAction::toggled, header, [header, c](bool shown) { header->setSectionHidden(c, !shown); });
        }
        menu->popup(header->viewport()->mapToGlobal(at));
    });
}

}

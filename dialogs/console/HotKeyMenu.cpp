/*
 * Keeps one table of hot keys and uses it in both directions: to fill a menu and to turn a
 * virtual-key code taken from that menu back into a Qt key.
 */
#include "dialogs/console/HotKeyMenu.h"

#include <QAction>
#include <QMenu>

namespace {

struct HotKeyItem {
    const char *name;
    const char *caption;
    bool visible;
    int code;   // virtual-key code
    int qtKey;
};
// The order matters: TRDPForm's constructor assigns the returned actions by position to
// CTRLALTDEL1, CTRLALTINS1, CTRLALTEND1 and CTRLALTLEFT1.
constexpr HotKeyItem kHotKeys[] = {
    {"CTRLALTDEL1", "CTRL+ALT+HOME", true, 36, Qt::Key_Home},
    {"CTRLALTINS1", "CTRL+ALT+INS", true, 45, Qt::Key_Insert},
    {"CTRLALTEND1", "CTRL+ALT+END", true, 35, Qt::Key_End},
    {"CTRLALTLEFT1", "CTRL+ALT+LEFT", false, 37, Qt::Key_Left},
};

} // namespace

QList<QAction *> AddHotKeyItems(QMenu *AMenu)
{
    QList<QAction *> items;
    for (const HotKeyItem &k : kHotKeys) {
        QAction *a = AMenu->addAction(QString::fromLatin1(k.caption));
        a->setObjectName(QString::fromLatin1(k.name));
        a->setCheckable(true);
        a->setVisible(k.visible);
        a->setData(k.code);
        items << a;
    }
    return items;
}

int HotKeyQtKey(int ACode)
{
    for (const HotKeyItem &k : kHotKeys)
        if (k.code == ACode)
            return k.qtKey;
    return Qt::Key_Insert;
}

#pragma once
// The consoles' hot-key menu: CTRL+ALT+HOME, INS, END (and a hidden LEFT), each a checkable item
// whose data is its virtual-key code; the first checked item is the console's hot key.
#include <QList>

class QAction;
class QMenu;

// Adds the items to AMenu in that order and answers them.
QList<QAction *> AddHotKeyItems(QMenu *AMenu);

// The Qt key of a hot key's virtual-key code; Insert for a code that is none of them.
int HotKeyQtKey(int ACode);

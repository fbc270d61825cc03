#pragma once
// The window's shared picture list: the tree, the pop-up menus, the actions and the console tabs
// name their pictures by index, so one index means one picture everywhere.
#include <QIcon>

namespace orsk {

inline constexpr int ImageListCount = 45;

// The picture at that index (16 x 16); a null icon for an index outside the list or one without
// a picture. The empty state image 39 is a fully transparent picture, so rows keep their indentation.
QIcon imageListIcon(int index);

}

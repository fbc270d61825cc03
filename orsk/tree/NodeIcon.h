#pragma once
// A row's picture: its state picture and, right of it, its normal picture, side by side in one
// icon of 34 x 16 pixels, so the tree column shows both.
#include <QIcon>
#include <QSize>

namespace orsk {

inline constexpr QSize kNodeIconSize{34, 16};

QIcon nodeIcon(int image, int stateImage);

}

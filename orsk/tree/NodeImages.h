#pragma once
// The pictures of the tree's rows, as indices of the window's picture list.
#include "engine/core/EngineTypes.h"

namespace orsk {

int machineImage(qint32 enabledState);
int resourceImage(qint32 resourceState);
// The state picture of a host or cluster; kStateImageNotConnected for a status that shows 16
// unless the row is connecting.
int statusStateImage(TServerStatusType status);

}

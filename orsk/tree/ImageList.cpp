#include "orsk/tree/ImageList.h"

namespace orsk {

QIcon imageListIcon(int index)
{
    if (index < 0 || index >= ImageListCount)
        return {};
    return {};
}

}

/*
 * Maps the state codes of machines, resources and hosts or clusters to picture indices through
 * plain switches that keep no state; a code without a case gets a fallback picture.
 */
#include "orsk/tree/NodeImages.h"

#include "orsk/tree/NodeValues.h"

namespace orsk {

int machineImage(qint32 enabledState)
{
    switch (enabledState) {
    case 2: return 1;
    case 3: return kNoImage;
    case 4: return 6;
    case 6: return 3;
    case 7:
    case 8: return 21;
    case 9: return 0;
    case 10:
    case 11: return 32;
    default: return 6;   // also the older generation's codes from 32768 up
    }
}

int resourceImage(qint32 resourceState)
{
    switch (resourceState) {
    case 2: return 42;
    case 3: return 43;
    case 4: return 4;
    case 1: return 6;
    case 128:
    case 129:
    case 130: return 7;
    default: return 44;
    }
}

int statusStateImage(TServerStatusType status)
{
    switch (status) {
    // A marker (-2), not an index: choosing between 16 and 20 takes the row's present picture,
    // which is not known here.
    case ssNotConnected: return kStateImageNotConnected;
    case ssConnected: return 12;
    case ssConnecting: return kConnectingImage;
    case ssNoHyperV: return 18;
    case ssUnknown: return 17;
    case ssOffline: return kEmptyStateImage;
    }
    return 17;
}

}

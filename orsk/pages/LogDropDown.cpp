#include "orsk/pages/LogDropDown.h"

#include <QPointer>

namespace orsk {

void LogDropDown::showPopup()
{
    const QPointer<LogDropDown> self(this);
    Q_EMIT aboutToShowPopup();   // may wait for the host, serving events
    if (self && isVisible())
        QComboBox::showPopup();
}

} // namespace orsk

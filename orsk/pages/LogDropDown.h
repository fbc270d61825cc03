#pragma once
// A drop-down list that says when it is about to open, so that its entries can be filled then.
#include <QComboBox>

namespace orsk {

class LogDropDown : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

Q_SIGNALS:
    void aboutToShowPopup();
};

} // namespace orsk

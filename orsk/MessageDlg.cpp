/*
 * Shows message boxes, or hands their content to an installed answerer that replies without a box.
 */
#include "orsk/MessageDlg.h"

#include <QApplication>

namespace {
// A function-local static is built on first use, so an answerer can be set even during static
// initialization.
TMessageAnswerer &answerer()
{
    static TMessageAnswerer a;
    return a;
}
} // namespace

QMessageBox::StandardButton MessageDlg(QWidget *parent, const QString &text, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    if (answerer())
        return answerer()({text, icon, buttons, defaultButton});
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

void ShowErrorBox(QWidget *parent, const QString &text)
{
    MessageDlg(parent, text, QMessageBox::Critical, QMessageBox::Ok);
}

// Passing an empty answerer brings the real boxes back.
void SetMessageAnswerer(TMessageAnswerer a)
{
    answerer() = std::move(a);
}

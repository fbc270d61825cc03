/*
 * Asks the user through modal Qt boxes, unless an answerer is installed, which then gets the
 * question and whose reply is returned unchecked. The answerers are program-wide statics without a
 * lock.
 */
#include "dialogs/common/MessageDlg.h"

#include <QApplication>
#include <QInputDialog>

namespace {
TMessageAnswerer &answerer()
{
    // Made at the first call, so it exists however early an answerer is installed.
    static TMessageAnswerer a;
    return a;
}
TInputAnswerer &inputAnswerer()
{
    static TInputAnswerer a;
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
    // With NoButton the choice of default is left to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec runs its own event loop, so the caller's objects may change or go before it returns.
    return QMessageBox::StandardButton(box.exec());
}

void ShowErrorBox(QWidget *parent, const QString &text)
{
    MessageDlg(parent, text, QMessageBox::Critical, QMessageBox::Ok);
}

void SetMessageAnswerer(TMessageAnswerer a)
{
    answerer() = std::move(a);
}

QString InputBox(QWidget *parent, const QString &Caption, const QString &Prompt, const QString &Default)
{
    if (inputAnswerer())
        return inputAnswerer()(Caption, Prompt, Default);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, Caption, Prompt, QLineEdit::Normal, Default, &ok);
    // Cancel and an unchanged OK look alike here: with Default "10" both give "10".
    return ok ? text : Default;
}

void SetInputAnswerer(TInputAnswerer a)
{
    inputAnswerer() = std::move(a);
}

namespace {
TInputQueryAnswerer &inputQueryAnswerer()
{
    static TInputQueryAnswerer a;
    return a;
}
} // namespace

std::optional<QString> InputQuery(QWidget *parent, const QString &Caption, const QString &Prompt, const QString &Default)
{
    if (inputQueryAnswerer())
        return inputQueryAnswerer()(Caption, Prompt, Default);
    // This answerer returns a plain string, which always becomes a present value, so it cannot
    // play a Cancel.
    if (inputAnswerer())
        return inputAnswerer()(Caption, Prompt, Default);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, Caption, Prompt, QLineEdit::Normal, Default, &ok);
    if (!ok)
        return std::nullopt;
    // OK on an emptied field gives a present but empty string, which differs from nullopt.
    return text;
}

void SetInputQueryAnswerer(TInputQueryAnswerer a)
{
    inputQueryAnswerer() = std::move(a);
}

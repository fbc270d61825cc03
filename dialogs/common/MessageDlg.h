#pragma once
// Every modal message box of the program goes through here, so that a test can answer it
// instead of a user.
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct TMessageRequest {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Shows the box (or asks the installed answerer) and gives the button pressed.
QMessageBox::StandardButton MessageDlg(QWidget *parent, const QString &text, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The error box of the user's paths: error icon, OK.
void ShowErrorBox(QWidget *parent, const QString &text);

using TMessageAnswerer = std::function<QMessageBox::StandardButton(const TMessageRequest &)>;
// nullptr restores the real boxes.
void SetMessageAnswerer(TMessageAnswerer answerer);

// The input box of the Delphi kind: the text typed, or Default when the user cancels.
QString InputBox(QWidget *parent, const QString &Caption, const QString &Prompt, const QString &Default);
using TInputAnswerer = std::function<QString(const QString &caption, const QString &prompt, const QString &defaultText)>;
// nullptr restores the real box.
void SetInputAnswerer(TInputAnswerer answerer);

// The same box where Cancel must be told from an answer: none when the user cancels. Without an
// answerer of its own it asks InputBox's answerer, if one is installed.
std::optional<QString> InputQuery(QWidget *parent, const QString &Caption, const QString &Prompt, const QString &Default);
using TInputQueryAnswerer = std::function<std::optional<QString>(const QString &caption, const QString &prompt,
                                                                 const QString &defaultText)>;
void SetInputQueryAnswerer(TInputQueryAnswerer answerer);

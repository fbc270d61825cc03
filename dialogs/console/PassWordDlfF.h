#pragma once
// The password dialog of a console whose host refused the credentials. What is typed here stays in
// the host item for the rest of the run; it is never written anywhere nor logged.
#include <QDialog>

#include "ui_PassWordDlfF.h"

#include <functional>

class TPasswordDlg : public QDialog, public Ui::TPasswordDlg {
    Q_OBJECT
public:
    explicit TPasswordDlg(QWidget *parent = nullptr);
};

// Shows the dialog with AUserName filled in: true on OK, with the user name and password typed.
// A test installs an answerer instead of a user (nullptr restores the dialog).
bool AskConsolePassword(QWidget *parent, QString &AUserName, QString &APassword);
using TPasswordAnswerer = std::function<bool(QString &userName, QString &password)>;
void SetPasswordAnswerer(TPasswordAnswerer answerer);

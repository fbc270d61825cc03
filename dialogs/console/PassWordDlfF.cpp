/*
 * Asks for a console's user name and password, through the installed answerer when there is one,
 * else through a modal dialog that changes the caller's strings only when it is accepted.
 */
#include "dialogs/console/PassWordDlfF.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
TPasswordAnswerer g_answerer;
} // namespace

TPasswordDlg::TPasswordDlg(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setFixedSize(sizeHint());
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

bool AskConsolePassword(QWidget *parent, QString &AUserName, QString &APassword)
{
    if (g_answerer)
        return g_answerer(AUserName, APassword);
    TPasswordDlg dlg(parent);
    dlg.Username->setText(AUserName);
    dlg.Password->clear();
    // With the user name already filled in, the password is what remains to be typed, so the focus
    // starts there.
    if (!AUserName.isEmpty())
        dlg.Password->setFocus();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - dlg.rect().center());
    if (dlg.exec() != QDialog::Accepted)
        return false;
    AUserName = dlg.Username->text();
    APassword = dlg.Password->text();
    return true;
}

void SetPasswordAnswerer(TPasswordAnswerer answerer)
{
    g_answerer = std::move(answerer);
}

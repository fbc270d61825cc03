// Kiro's program block. Its hosts are those of a lab: the served lab on the socket named by the
// environment variable VANTRIX_LAB_SOCKET (the one Orsk shares with the Kiro it starts), or a lab
// of its own: the demo lab, or the lab file named by VANTRIX_LAB_FILE. (Each command-line argument
// is a key=value pair of the console, so the lab is not named there.)
#include "dialogs/common/MessageDlg.h"
#include "kiro/ConnectDlg.h"
#include "kiro/KiroStart.h"
#include "kiro/KirordpForm.h"
#include "lab/Lab.h"
#include "lab/LabDescription.h"
#include "lab/console/ConsoleService.h"
#include "lab/console/ServedConsoles.h"
#include "wmi/RemoteProvider.h"
#include "wmi/WbemError.h"
#include "orsk/Application.h"
#include "orsk/SplashF.h"

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    TApplication app(argc, argv);

    // Taken once and out of the environment, so that nothing Kiro starts inherits it.
    const QString password = qEnvironmentVariable(kiro::kPasswordVariable);
    qunsetenv(kiro::kPasswordVariable);

    const QString labSocket = qEnvironmentVariable(kiro::kLabSocketVariable);
    const QString labFile = qEnvironmentVariable(kiro::kLabFileVariable);
    std::unique_ptr<lab::Lab> hosts;
    std::unique_ptr<lab::ConsoleService> consoles;
    if (!labSocket.isEmpty()) {
        try {
            lab::publishConsoleEndpoints(wmi::installServedLab(*wmi::Directory::global(), labSocket).consoles);
        } catch (const wmi::WbemError &) {
            const QString text = QStringLiteral("The lab on \"") + labSocket + QStringLiteral("\" does not answer.");
            std::fprintf(stderr, "kiro: %s\n", qPrintable(text));
            ShowErrorBox(nullptr, text);
            return 2;
        }
    } else {
        try {
            hosts = labFile.isEmpty() ? lab::Lab::demo() : lab::Lab::fromFile(labFile);
        } catch (const lab::LabFileError &e) {
            std::fprintf(stderr, "kiro: %s\n", qPrintable(e.text()));
            ShowErrorBox(nullptr, e.text());
            return 2;
        }
        hosts->install();
        try {
            consoles = std::make_unique<lab::ConsoleService>(*hosts);
        } catch (const std::exception &e) {
            qWarning("The lab's console service did not start: %s", e.what());
        }
    }

    auto *console = new TrdpnForm();
    SetApplicationMainForm(console);
    SplashForm = new TSplashForm();
    AddApplicationForm(SplashForm);
    auto *dialog = new TConnectDlgf(console, QCoreApplication::arguments().mid(1));
    AddApplicationForm(dialog);
    dialog->PasswordFromStarter = password;
    dialog->Splash = SplashForm.data();
    dialog->StopSplashTimer = [] { if (SplashForm) SplashForm->Timer1->stop(); };
    dialog->SplashTimerRunning = [] { return SplashForm && SplashForm->Timer1->isActive(); };
    console->ShowSettings = [dialog] {
        dialog->SetTransparent(false);
        dialog->show();
        dialog->raise();
    };
    dialog->show();
    const int result = app.exec();

    delete console;
    for (const QPointer<QWidget> &form : ApplicationForms())
        delete form.data();
    consoles.reset();
    if (hosts)
        hosts->uninstall(*wmi::Directory::global());
    return result;
}

// Orsk's program block. The hosts it manages are those of a lab: the demo lab, or the lab file
// named by --lab FILE (taken out of the arguments before the shell sees them).
#include "lab/LabDescription.h"
#include "lab/Lab.h"
#include "kiro/KiroStart.h"
#include "lab/LabServer.h"
#include "lab/console/ConsoleService.h"
#include "lab/console/ServedConsoles.h"
#include "wmi/LabSocket.h"
#include "wmi/RemoteProvider.h"
#include "wmi/WbemError.h"
#include "orsk/Application.h"
#include "orsk/HVManagementF.h"
#include "orsk/OrskMainF.h"
#include "dialogs/common/MessageDlg.h"
#include "orsk/SplashF.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {
// Before any window: on the terminal that started the program, and in a box.
void reportStartError(const QString &text)
{
    std::fprintf(stderr, "orsk: %s\n", qPrintable(text));
    ShowErrorBox(nullptr, text);
}
} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);

    QStringList arguments = QCoreApplication::arguments();
    QString labFile;
    const int labAt = arguments.indexOf(QStringLiteral("--lab"));
    if (labAt >= 0) {
        if (labAt + 1 >= arguments.size()) {
            reportStartError(QStringLiteral("--lab needs the name of a lab file."));
            return 2;
        }
        labFile = arguments.at(labAt + 1);
        arguments.remove(labAt, 2);
    }
    // The splash shows while a large lab loads.
    SplashForm = new TSplashForm();
    AddApplicationForm(SplashForm);
    SplashForm->show();
    SplashForm->raise();
    QCoreApplication::processEvents();
    SplashForm->repaint();

    // A served lab named in the environment is used as it is; otherwise Orsk holds a lab of its own
    // and serves it, so that the Kiro it starts sees the same hosts.
    const QString servedLab = qEnvironmentVariable(kiro::kLabSocketVariable);
    std::unique_ptr<lab::Lab> hosts;
    std::unique_ptr<lab::ConsoleService> consoles;
    std::unique_ptr<lab::LabServer> labServer;
    if (!servedLab.isEmpty()) {
        try {
            lab::publishConsoleEndpoints(wmi::installServedLab(*wmi::Directory::global(), servedLab).consoles);
        } catch (const wmi::WbemError &) {
            delete SplashForm.data();
            reportStartError(QStringLiteral("The lab on \"") + servedLab + QStringLiteral("\" does not answer."));
            return 2;
        }
        ThvMGMMainF::LabSocket = servedLab;
    } else {
        try {
            hosts = labFile.isEmpty() ? lab::Lab::demo() : lab::Lab::fromFile(labFile);
        } catch (const lab::LabFileError &e) {
            delete SplashForm.data();
            reportStartError(e.text());
            return 2;
        }
        hosts->install();
        // The hosts' machine consoles; without them Orsk still runs, its consoles do not connect.
        try {
            consoles = std::make_unique<lab::ConsoleService>(*hosts);
        } catch (const std::exception &e) {
            qWarning("The lab's console service did not start: %s", e.what());
        }
        lab::ConsoleService *service = consoles.get();
        labServer = std::make_unique<lab::LabServer>(
            wmi::Directory::global(),
            wmi::labsocket::runtimeSocketPath(QStringLiteral("orsk-lab-%1.sock").arg(QCoreApplication::applicationPid())),
            [service] { return service ? lab::consoleEndpoints(*service) : QJsonArray(); });
        try {
            labServer->start();
            ThvMGMMainF::LabSocket = labServer->socketPath();
        } catch (const std::exception &e) {
            // Kiro then runs a lab of its own from the same file.
            qWarning("The lab is not served to other programs: %s", e.what());
            labServer.reset();
            ThvMGMMainF::LabFile = labFile.isEmpty() ? QString() : QFileInfo(labFile).absoluteFilePath();
        }
    }
    SplashForm->Timer1->start();

    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvel-IT Hyper-V Manager"));
    HVManagementForm = new THVManagementForm(arguments);
    SetApplicationMainForm(HVManagementForm);
    QCoreApplication::processEvents();
    HVManagementForm->show();
    if (SplashForm && SplashForm->isVisible())
        SplashForm->raise();   // on top until its timer closes it, also where no window manager keeps it there
    const int result = app.exec();

    delete HVManagementForm.data();
    for (const QPointer<QWidget> &form : ApplicationForms())
        delete form.data();
    labServer.reset();
    consoles.reset();
    if (hosts)
        hosts->uninstall(*wmi::Directory::global());
    return result;
}

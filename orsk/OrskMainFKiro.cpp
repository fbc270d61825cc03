// Starting Kiro, the console program: Shift with a machine's console, or "Connect" on a host.
// Each value is one argument of its own (no shell, no splitting), and the password travels in the
// started process's environment, never in its command line.
#include "orsk/OrskMainF.h"

#include "dialogs/common/MessageDlg.h"
#include "kiro/KiroStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

// Builds the program path, the argument list and the environment for one console start, and passes
// them to a replaceable launcher. StartKiroForMachine checks the program file first and then calls
// StartKiro, which can also be called directly. The keyboard query and the launcher are
// std::function objects, so either can be exchanged without touching the callers.
std::function<Qt::KeyboardModifiers()> ThvMGMMainF::KeyboardModifiers = [] {
    return QGuiApplication::queryKeyboardModifiers();
};

// The process is detached, so it outlives both the local QProcess and this program; the result
// tells only whether it could be started.
std::function<bool(const QString &, const QStringList &, const QProcessEnvironment &)> ThvMGMMainF::StartProcess =
    [](const QString &program, const QStringList &arguments, const QProcessEnvironment &environment) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        return process.startDetached();
    };

// The folder ends with a separator so that callers can append a file name: "/opt/tools" becomes
// "/opt/tools/".
QString ThvMGMMainF::KiroFolder()
{
    const QString folder = KiroDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : KiroDirectory;
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

QString ThvMGMMainF::KiroProgram()
{
    return KiroFolder() + QStringLiteral("kiro");
}

bool ThvMGMMainF::StartKiro(const QString &Host, const QString &UserName, const QString &Password, const QString &VMName)
{
    QStringList arguments{QStringLiteral("Host=") + Host, QStringLiteral("Username=") + UserName};
    if (!VMName.isEmpty())
        arguments << QStringLiteral("VMName=") + VMName;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Our own environment may already hold this variable; removing it first keeps an inherited
    // password from reaching a console started without one.
    environment.remove(QString::fromLatin1(kiro::kPasswordVariable));
    if (!Password.isEmpty())
        environment.insert(QString::fromLatin1(kiro::kPasswordVariable), Password);
    // The socket takes precedence: the file variable is set only when LabSocket is empty.
    environment.remove(QString::fromLatin1(kiro::kLabSocketVariable));
    if (!LabSocket.isEmpty())
        environment.insert(QString::fromLatin1(kiro::kLabSocketVariable), LabSocket);
    else if (!LabFile.isEmpty())
        environment.insert(QString::fromLatin1(kiro::kLabFileVariable), LabFile);
    // An empty StartProcess counts as a failed start instead of throwing.
    const bool started = StartProcess && StartProcess(KiroProgram(), arguments, environment);
    QCoreApplication::processEvents();
    return started;
}

// False means that the program file is absent or not executable, which the user has been told;
// true says that a start was attempted.
bool ThvMGMMainF::StartKiroForMachine(const QString &Host, const QString &UserName, const QString &Password,
                                      const QString &VMName)
{
    if (!QFileInfo(KiroProgram()).isExecutable()) {
        ShowErrorBox(this, QStringLiteral("Error, Failed to find \"") + KiroFolder() + QStringLiteral("kiro\"! You may have to reinstall."));
        return false;
    }
    StartKiro(Host, UserName, Password, VMName);
    return true;
}

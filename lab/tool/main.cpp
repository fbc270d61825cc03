// vantrix-lab: what the simulated hosts answer, from the command line.
//   vantrix-lab query [--lab FILE] [--user U --password P] HOST NAMESPACE "WQL"
//   vantrix-lab shell [--lab FILE]
//   vantrix-lab console [--lab FILE]
//   vantrix-lab serve [--lab FILE] [--socket PATH]
#include "lab/HostState.h"
#include "lab/LabServer.h"
#include "lab/console/ConsoleService.h"
#include "lab/console/ServedConsoles.h"
#include "wmi/LabSocket.h"
#include "lab/tool/LabTool.h"

#include "wmi/WbemError.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <thread>

namespace {

int usage(QTextStream &err)
{
    err << "usage: vantrix-lab query [--lab FILE] [--user USER --password PASSWORD] HOST NAMESPACE \"WQL\"\n"
           "       vantrix-lab shell [--lab FILE]\n"
           "       vantrix-lab console [--lab FILE]\n"
           "       vantrix-lab serve [--lab FILE] [--socket PATH]\n";
    err.flush();
    return 2;
}

volatile std::sig_atomic_t g_stop = 0;

// The lab's console service alone: where each host's console listens, then serve until told to stop.
int runConsoles(lab::Lab &hosts, QTextStream &out, QTextStream &err)
{
    std::unique_ptr<lab::ConsoleService> service;
    try {
        service = std::make_unique<lab::ConsoleService>(hosts);
    } catch (const std::exception &e) {
        err << "vantrix-lab: " << e.what() << "\n";
        err.flush();
        return 1;
    }
    for (const std::shared_ptr<lab::Host> &host : hosts.hosts()) {
        out << host->name() << " 127.0.0.1:" << service->port(host->name());
        const lab::HostDescription &d = host->description();
        if (!d.user.isEmpty())
            out << "  user " << d.user << " (password as in the lab file)";
        out << "\n";
        host->withState([&](lab::HostState &s) {
            for (const auto &m : s.machines())
                out << "  " << m->description().id << "  " << m->description().elementName << "\n";
        });
    }
    out << "Serving the consoles; Ctrl+C ends.\n";
    out.flush();
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

// The lab for other processes: its hosts on a local socket, their consoles over RDP, on the real
// clock, until told to stop.
int runServed(lab::Lab &hosts, const QString &socketPath, QTextStream &out, QTextStream &err)
{
    std::unique_ptr<lab::ConsoleService> consoles;
    try {
        consoles = std::make_unique<lab::ConsoleService>(hosts);
    } catch (const std::exception &e) {
        err << "vantrix-lab: the consoles do not run: " << e.what() << "\n";
        err.flush();
    }
    auto directory = std::make_shared<wmi::Directory>();
    hosts.install(*directory);
    lab::ConsoleService *service = consoles.get();
    lab::LabServer server(directory, socketPath, [service] { return service ? lab::consoleEndpoints(*service) : QJsonArray(); });
    try {
        server.start();
    } catch (const std::exception &e) {
        err << "vantrix-lab: " << e.what() << "\n";
        err.flush();
        return 1;
    }
    out << "Serving the lab on " << socketPath << " (VANTRIX_LAB_SOCKET); Ctrl+C ends.\n";
    out.flush();
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hosts.uninstall(*directory);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The consoles draw their screens with fonts, which need a GUI application (offscreen will do).
    const bool consoles = argc > 1 && (qstrcmp(argv[1], "console") == 0 || qstrcmp(argv[1], "serve") == 0);
    if (consoles && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application =
        consoles ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(err);
    const QString mode = args.takeFirst();
    QString labFile, user, password, socketPath;
    bool credentials = false;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if ((a == QLatin1String("--lab") || a == QLatin1String("--user") || a == QLatin1String("--password") ||
             a == QLatin1String("--socket")) && i + 1 < args.size()) {
            const QString value = args[++i];
            if (a == QLatin1String("--socket"))
                socketPath = value;
            else if (a == QLatin1String("--lab"))
                labFile = value;
            else if (a == QLatin1String("--user"))
                user = value, credentials = true;
            else
                password = value, credentials = true;
        } else {
            positional << a;
        }
    }

    // A served lab runs on the real clock: its clients wait in real time.
    const auto clock = labtool::toolClock();
    const std::shared_ptr<platform::Clock> labClock = mode == QLatin1String("serve") ? nullptr : clock;
    std::unique_ptr<lab::Lab> lab;
    try {
        lab = labFile.isEmpty() ? lab::Lab::demo({labClock, {}}) : lab::Lab::fromFile(labFile, {labClock, {}});
    } catch (const lab::LabFileError &e) {
        err << e.text() << "\n";
        err.flush();
        return 1;
    }

    if (mode == QLatin1String("query")) {
        if (positional.size() != 3)
            return usage(err);
        labtool::LabClient client(std::move(lab));
        if (credentials)
            client.setCredentials(user, password);
        try {
            for (const QString &line : client.query(positional[0], positional[1], positional[2]))
                out << line << "\n";
            out.flush();
        } catch (const wmi::WbemError &e) {
            out.flush();
            err << e.description() << "\n";
            err.flush();
            return 1;
        }
        return 0;
    }
    if (mode == QLatin1String("console")) {
        if (!positional.isEmpty())
            return usage(err);
        return runConsoles(*lab, out, err);
    }
    if (mode == QLatin1String("serve")) {
        if (!positional.isEmpty())
            return usage(err);
        return runServed(*lab, socketPath.isEmpty() ? wmi::labsocket::runtimeSocketPath(QStringLiteral("vantrix-lab.sock")) : socketPath,
                         out, err);
    }
    if (mode == QLatin1String("shell")) {
        if (!positional.isEmpty())
            return usage(err);
        labtool::LabShell shell(std::move(lab), clock);
        QTextStream in(stdin);
        QString line;
        while (in.readLineInto(&line)) {
            for (const QString &answer : shell.handle(line))
                out << answer << "\n";
            out.flush();
        }
        return 0;
    }
    return usage(err);
}

// vantrix-lab: what the simulated hosts answer, from the command line.
//   vantrix-lab query [--lab FILE] [--user U --password P] HOST NAMESPACE "WQL"
//   vantrix-lab shell [--lab FILE]
#include "lab/tool/LabTool.h"

#include "wmi/WbemError.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

int usage(QTextStream &err)
{
    err << "usage: vantrix-lab query [--lab FILE] [--user USER --password PASSWORD] HOST NAMESPACE \"WQL\"\n"
           "       vantrix-lab shell [--lab FILE]\n";
    err.flush();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(err);
    const QString mode = args.takeFirst();
    QString labFile, user, password;
    bool credentials = false;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if ((a == QLatin1String("--lab") || a == QLatin1String("--user") || a == QLatin1String("--password")) && i + 1 < args.size()) {
            const QString value = args[++i];
            if (a == QLatin1String("--lab"))
                labFile = value;
            else if (a == QLatin1String("--user"))
                user = value, credentials = true;
            else
                password = value, credentials = true;
        } else {
            positional << a;
        }
    }

    const auto clock = labtool::toolClock();
    std::unique_ptr<lab::Lab> lab;
    try {
        lab = labFile.isEmpty() ? lab::Lab::demo({clock, {}}) : lab::Lab::fromFile(labFile, {clock, {}});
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

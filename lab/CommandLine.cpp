#include "lab/CommandLine.h"

namespace lab {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList splitCommandLine(const QString &line)
{
    QStringList argv;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    if (i == n)
        return argv;

    QString program;
    for (bool quoted = false; i < n && (quoted || !isBlank(line[i])); ++i) {
        if (line[i] == QLatin1Char('"'))
            quoted = !quoted;
        else
            program += line[i];
    }
    argv << program;

    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n) {
            const QChar c = line[i];
            if (c == QLatin1Char('\\')) {
                qsizetype slashes = 0;
                while (i < n && line[i] == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == QLatin1Char('"')) {
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2 == 1) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
            } else if (c == QLatin1Char('"')) {
                if (quoted && i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (isBlank(c) && !quoted) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        argv << arg;
    }
    return argv;
}

} // namespace lab

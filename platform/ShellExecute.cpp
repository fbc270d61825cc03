/*
 * Starts programs detached through QProcess, splitting the text into arguments by its quoting
 * rules, so a quoted path with blanks stays one word.
 */
#include "platform/ShellExecute.h"

#include <QProcess>

namespace platform {

bool shellOpen(const QString &file, const QString &parameters)
{
    return QProcess::startDetached(file, QProcess::splitCommand(parameters));
}

bool runHidden(const QString &commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return false;
    const QString program = words.takeFirst();
    return QProcess::startDetached(program, words);
}

} // namespace platform

#include "platform/ComputerInfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <mutex>

namespace platform {

namespace {
std::mutex g_infoMutex;
std::shared_ptr<ComputerInfo> g_info;
} // namespace

std::shared_ptr<ComputerInfo> ComputerInfo::current()
{
    std::lock_guard lock(g_infoMutex);
    if (!g_info)
        g_info = std::make_shared<SystemComputerInfo>();
    return g_info;
}

void ComputerInfo::install(std::shared_ptr<ComputerInfo> info)
{
    std::lock_guard lock(g_infoMutex);
    g_info = std::move(info);
}

QString SystemComputerInfo::computerName() const
{
    return QSysInfo::machineHostName();
}

QString SystemComputerInfo::dnsDomainName() const
{
    QFile file(QStringLiteral("/etc/resolv.conf"));
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromLocal8Bit(file.readAll());
    return dnsDomainFromResolvConf(text, computerName());
}

QString SystemComputerInfo::newGuid() const
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull())
        return QString();
    return uuid.toString(QUuid::WithBraces).toUpper();
}

QString dnsDomainFromResolvConf(const QString &resolvConfText, const QString &hostName)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    QString domain;
    bool found = false;
    for (const QString &rawLine : resolvConfText.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.size() < 2 || (words[0] != u"domain" && words[0] != u"search"))
            continue;
        // "domain" and "search" replace each other: the last one in the file counts.
        domain = words[1];
        found = true;
    }
    if (!found) {
        const qsizetype dot = hostName.indexOf(u'.');
        if (dot >= 0)
            domain = hostName.mid(dot + 1);
    }
    // A trailing dot marks the root; the name itself does not carry it.
    if (domain.endsWith(u'.'))
        domain.chop(1);
    return domain;
}

} // namespace platform

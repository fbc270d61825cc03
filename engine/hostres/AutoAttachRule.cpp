/*
 * Turns attach rules into comma text and back, and takes apart and joins the paths they hold. Both
 * directions run over the same two tables, so a written rule reads back field by field. DriveOf
 * finds the part that WithoutDrive cuts off, and FileOn puts such a remainder onto a drive again.
 */
#include "engine/hostres/AutoAttachRule.h"

#include "engine/core/CommaText.h"

#include <QStringList>

namespace {

const char *const kEntries[] = {"VolumeSerial", "VolumeText", "DeviceID", "VMElementName", "VMName", "VirtualDiskFile"};

// Paired with kEntries by index: both need the same order and length, or values land in the wrong
// fields.
QString TAutoAttachRule::*const kFields[] = {&TAutoAttachRule::VolumeSerial, &TAutoAttachRule::VolumeText,
                                             &TAutoAttachRule::DeviceID,     &TAutoAttachRule::VMElementName,
                                             &TAutoAttachRule::VMName,       &TAutoAttachRule::VirtualDiskFile};

} // namespace

QString TAutoAttachRule::Key()
{
    return QStringLiteral("Software\\Quorvel-IT\\RAVivezaz\\AutoAttachDetachService");
}

QString TAutoAttachRule::ToCommaText() const
{
    QStringList entries;
    for (size_t i = 0; i < std::size(kEntries); ++i)
        if (!(this->*kFields[i]).isEmpty())
            entries << QLatin1String(kEntries[i]) + QLatin1Char('=') + this->*kFields[i];
    return CommaText(entries);
}

TAutoAttachRule TAutoAttachRule::FromCommaText(const QString &text)
{
    TAutoAttachRule rule;
    const QStringList entries = CommaTextToList(text);
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        const QString name = QLatin1String(kEntries[i]) + QLatin1Char('=');
        // The first matching entry wins over later duplicates. The name is matched with its equals
        // sign, and whatever follows is the value, further equals signs included.
        for (const QString &entry : entries)
            if (entry.startsWith(name, Qt::CaseInsensitive)) {
                rule.*kFields[i] = entry.mid(name.size());
                break;
            }
    }
    return rule;
}

// "E:\" with "\vm\a.vhdx" and "E:" with "vm\a.vhdx" both give E:\vm\a.vhdx.
QString TAutoAttachRule::FileOn(const QString &drive) const
{
    QString rest = VirtualDiskFile;
    while (rest.startsWith(QLatin1Char('\\')))
        rest.remove(0, 1);
    QString head = drive;
    while (head.endsWith(QLatin1Char('\\')))
        head.chop(1);
    return head + QLatin1Char('\\') + rest;
}

QString DriveOf(const QString &path)
{
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter())
        return path.left(2);
    if (path.startsWith(QLatin1String("\\\\"))) {
        // \\server\share: up to the backslash after the share.
        const qsizetype server = path.indexOf(QLatin1Char('\\'), 2);
        if (server < 0)
            return path;
        // For \\srv\share\vm\a.vhdx, server is 5 and share 11, so the first 11 characters,
        // \\srv\share, are the drive part.
        const qsizetype share = path.indexOf(QLatin1Char('\\'), server + 1);
        return share < 0 ? path : path.left(share);
    }
    return {};
}

QString WithoutDrive(const QString &path)
{
    QString rest = path.mid(DriveOf(path).size());
    while (rest.startsWith(QLatin1Char('\\')))
        rest.remove(0, 1);
    return rest;
}

QString ElementNameProblem(const QString &name)
{
    for (const QChar c : name) {
        // Typographic quotes are refused too, since PowerShell also reads them as quote marks.
        if (c == u'"' || c == u'\'' || c == u'`' || c == u'\u2018' || c == u'\u2019' || c == u'\u201C' || c == u'\u201D')
            return QStringLiteral("The machine's name holds a quote.");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("The machine's name holds a control character.");
    }
    if (name.contains(QLatin1String("..")))
        return QStringLiteral("The machine's name holds \"..\".");
    return {};
}

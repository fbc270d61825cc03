/*
 * Works in two passes: the first gathers the key=value arguments into a map, the second looks up
 * the known keys and converts their text. Unknown keys and arguments without a key are dropped
 * without an error, so a mistyped key leaves the default of its field in place.
 */
#include "kiro/KiroCommandLine.h"

#include <QHash>

namespace kiro {

QString quoteTrimmed(const QString &value)
{
    // A lone quote is its own first and last character, so it is left alone; two quotes alone give
    // an empty value.
    if (value.size() > 1) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

bool isLocalHostName(const QString &name)
{
    const QString n = quoteTrimmed(name.trimmed());
    return n == QLatin1String(".") || n.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) == 0;
}

namespace {

// Integer rule of the connection-bar keys: missing or not a number counts as 1.
bool oneOrMissing(const std::optional<QString> &value)
{
    // So "0" and "2" give false, while "1", "yes" and a missing key give true.
    if (!value)
        return true;
    bool ok = false;
    const int n = value->trimmed().toInt(&ok);
    return !ok || n == 1;
}

} // namespace

KiroCommandLine parseKiroCommandLine(const QStringList &arguments, const QString &localComputerName)
{
    QHash<QString, QString> values;   // lower-case key -> its first value
    for (const QString &argument : arguments) {
        const QString a = argument.trimmed();
        const qsizetype equals = a.indexOf(QLatin1Char('='));
        // -1 means no equals sign and 0 an empty key. Only the first equals sign splits:
        // Password=a=b gives the value a=b.
        if (equals <= 0)
            continue;
        const QString key = a.left(equals).trimmed().toLower();
        if (!values.contains(key))
            values.insert(key, quoteTrimmed(a.mid(equals + 1)));
    }
    // The key must be passed in lower case, as the map holds it. An empty value still counts as
    // present: "Host=" sets hasHost and leaves host empty.
    auto value = [&](const char *key) -> std::optional<QString> {
        const auto it = values.constFind(QString::fromLatin1(key));
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };

    KiroCommandLine r;
    if (const auto v = value("host")) {
        r.hasHost = true;
        r.host = isLocalHostName(*v) ? localComputerName : *v;
    }
    if (const auto v = value("username")) {
        r.hasUserName = true;
        r.userName = *v;
    }
    if (const auto v = value("password")) {
        r.hasPassword = true;
        r.password = *v;
    }
    if (const auto v = value("vmname")) {
        r.hasVMName = true;
        r.vmName = *v;
    }
    if (const auto v = value("elementname"))
        r.elementName = *v;
    // These two compare the exact text, so "01" or "true" leaves them off.
    r.startVM = value("startvm").value_or(QString()) == QLatin1String("1");
    r.fullScreen = value("fullscreen").value_or(QString()) == QLatin1String("1");
    r.pinConnectionBar = oneOrMissing(value("pinconnectionbar"));
    r.showConnectionBar = oneOrMissing(value("showconnectionbar"));
    if (const auto v = value("port")) {
        bool ok = false;
        const int port = v->trimmed().toInt(&ok);
        if (ok)
            r.port = port;
    }
    return r;
}

} // namespace kiro

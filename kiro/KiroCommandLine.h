#pragma once
// Kiro's command line: each argument is one key=value pair (the program's own path, the first
// argument, is none). Keys are compared without regard to case and the first argument with a key
// wins; a value standing in matching quotes loses them. A pure function, so the dialog and its
// tests read the same rules.
#include <QString>
#include <QStringList>

#include <optional>

namespace kiro {

struct KiroCommandLine {
    QString host;           // "." and "LOCALHOST" already replaced by the local computer's name
    QString userName;
    QString password;
    QString vmName;
    QString elementName;    // quote-trimmed; empty: no look-up by element name
    bool hasHost = false, hasUserName = false, hasPassword = false, hasVMName = false;
    bool startVM = false;
    bool fullScreen = false;
    bool pinConnectionBar = true;
    bool showConnectionBar = true;
    std::optional<int> port;   // none: missing or not a number, the dialog keeps its port
};

// A value whose first and last characters are the same quote (' or "), longer than one character,
// without those two.
QString quoteTrimmed(const QString &value);
// "." and "LOCALHOST" (any case) stand for the local computer.
bool isLocalHostName(const QString &name);

// Arguments without the program's path.
KiroCommandLine parseKiroCommandLine(const QStringList &arguments, const QString &localComputerName);

} // namespace kiro

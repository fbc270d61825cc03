#pragma once
// The pieces of the command-line switches CONNECTHOST(...) and CONNECTVM(...).
#include <QString>
#include <QStringList>

// Cuts Text at every comma; values are not trimmed and an empty text gives one empty value.
void SplitSwitchArgs(const QString &Text, QStringList &Values);

// What stands between the switch's opening parenthesis (PrefixLength characters from its start)
// and its closing one. A closing parenthesis that is missing costs no character.
QString SwitchBody(const QString &SwitchText, int PrefixLength);

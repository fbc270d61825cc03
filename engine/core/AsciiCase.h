#pragma once
// Text comparisons of the engine's lookups. "Ignoring case" folds only the letters a to z, as the
// hosts' identifiers are compared; every other character must match as it is. A containment test
// is case-sensitive and an empty text is never contained.
#include <QString>

// The text with a..z turned into A..Z and nothing else changed.
QString AnsiUpperAZ(const QString &text);

// a and b equal after AnsiUpperAZ.
bool SameTextAZ(const QString &a, const QString &b);

// text holds part as a case-sensitive substring; an empty part never matches.
bool ContainsText(const QString &text, const QString &part);

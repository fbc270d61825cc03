#pragma once
// The comma text of a string list, written and read by the rules of the class library's string
// list (Delimiter ',', QuoteChar '"', not strict), on which the engine's request lists, job captions
// and boot-order texts rely.
#include <QString>
#include <QStringList>

// Entries joined with ","; an entry holding a character from #1 to ' ', a '"' or a ',' (before any
// #0 it holds) is written between double quotes with its quotes doubled. A list of one empty entry
// gives "\"\"".
QString CommaText(const QStringList &list);

// The inverse: items are separated by commas or by characters from #1 to ' ', and an item that
// begins with '"' runs to its closing quote (a doubled quote stands for one).
QStringList CommaTextToList(const QString &text);

// Name=Value lines (optical drives, disk information): the line of that name (compared without
// regard to case) gets the value, or is added; an empty value removes it.
void SetNameValue(QStringList &lines, const QString &name, const QString &value);

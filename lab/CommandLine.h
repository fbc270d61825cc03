#pragma once
// A Windows command line as a started program sees it: split into arguments by the rules of the
// Microsoft C runtime (and CommandLineToArgvW). Backslashes are literal except before a double
// quote: 2n backslashes and a quote give n backslashes and a delimiter, 2n+1 give n backslashes
// and a literal quote; inside quotes, "" is a literal quote. The program name knows no escapes: quotes only
// group it.
#include <QString>
#include <QStringList>

namespace lab {

QStringList splitCommandLine(const QString &commandLine);

} // namespace lab

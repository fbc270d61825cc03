#include "engine/core/AsciiCase.h"

namespace {
inline QChar upperAZ(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'a' && u <= u'z' ? QChar(char16_t(u - (u'a' - u'A'))) : c;
}
} // namespace

QString AnsiUpperAZ(const QString &text)
{
    QString result = text;
    for (QChar &c : result)
        c = upperAZ(c);
    return result;
}

bool SameTextAZ(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (upperAZ(a[i]) != upperAZ(b[i]))
            return false;
    return true;
}

bool ContainsText(const QString &text, const QString &part)
{
    return !part.isEmpty() && text.contains(part, Qt::CaseSensitive);
}

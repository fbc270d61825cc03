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
    // Most names (GUIDs, upper-case host names) have no a..z: they are shared, not copied.
    qsizetype first = 0;
    while (first < text.size() && upperAZ(text[first]) == text[first])
        ++first;
    if (first == text.size())
        return text;
    QString result = text;
    QChar *c = result.data();
    for (qsizetype i = first; i < result.size(); ++i)
        c[i] = upperAZ(c[i]);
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

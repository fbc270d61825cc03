#include "engine/core/CommaText.h"

namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kDelimiter = u',';

bool isBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= u' ';
}

bool needsQuotes(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() == 0)
            return false;   // the list scans a zero-terminated text and stops here
        if (isBlank(c) || c == kQuote || c == kDelimiter)
            return true;
    }
    return false;
}

QString quoted(const QString &s)
{
    QString result(kQuote);
    for (QChar c : s) {
        result += c;
        if (c == kQuote)
            result += kQuote;
    }
    result += kQuote;
    return result;
}

// Reads a quoted item starting at text[pos] == '"'; pos ends after the closing quote (or at the
// end when it is missing). A doubled quote inside stands for one.
QString extractQuoted(const QString &text, qsizetype &pos)
{
    QString item;
    ++pos;
    while (pos < text.size()) {
        const QChar c = text[pos];
        if (c == kQuote) {
            if (pos + 1 < text.size() && text[pos + 1] == kQuote) {
                item += kQuote;
                pos += 2;
                continue;
            }
            ++pos;
            return item;
        }
        item += c;
        ++pos;
    }
    return item;
}

} // namespace

QString CommaText(const QStringList &list)
{
    if (list.size() == 1 && list.first().isEmpty())
        return QString(2, kQuote);
    QString result;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            result += kDelimiter;
        result += needsQuotes(list[i]) ? quoted(list[i]) : list[i];
    }
    return result;
}

QStringList CommaTextToList(const QString &text)
{
    QStringList list;
    // The list reads a zero-terminated text: nothing after a #0 counts.
    const qsizetype end = text.indexOf(QChar(u'\0')) < 0 ? text.size() : text.indexOf(QChar(u'\0'));
    qsizetype pos = 0;
    auto skipBlanks = [&] {
        while (pos < end && isBlank(text[pos]))
            ++pos;
    };
    skipBlanks();
    while (pos < end) {
        QString item;
        if (text[pos] == kQuote) {
            item = extractQuoted(text.left(end), pos);
        } else {
            const qsizetype start = pos;
            while (pos < end && text[pos].unicode() > u' ' && text[pos] != kDelimiter)
                ++pos;
            item = text.mid(start, pos - start);
        }
        list.append(item);
        skipBlanks();
        if (pos < end && text[pos] == kDelimiter) {
            if (pos + 1 == end)
                list.append(QString());
            do
                ++pos;
            while (pos < end && isBlank(text[pos]));
        }
    }
    return list;
}

void SetNameValue(QStringList &lines, const QString &name, const QString &value)
{
    const QString prefix = name + QLatin1Char('=');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size() && at < 0; ++i)
        if (lines[i].startsWith(prefix, Qt::CaseInsensitive))
            at = i;
    if (value.isEmpty()) {
        if (at >= 0)
            lines.removeAt(at);
    } else if (at >= 0) {
        lines[at] = prefix + value;
    } else {
        lines << prefix + value;
    }
}

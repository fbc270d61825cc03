#include "engine/core/PowerShellLine.h"

namespace {

bool isPowerShellSingleQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || u == 0x2018 || u == 0x2019 || u == 0x201A || u == 0x201B;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One argument of a Windows command line in double quotes, as the C runtime splits it again:
// backslashes count only before a double quote, so those are doubled and the quote escaped.
QString quotedArgument(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    out += QLatin1Char('"');
    qsizetype backslashes = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));   // the closing quote must stay a quote
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString StringAsPowerShellLiteral(const QString &AText)
{
    QString out;
    out.reserve(AText.size() + 2);
    out += QLatin1Char('\'');
    for (QChar c : AText) {
        out += c;
        if (isPowerShellSingleQuote(c))
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

PowerShellValue::PowerShellValue(const QStringList &texts)
{
    QStringList literals;
    literals.reserve(texts.size());
    for (const QString &t : texts)
        literals << StringAsPowerShellLiteral(t);
    m_code = QStringLiteral("@(") + literals.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString PowerShellPipeline(const PowerShellTemplate &APipeline, std::initializer_list<PowerShellValue> AValues)
{
    if (qsizetype(AValues.size()) != APipeline.placeholderCount())
        throw std::invalid_argument("a PowerShell pipeline needs one value for each of its placeholders");
    const PowerShellValue *values = AValues.begin();
    const QString text = APipeline.text();
    QString out;
    out.reserve(text.size() + 16);
    // One pass over the template: the values' own text is never searched for placeholders.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%') || i + 1 >= text.size() || !isDigit(text[i + 1])) {
            out += text[i];
            continue;
        }
        int n = text[++i].unicode() - '0';
        if (i + 1 < text.size() && isDigit(text[i + 1]))
            n = n * 10 + (text[++i].unicode() - '0');
        out += values[n - 1].code();
    }
    return out;
}

QString PowerShellCommandLine(const PowerShellTemplate &APipeline, std::initializer_list<PowerShellValue> AValues)
{
    return QStringLiteral("powershell ") + quotedArgument(PowerShellPipeline(APipeline, AValues));
}

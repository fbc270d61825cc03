#include "lab/wql/Literal.h"

#include <limits>

namespace lab::wql {

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int hexDigit(QChar c)
{
    if (isDigit(c))
        return c.unicode() - '0';
    const char16_t l = c.toLower().unicode();
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

constexpr WideInt kMaxUnsigned = WideInt(std::numeric_limits<uint64_t>::max());
constexpr WideInt kMinSigned = WideInt(std::numeric_limits<int64_t>::min());

std::optional<Number> parseHex(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    WideInt value = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + d;
        if (value > kMaxUnsigned)
            return std::nullopt;
    }
    Number n;
    n.integer = negative ? -value : value;
    if (n.integer < kMinSigned)
        return std::nullopt;
    return n;
}

} // namespace

std::optional<Number> parseNumber(QStringView text)
{
    qsizetype i = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        ++i;
    const QStringView body = text.mid(i);
    if (body.size() > 2 && body[0] == QLatin1Char('0') && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X')))
        return parseHex(body.mid(2), negative);

    // digits [. digits*] [(e|E) [+|-] digits]
    qsizetype p = 0;
    while (p < body.size() && isDigit(body[p]))
        ++p;
    if (p == 0)
        return std::nullopt;
    bool isReal = false;
    if (p < body.size() && body[p] == QLatin1Char('.')) {
        isReal = true;
        ++p;
        while (p < body.size() && isDigit(body[p]))
            ++p;
    }
    if (p < body.size() && (body[p] == QLatin1Char('e') || body[p] == QLatin1Char('E'))) {
        isReal = true;
        ++p;
        if (p < body.size() && (body[p] == QLatin1Char('+') || body[p] == QLatin1Char('-')))
            ++p;
        const qsizetype exponentStart = p;
        while (p < body.size() && isDigit(body[p]))
            ++p;
        if (p == exponentStart)
            return std::nullopt;
    }
    if (p != body.size())
        return std::nullopt;

    Number n;
    if (!isReal) {
        WideInt value = 0;
        for (QChar c : body) {
            value = value * 10 + (c.unicode() - '0');
            if (value > kMaxUnsigned) {
                isReal = true;  // beyond 64 bits: keep it as a real rather than wrap
                break;
            }
        }
        if (!isReal) {
            n.integer = negative ? -value : value;
            if (n.integer >= kMinSigned)
                return n;
            isReal = true;
        }
    }
    bool ok = false;
    n.isReal = true;
    n.real = text.toString().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace lab::wql

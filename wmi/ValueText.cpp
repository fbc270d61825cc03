#include "wmi/ValueText.h"

#include "wmi/CimXml.h"
#include "wmi/ObjectData.h"

#include <QDate>
#include <QTime>
#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace wmi {

namespace {

// Lays out shortest round-trip digits the way the general float format does: fixed unless the
// decimal exponent passes 15 digits or the value is below 0.0001.
template <typename Real>
QString formatReal(Real value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");

    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, size_t(res.ptr - buf));
    const size_t e = text.find('e');
    std::string digits;
    bool negative = false;
    for (char c : text.substr(0, e)) {
        if (c == '-')
            negative = true;
        else if (c != '.')
            digits += c;
    }
    const int exp10 = std::stoi(std::string(text.substr(e + 1)));
    const int n = int(digits.size());
    const int pointPos = exp10 + 1;   // digits are 0.D x 10^pointPos

    std::string out = negative ? "-" : "";
    if (pointPos > 15 || pointPos < -3) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exp10);
    } else if (pointPos <= 0) {
        out += "0.";
        out += std::string(size_t(-pointPos), '0');
        out += digits;
    } else if (pointPos >= n) {
        out += digits;
        out += std::string(size_t(pointPos - n), '0');
    } else {
        out += digits.substr(0, size_t(pointPos));
        out += '.';
        out += digits.substr(size_t(pointPos));
    }
    return QString::fromLatin1(out.c_str());
}

int digitsAt(const QString &text, int pos, int count, bool &ok)
{
    int v = 0;
    for (int i = pos; i < pos + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            ok = false;
            return 0;
        }
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString scalarText(const Value &value)
{
    const CimType t = value.type();
    if (t == CimType::Boolean)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (isSignedInteger(t))
        return QString::number(value.toInt64());
    if (isUnsignedInteger(t))
        return QString::number(value.toUInt64());
    if (t == CimType::Real32)
        return FloatToStr(float(value.toDouble()));
    if (t == CimType::Real64)
        return FloatToStr(value.toDouble());
    if (t == CimType::Object)
        return toCimXml(*value.toObject());
    return value.toString();
}

// An element's text, added to the array's: integers go in digit by digit, without a text of their own.
void appendText(QVarLengthArray<char16_t, 512> &text, const Value &value)
{
    const CimType t = value.type();
    if (!value.isNull() && !value.isArray() && (isSignedInteger(t) || isUnsignedInteger(t))) {
        char digits[24];
        const auto written = isSignedInteger(t) ? std::to_chars(digits, digits + sizeof digits, value.toInt64())
                                                : std::to_chars(digits, digits + sizeof digits, value.toUInt64());
        for (const char *d = digits; d < written.ptr; ++d)
            text.append(char16_t(*d));
        return;
    }
    const QString element = VariantToText(value);
    text.append(reinterpret_cast<const char16_t *>(element.constData()), element.size());
}

} // namespace

QString FloatToStr(double value)
{
    return formatReal(value);
}

QString FloatToStr(float value)
{
    return formatReal(value);
}

QString VariantToText(const Value &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.isArray()) {
        // Written into one buffer and made a text once: integer arrays (load histories,
        // pictures) are long.
        const std::vector<Value> &elements = value.elements();
        if (elements.empty())
            return QString();
        QVarLengthArray<char16_t, 512> text;
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i > 0)
                text.append(u'|');
            appendText(text, elements[i]);
        }
        return QString(reinterpret_cast<const QChar *>(text.constData()), text.size());
    }
    return scalarText(value);
}

int TextToInt(const QString &text, int fallback)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return fallback;

    uint64_t acc = 0;
    for (; i < n; ++i) {
        const int d = hex ? hexDigit(text.at(i)) : (text.at(i).isDigit() && text.at(i).unicode() < 128 ? text.at(i).unicode() - '0' : -1);
        if (d < 0)
            return fallback;
        acc = acc * (hex ? 16 : 10) + uint64_t(d);
        if (acc > 0xFFFFFFFFull)
            return fallback;
    }
    if (hex) {
        // Hexadecimal fills all 32 bits: $FFFFFFFF is -1.
        const int32_t v = int32_t(uint32_t(acc));
        return negative ? int32_t(0u - uint32_t(v)) : v;
    }
    if (negative)
        return acc > 2147483648ull ? fallback : int(-int64_t(acc));
    return acc > 2147483647ull ? fallback : int(acc);
}

CimDateTime ParseCimDateTime(const QString &text)
{
    CimDateTime result;
    if (text.size() != 25 || text.at(14) != QLatin1Char('.'))
        return result;
    const QChar sign = text.at(21);
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
        return result;
    bool ok = true;
    const int year = digitsAt(text, 0, 4, ok);
    const int month = digitsAt(text, 4, 2, ok);
    const int day = digitsAt(text, 6, 2, ok);
    const int hour = digitsAt(text, 8, 2, ok);
    const int minute = digitsAt(text, 10, 2, ok);
    const int second = digitsAt(text, 12, 2, ok);
    const int micro = digitsAt(text, 15, 6, ok);
    const int offset = digitsAt(text, 22, 3, ok);
    if (!ok || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, micro / 1000))
        return result;
    result.clockTime = platform::encodeDateTime(year, month, day, hour, minute, second, micro / 1000);
    result.utcOffsetMinutes = sign == QLatin1Char('-') ? -offset : offset;
    result.valid = true;
    return result;
}

platform::TDateTime CimTextToDateTime(const QString &text)
{
    const CimDateTime parsed = ParseCimDateTime(text);
    return parsed.valid ? parsed.clockTime : 0;
}

QString DateTimeToCimText(platform::TDateTime clock, int utcOffsetMinutes)
{
    const qint64 msTotal = std::llround(clock * platform::kMilliSecondsPerDay);
    const qint64 msPerDay = qint64(platform::kMilliSecondsPerDay);
    qint64 days = msTotal / msPerDay;
    qint64 msOfDay = msTotal % msPerDay;
    if (msOfDay < 0) {
        msOfDay += msPerDay;
        --days;
    }
    const QDate date = QDate(1899, 12, 30).addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(msOfDay));
    const int offset = std::min(std::abs(utcOffsetMinutes), 999);
    return QString::asprintf("%04d%02d%02d%02d%02d%02d.%06d%c%03d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second(), time.msec() * 1000,
                             utcOffsetMinutes < 0 ? '-' : '+', offset);
}

} // namespace wmi

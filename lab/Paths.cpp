#include "lab/Paths.h"

#include <algorithm>

namespace lab::paths {

namespace {

QString quote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString keyText(const wmi::Value &v)
{
    switch (v.type()) {
    case wmi::CimType::Boolean: return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case wmi::CimType::SInt8:
    case wmi::CimType::SInt16:
    case wmi::CimType::SInt32:
    case wmi::CimType::SInt64: return QString::number(v.toInt64());
    case wmi::CimType::UInt8:
    case wmi::CimType::UInt16:
    case wmi::CimType::UInt32:
    case wmi::CimType::UInt64:
    case wmi::CimType::Char16: return QString::number(v.toUInt64());
    default: return quote(v.toString());
    }
}

} // namespace

QString relPath(const QString &className, std::vector<std::pair<QString, wmi::Value>> keys, bool singleton)
{
    if (singleton)
        return className + QStringLiteral("=@");
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    QString out = className;
    for (size_t i = 0; i < keys.size(); ++i) {
        out += i == 0 ? QLatin1Char('.') : QLatin1Char(',');
        out += keys[i].first + QLatin1Char('=') + keyText(keys[i].second);
    }
    return out;
}

QString fullPath(const QString &server, const QString &nameSpace, const QString &rel)
{
    return QStringLiteral("\\\\") + server + QLatin1Char('\\') + nameSpace + QLatin1Char(':') + rel;
}

std::optional<Parsed> parse(const QString &input)
{
    Parsed result;
    QString text = input.trimmed();
    qsizetype pos = 0;
    if (text.startsWith(QLatin1String("\\\\")) || text.startsWith(QLatin1String("//"))) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        QString head = text.mid(2, colon - 2);
        head.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const qsizetype slash = head.indexOf(QLatin1Char('\\'));
        if (slash <= 0)
            return std::nullopt;
        result.server = head.left(slash);
        result.nameSpace = head.mid(slash + 1);
        pos = colon + 1;
    } else {
        // A namespace without a server: root\cimv2:Class.Key="x"
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const qsizetype firstQuote = text.indexOf(QLatin1Char('"'));
        if (colon >= 0 && (firstQuote < 0 || colon < firstQuote)) {
            result.nameSpace = text.left(colon);
            pos = colon + 1;
        }
    }

    qsizetype n = text.size();
    qsizetype start = pos;
    while (pos < n && text[pos] != QLatin1Char('.') && text[pos] != QLatin1Char('='))
        ++pos;
    result.className = text.mid(start, pos - start).trimmed();
    if (result.className.isEmpty())
        return std::nullopt;
    if (pos == n)
        return result;
    if (text[pos] == QLatin1Char('=')) {
        // Class=@ for a singleton, or Class="value" for a class with one key.
        const QString rest = text.mid(pos + 1).trimmed();
        if (rest == QLatin1String("@")) {
            result.singleton = true;
            return result;
        }
        text = text.left(pos) + QStringLiteral(".=") + text.mid(pos + 1);
        n = text.size();
    }
    ++pos;   // past '.'

    while (pos < n) {
        KeyValue kv;
        start = pos;
        while (pos < n && text[pos] != QLatin1Char('='))
            ++pos;
        if (pos == n)
            return std::nullopt;
        kv.name = text.mid(start, pos - start).trimmed();
        ++pos;
        while (pos < n && text[pos].isSpace())
            ++pos;
        if (pos < n && (text[pos] == QLatin1Char('"') || text[pos] == QLatin1Char('\''))) {
            const QChar q = text[pos++];
            kv.quoted = true;
            bool closed = false;
            while (pos < n) {
                const QChar c = text[pos++];
                if (c == QLatin1Char('\\') && pos < n) {
                    kv.text += text[pos++];
                } else if (c == q) {
                    closed = true;
                    break;
                } else {
                    kv.text += c;
                }
            }
            if (!closed)
                return std::nullopt;
            while (pos < n && text[pos].isSpace())
                ++pos;
        } else {
            start = pos;
            while (pos < n && text[pos] != QLatin1Char(','))
                ++pos;
            kv.text = text.mid(start, pos - start).trimmed();
            if (kv.text.isEmpty())
                return std::nullopt;
        }
        result.keys.push_back(kv);
        if (pos < n) {
            if (text[pos] != QLatin1Char(','))
                return std::nullopt;
            ++pos;
        }
    }
    return result;
}

} // namespace lab::paths

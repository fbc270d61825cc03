#include "wmi/ObjectPath.h"

#include "wmi/ObjectData.h"
#include "wmi/WbemError.h"

namespace wmi {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool isName(const QString &s)
{
    if (s.isEmpty() || s.at(0).isDigit())
        return false;
    for (QChar c : s) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

bool isNumber(const QString &s)
{
    int i = 0;
    if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+')))
        ++i;
    if (s.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0 && s.size() > i + 2) {
        for (int j = i + 2; j < s.size(); ++j) {
            if (!isxdigit(s.at(j).unicode()) || s.at(j).unicode() > 127)
                return false;
        }
        return true;
    }
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i) {
        if (s.at(i) < QLatin1Char('0') || s.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

[[noreturn]] void malformed()
{
    throw WbemError::invalidParameter();
}

QString quoted(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Reads a key value starting at pos; leaves pos after it.
ObjectPath::Key readValue(const QString &text, int &pos)
{
    ObjectPath::Key key;
    if (pos >= text.size())
        malformed();
    // Strings come in double or in single quotes, as Windows takes them.
    if (text.at(pos) == QLatin1Char('"') || text.at(pos) == QLatin1Char('\'')) {
        const QChar quote = text.at(pos++);
        // Most values have no backslash: taken in one piece.
        for (int e = pos; e < text.size() && text.at(e) != QLatin1Char('\\'); ++e) {
            if (text.at(e) == quote) {
                key.value = text.mid(pos, e - pos);
                key.kind = ObjectPath::KeyKind::String;
                pos = e + 1;
                return key;
            }
        }
        QString value;
        for (;;) {
            if (pos >= text.size())
                malformed();   // no closing quote
            const QChar c = text.at(pos++);
            if (c == quote)
                break;
            if (c == QLatin1Char('\\') && pos < text.size()
                && (text.at(pos) == QLatin1Char('\\') || text.at(pos) == QLatin1Char('"')
                    || text.at(pos) == QLatin1Char('\''))) {
                value += text.at(pos++);
                continue;
            }
            // A lone backslash (e.g. an unescaped file path) stands for itself.
            value += c;
        }
        key.value = value;
        key.kind = ObjectPath::KeyKind::String;
        return key;
    }
    const int end = [&] {
        int e = pos;
        while (e < text.size() && text.at(e) != QLatin1Char(','))
            ++e;
        return e;
    }();
    const QString bare = text.mid(pos, end - pos);
    if (bare.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
        || bare.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        key.kind = ObjectPath::KeyKind::Boolean;
    else if (isNumber(bare))
        key.kind = ObjectPath::KeyKind::Number;
    else
        malformed();
    key.value = bare;
    pos = end;
    return key;
}

QString keyText(const ObjectPath::Key &key)
{
    return key.kind == ObjectPath::KeyKind::String ? quoted(key.value) : key.value;
}

} // namespace

Value ObjectPath::Key::toValue() const
{
    switch (kind) {
    case KeyKind::String:
        return Value::string(value);
    case KeyKind::Boolean:
        return Value::boolean(value.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
    case KeyKind::Number: {
        QString digits = value;
        bool negative = false;
        if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
            negative = digits.startsWith(QLatin1Char('-'));
            digits.remove(0, 1);
        }
        int base = 10;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            base = 16;
            digits.remove(0, 2);
        }
        bool ok = false;
        const quint64 u = digits.toULongLong(&ok, base);
        if (!ok)
            return Value::sint(CimType::SInt64, 0);
        if (negative)
            return Value::sint(CimType::SInt64, qint64(0 - u));
        return u > quint64(INT64_MAX) ? Value::uint64(u) : Value::sint(CimType::SInt64, qint64(u));
    }
    }
    return Value();
}

ObjectPath ObjectPath::parse(const QString &text)
{
    ObjectPath path;
    int pos = 0;
    if (text.startsWith(QLatin1String("\\\\"))) {
        const int serverEnd = text.indexOf(QLatin1Char('\\'), 2);
        if (serverEnd < 0)
            malformed();
        path.server = text.mid(2, serverEnd - 2);
        if (path.server.isEmpty() || path.server.contains(QLatin1Char(':')))
            malformed();
        pos = serverEnd + 1;
    }
    // A namespace ends at the first ':' that comes before any key punctuation.
    int colon = -1;
    for (int i = pos; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':')) {
            colon = i;
            break;
        }
        if (c == QLatin1Char('.') || c == QLatin1Char('=') || c == QLatin1Char('"') || c == QLatin1Char('\''))
            break;
    }
    if (colon >= 0) {
        path.nameSpace = text.mid(pos, colon - pos);
        if (path.nameSpace.isEmpty() || path.nameSpace.endsWith(QLatin1Char('\\')))
            malformed();
        for (const QString &part : path.nameSpace.split(QLatin1Char('\\'))) {
            if (!isName(part))
                malformed();
        }
        pos = colon + 1;
    } else if (!path.server.isEmpty()) {
        malformed();   // \\SERVER\ without namespace and class
    }

    int nameEnd = pos;
    while (nameEnd < text.size() && isNameChar(text.at(nameEnd)))
        ++nameEnd;
    path.className = text.mid(pos, nameEnd - pos);
    if (!isName(path.className))
        malformed();
    pos = nameEnd;
    if (pos == text.size())
        return path;

    if (text.at(pos) == QLatin1Char('=')) {
        ++pos;
        if (text.mid(pos) == QLatin1String("@")) {
            path.singleton = true;
            return path;
        }
        Key key = readValue(text, pos);
        if (pos != text.size())
            malformed();
        path.keys.push_back(std::move(key));
        return path;
    }
    if (text.at(pos) != QLatin1Char('.'))
        malformed();
    ++pos;
    for (;;) {
        int eq = pos;
        while (eq < text.size() && isNameChar(text.at(eq)))
            ++eq;
        const QString name = text.mid(pos, eq - pos);
        if (!isName(name) || eq >= text.size() || text.at(eq) != QLatin1Char('='))
            malformed();
        pos = eq + 1;
        Key key = readValue(text, pos);
        key.name = name;
        path.keys.push_back(std::move(key));
        if (pos == text.size())
            return path;
        if (text.at(pos) != QLatin1Char(','))
            malformed();
        ++pos;
    }
}

std::optional<ObjectPath> ObjectPath::tryParse(const QString &text)
{
    try {
        return parse(text);
    } catch (const WbemError &) {
        return std::nullopt;
    }
}

ObjectPath::Key ObjectPath::keyFor(const QString &name, const Value &value)
{
    Key key;
    key.name = name;
    if (value.isNull() || value.isArray())
        throw WbemError::invalidParameter();
    const CimType t = value.type();
    if (t == CimType::String || t == CimType::DateTime || t == CimType::Reference) {
        key.kind = KeyKind::String;
        key.value = value.toString();
    } else if (t == CimType::Boolean) {
        key.kind = KeyKind::Boolean;
        key.value = value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (isSignedInteger(t)) {
        key.kind = KeyKind::Number;
        key.value = QString::number(value.toInt64());
    } else if (isUnsignedInteger(t)) {
        key.kind = KeyKind::Number;
        key.value = QString::number(value.toUInt64());
    } else {
        throw WbemError::invalidParameter();
    }
    return key;
}

QString ObjectPath::relPathOf(const ObjectData &instance, const QStringList &keyNames)
{
    ObjectPath path;
    path.className = instance.className;
    for (const QString &name : keyNames) {
        const PropertyData *p = instance.property(name);
        if (!p)
            throw WbemError::invalidParameter();
        path.keys.push_back(keyFor(p->name, p->value));
    }
    if (path.keys.empty())
        path.singleton = true;
    return path.relPath();
}

const ObjectPath::Key *ObjectPath::key(const QString &name) const
{
    for (const Key &k : keys) {
        if (k.name.compare(name, Qt::CaseInsensitive) == 0)
            return &k;
    }
    return nullptr;
}

QString ObjectPath::relPath() const
{
    if (singleton)
        return className + QStringLiteral("=@");
    if (keys.empty())
        return className;
    if (keys.size() == 1 && keys.front().name.isEmpty())
        return className + QLatin1Char('=') + keyText(keys.front());
    QString out = className;
    for (size_t i = 0; i < keys.size(); ++i) {
        out += i == 0 ? QLatin1Char('.') : QLatin1Char(',');
        out += keys[i].name + QLatin1Char('=') + keyText(keys[i]);
    }
    return out;
}

QString ObjectPath::toString() const
{
    if (!server.isEmpty())
        return QStringLiteral("\\\\") + server + QLatin1Char('\\') + nameSpace + QLatin1Char(':') + relPath();
    if (!nameSpace.isEmpty())
        return nameSpace + QLatin1Char(':') + relPath();
    return relPath();
}

} // namespace wmi

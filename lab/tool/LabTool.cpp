#include "lab/tool/LabTool.h"

#include "wmi/ObjectPath.h"
#include "wmi/SWbemLocator.h"
#include "wmi/WbemError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace labtool {

namespace {

QString jsonString(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The largest integer a JSON reader holding numbers as doubles keeps exactly.
constexpr uint64_t kExact = uint64_t(1) << 53;

QString scalarJson(const wmi::Value &v)
{
    using wmi::CimType;
    if (v.isNull())
        return QStringLiteral("null");
    const CimType t = v.type();
    if (t == CimType::Boolean)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (wmi::isSignedInteger(t)) {
        const int64_t n = v.toInt64();
        const bool exact = n >= -int64_t(kExact) && n <= int64_t(kExact);
        return exact ? QString::number(n) : jsonString(QString::number(n));
    }
    if (wmi::isUnsignedInteger(t)) {
        const uint64_t n = v.toUInt64();
        return n <= kExact ? QString::number(n) : jsonString(QString::number(n));
    }
    if (wmi::isReal(t)) {
        const double d = v.toDouble();
        if (std::isnan(d) || std::isinf(d))
            return jsonString(std::isnan(d) ? QStringLiteral("NaN") : d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
        return QString::number(d, 'g', t == CimType::Real32 ? 9 : 17);
    }
    if (t == CimType::Object) {
        const wmi::ObjectData *o = v.toObject();
        return o ? objectJson(*o) : QStringLiteral("null");
    }
    return jsonString(v.toString());
}

QString valueJson(const wmi::Value &v)
{
    if (!v.isArray() || v.isNull())
        return scalarJson(v);
    QStringList parts;
    for (const wmi::Value &e : v.elements())
        parts << scalarJson(e);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

wmi::WbemError typeMismatch()
{
    return {0x80041005, QStringLiteral("Type mismatch")};
}

wmi::Value scalarFromJson(const QJsonValue &json, wmi::CimType type)
{
    using wmi::CimType;
    using wmi::Value;
    if (json.isNull())
        return Value::null(type);
    if (type == CimType::Boolean) {
        if (!json.isBool())
            throw typeMismatch();
        return Value::boolean(json.toBool());
    }
    if (wmi::isSignedInteger(type) || wmi::isUnsignedInteger(type)) {
        bool ok = json.isDouble();
        double d = json.toDouble();
        if (json.isString())
            d = json.toString().toDouble(&ok);
        if (!ok || std::floor(d) != d)
            throw typeMismatch();
        if (json.isString() && wmi::isUnsignedInteger(type))
            return Value::uint(type, json.toString().toULongLong());
        if (json.isString())
            return Value::sint(type, json.toString().toLongLong());
        return wmi::isUnsignedInteger(type) ? Value::uint(type, uint64_t(d)) : Value::sint(type, int64_t(d));
    }
    if (wmi::isReal(type)) {
        if (!json.isDouble())
            throw typeMismatch();
        return Value::real(type, json.toDouble());
    }
    if (!json.isString())
        throw typeMismatch();
    switch (type) {
    case CimType::DateTime: return Value::dateTime(json.toString());
    case CimType::Reference: return Value::reference(json.toString());
    default: return Value::string(json.toString());
    }
}

} // namespace

QString objectJson(const wmi::ObjectData &object)
{
    QStringList parts;
    if (!object.relPath.isEmpty())
        parts << jsonString(QStringLiteral("__PATH")) + QLatin1Char(':') + jsonString(object.path());
    parts << jsonString(QStringLiteral("__CLASS")) + QLatin1Char(':') + jsonString(object.className);
    for (const wmi::PropertyData &p : object.properties)
        parts << jsonString(p.name) + QLatin1Char(':') + valueJson(p.value);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

wmi::Value valueFromJson(const QJsonValue &json, wmi::CimType type, bool isArray)
{
    if (!isArray)
        return scalarFromJson(json, type);
    if (json.isNull())
        return wmi::Value::null(type, true);
    if (!json.isArray())
        throw typeMismatch();
    std::vector<wmi::Value> elements;
    for (const QJsonValue &e : json.toArray())
        elements.push_back(scalarFromJson(e, type));
    return wmi::Value::array(type, std::move(elements));
}

std::optional<QStringList> splitWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < line.size()
                       && line[i + 1] == QLatin1Char('"')) {
                word += QLatin1Char('"');
                ++i;
            } else {
                word += c;
            }
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        return std::nullopt;
    if (inWord)
        words << word;
    return words;
}

std::shared_ptr<platform::ManualClock> toolClock()
{
    return std::make_shared<platform::ManualClock>(platform::toDateTime(QDateTime::currentDateTime()));
}

// ---- client ---------------------------------------------------------------------------------

struct LabClient::Connection {
    wmi::SWbemServices services;
};

LabClient::LabClient(std::unique_ptr<lab::Lab> lab)
    : m_lab(std::move(lab)), m_directory(std::make_shared<wmi::Directory>())
{
    m_lab->install(*m_directory);
}

LabClient::~LabClient()
{
    m_lab->uninstall(*m_directory);
}

void LabClient::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
    m_credentialsGiven = true;
}

LabClient::Connection LabClient::connectTo(const QString &host, const QString &nameSpace)
{
    QString user = m_user, password = m_password;
    if (!m_credentialsGiven) {
        if (const auto h = m_lab->host(host); h && !h->isLocal()) {
            user = h->description().user;
            password = h->description().password;
        } else if (const auto c = m_lab->cluster(host)) {
            user = c->description().user;
            password = c->description().password;
        }
    }
    wmi::SWbemLocator locator(m_directory);
    return {locator.ConnectServer(host, nameSpace, user, password)};
}

QStringList LabClient::query(const QString &host, const QString &nameSpace, const QString &wql)
{
    const Connection c = connectTo(host, nameSpace);
    QStringList lines;
    for (const wmi::SWbemObject &object : c.services.ExecQuery(wql))
        lines << objectJson(object.data());
    return lines;
}

QString LabClient::call(const QString &host, const QString &nameSpace, const QString &objectPath, const QString &method,
                        const QStringList &assignments)
{
    const Connection c = connectTo(host, nameSpace);
    const wmi::ObjectPath path = wmi::ObjectPath::parse(objectPath);
    const wmi::SWbemObject cls = c.services.Get(path.className);
    wmi::SWbemObject in = cls.Methods_().Item(method).InParameters().SpawnInstance_();
    for (const QString &assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        if (eq <= 0)
            throw wmi::WbemError::invalidParameter();
        const QString name = assignment.left(eq);
        const QByteArray text = assignment.mid(eq + 1).toUtf8();
        // A bare word is taken as a text, so that NAME=abc needs no JSON quotes.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
        const QJsonValue json = doc.isArray() && doc.array().size() == 1 ? doc.array().at(0) : QJsonValue(QString::fromUtf8(text));
        const wmi::SWbemProperty p = in.Properties_().Item(name);
        p.SetValue(valueFromJson(json, p.CIMType(), p.IsArray()));
    }
    const wmi::SWbemObject out = c.services.ExecMethod(objectPath, method, in);
    return objectJson(out.data());
}

// ---- shell ----------------------------------------------------------------------------------

LabShell::LabShell(std::unique_ptr<lab::Lab> lab, std::shared_ptr<platform::ManualClock> clock)
    : m_client(std::move(lab)), m_clock(std::move(clock))
{
}

QStringList LabShell::handle(const QString &line)
{
    const std::optional<QStringList> words = splitWords(line);
    if (!words)
        return {QStringLiteral("error: a quote is not closed")};
    if (words->isEmpty())
        return {};
    const QString command = words->first().toLower();
    const QStringList args = words->mid(1);
    QStringList out;
    try {
        if (command == QLatin1String("query") && args.size() == 3) {
            out = m_client.query(args[0], args[1], args[2]);
        } else if (command == QLatin1String("call") && args.size() >= 4) {
            out << m_client.call(args[0], args[1], args[2], args[3], args.mid(4));
        } else if (command == QLatin1String("advance") && args.size() == 1) {
            bool ok = false;
            const qint64 ms = args[0].toLongLong(&ok);
            if (!ok || ms < 0)
                return {QStringLiteral("error: advance takes a number of milliseconds")};
            if (m_clock)
                m_clock->advance(ms);
        } else {
            return {QStringLiteral("error: commands are: query HOST NAMESPACE WQL | call HOST NAMESPACE OBJECTPATH METHOD "
                                   "[NAME=JSONVALUE ...] | advance MILLISECONDS")};
        }
    } catch (const wmi::WbemError &e) {
        out << QStringLiteral("error: ") + e.description();
        return out;
    }
    out << QStringLiteral("ok");
    return out;
}

} // namespace labtool

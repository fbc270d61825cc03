/*
 * Answers a WMI ping query with rows made up on the spot. answerPing has the query parsed, gathers
 * the addresses its WHERE clause names, matches each to a lab host or to the pinging host itself,
 * and lets reply build one row per address. The rows go into a temporary Repository, against which
 * the original query text is then run, so filtering is left to the ordinary query engine.
 */
#include "lab/Ping.h"

#include "lab/Host.h"
#include "lab/PerQueryClass.h"
#include "lab/QueryEngine.h"
#include "lab/wql/Condition.h"

#include "wmi/WbemError.h"

#include <QRegularExpression>

namespace lab {

namespace {

using wmi::Value;

const QString kPingClass = QStringLiteral("Win32_PingStatus");

// The addresses a condition asks for: every Address = '...' that is not negated.
void addressesIn(const wql::Condition &c, QStringList &out)
{
    // AND and OR are both descended into, since collecting too many addresses does no harm: the
    // WHERE clause is applied again to the finished rows. For Address = 'a' AND Timeout = 5, a row
    // is made for a, with Timeout 1000.
    switch (c.kind) {
    case wql::Condition::Kind::And:
    case wql::Condition::Kind::Or:
        for (const wql::Condition &o : c.operands)
            addressesIn(o, out);
        break;
    case wql::Condition::Kind::Compare:
        // Duplicates are dropped without regard to case, so 'Box' OR 'BOX' gives one row, spelled
        // Box.
        if (c.op == wql::CompareOp::Equal && c.literal.kind == wql::Literal::Kind::String
            && c.property.compare(QLatin1String("Address"), Qt::CaseInsensitive) == 0
            && !out.contains(c.literal.text, Qt::CaseInsensitive))
            out << c.literal.text;
        break;
    default:
        break;
    }
}

bool isIPv4(const QString &s)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const auto m = form.match(s);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// Loopback names mean the pinging host itself, so they are tested before the lab is searched.
bool isLoopback(const QString &address)
{
    return address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || address.startsWith(QLatin1String("127.")) || address == QLatin1String("::1");
}

// The address a host answers from: the first address among its names, else one of the
// documentation network, the same for the same host.
QString addressOf(const Host &host)
{
    for (const QString &n : host.names()) {
        if (isIPv4(n))
            return n;
    }
    // The remainder is 0 to 149, so the last octet stays within 100 to 249: a hash of 310 gives
    // 192.0.2.110.
    return QStringLiteral("192.0.2.%1").arg(100 + qHash(host.name().toLower()) % 150);
}

// The caller must pass answers as true only with a target. Without one, an IPv4 address times out
// and a name counts as unresolved.
PropertyValues reply(const QString &address, const Host *target, bool answers)
{
    // A name that resolves to no address is never sent: no status, and the resolver's
    // WSAHOST_NOT_FOUND.
    const bool resolved = target || isIPv4(address);
    PropertyValues p = {
        {QStringLiteral("Address"), Value::string(address)},
        {QStringLiteral("BufferSize"), Value::uint32(32)},
        {QStringLiteral("NoFragmentation"), Value::boolean(false)},
        {QStringLiteral("RecordRoute"), Value::uint32(0)},
        {QStringLiteral("ResolveAddressNames"), Value::boolean(false)},
        {QStringLiteral("SourceRoute"), Value::string(QString())},
        {QStringLiteral("SourceRouteType"), Value::uint32(0)},
        {QStringLiteral("Timeout"), Value::uint32(1000)},
        {QStringLiteral("TimeStampRoute"), Value::uint32(0)},
        {QStringLiteral("TimeToLive"), Value::uint32(80)},
        {QStringLiteral("TypeofService"), Value::uint32(0)},
        {QStringLiteral("PrimaryAddressResolutionStatus"), Value::uint32(resolved ? 0 : kPingHostNotFound)},
        {QStringLiteral("ProtocolAddressResolved"), Value::string(QString())},
        {QStringLiteral("StatusCode"),
         resolved ? Value::uint32(answers ? kPingSuccess : kPingTimedOut) : Value::null(wmi::CimType::UInt32)},
    };
    const QString protocolAddress = target ? addressOf(*target) : (isIPv4(address) ? address : QString());
    p.push_back({QStringLiteral("ProtocolAddress"), Value::string(protocolAddress)});
    // Fields that describe a received reply are left out when none came.
    if (answers) {
        p.push_back({QStringLiteral("ReplyInconsistency"), Value::boolean(false)});
        p.push_back({QStringLiteral("ReplySize"), Value::uint32(32)});
        p.push_back({QStringLiteral("ResponseTime"), Value::uint32(1)});
        p.push_back({QStringLiteral("ResponseTimeToLive"), Value::uint32(128)});
    }
    return p;
}

} // namespace

std::optional<wmi::QueryResult> answerPing(Host &pinger, const QString &nameSpaceKey, const QString &wql)
{
    const std::optional<wql::SelectQuery> select = perQuerySelect(nameSpaceKey, wql, kPingClass);
    if (!select)
        return std::nullopt;

    QStringList addresses;
    if (select->where)
        addressesIn(*select->where, addresses);
    // WHERE StatusCode = 0 ends here too, as it names no address to ping.
    if (addresses.isEmpty())
        throw wmi::WbemError(0x80041024, QStringLiteral("Provider is not capable of the attempted operation"));

    // The replies are made for this query alone; the WHERE clause then picks among them as it
    // would among stored objects.
    Repository replies(Schema::embedded(QStringLiteral("cimv2")), pinger.computerName());
    for (const QString &address : addresses) {
        // The shared pointer keeps the host alive while reply reads it through a raw pointer.
        const std::shared_ptr<Host> target = isLoopback(address) ? pinger.shared_from_this() : pinger.reach(address);
        const bool answers = target && !target->isDown();
        replies.add(kPingClass, reply(address, target.get(), answers));
    }
    return executeQuery(replies, wql);
}

} // namespace lab

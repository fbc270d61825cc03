#include "lab/NetworkAdapters.h"

#include "lab/ValueArrays.h"

#include <QCryptographicHash>

namespace lab {

namespace {

using wmi::Value;

Value text(const QString &s) { return Value::string(s); }

// Where an IP-bound adapter's hosts and networks files live; Windows writes it unexpanded.
const QString kDatabasePath = QStringLiteral("%SystemRoot%\\System32\\drivers\\etc");

Value texts(const QStringList &list)
{
    return list.isEmpty() ? Value::null(wmi::CimType::String, true) : textArray(list);
}

QString address(const HostState &host)
{
    for (const QString &a : host.description().aliases)
        if (a.count(QLatin1Char('.')) == 3 && a.at(0).isDigit())
            return a;
    return QStringLiteral("192.0.2.%1").arg(100 + qHash(host.description().name.toLower()) % 150);
}

QString macAddress(const HostState &host)
{
    const QByteArray d = QCryptographicHash::hash(host.computerName().toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
    QStringList parts{QStringLiteral("00"), QStringLiteral("15")};
    for (int i = 0; i < 4; ++i)
        parts << QString::fromLatin1(d.mid(i * 2, 2));
    return parts.join(QLatin1Char(':'));
}

} // namespace

void populateNetworkAdapters(Repository &repo, const HostState &host)
{
    const QString domain = host.description().domain;
    const QString cls = QStringLiteral("Win32_NetworkAdapterConfiguration");
    repo.add(cls, {
        {QStringLiteral("Index"), Value::uint32(7)},
        {QStringLiteral("InterfaceIndex"), Value::uint32(12)},
        {QStringLiteral("Caption"), text(QStringLiteral("[00000007] Intel(R) Ethernet Server Adapter I350"))},
        {QStringLiteral("Description"), text(QStringLiteral("Intel(R) Ethernet Server Adapter I350"))},
        {QStringLiteral("SettingID"), text(QStringLiteral("{6A1C2F4E-7B3D-4E8A-9C21-5D0F3B7A8E16}"))},
        {QStringLiteral("ServiceName"), text(QStringLiteral("e1iexpress"))},
        {QStringLiteral("DatabasePath"), text(kDatabasePath)},
        {QStringLiteral("IPEnabled"), Value::boolean(true)},
        {QStringLiteral("DHCPEnabled"), Value::boolean(false)},
        {QStringLiteral("MACAddress"), text(macAddress(host))},
        {QStringLiteral("IPAddress"), textArray({address(host)})},
        {QStringLiteral("IPSubnet"), textArray({QStringLiteral("255.255.255.0")})},
        {QStringLiteral("DefaultIPGateway"), textArray({QStringLiteral("192.0.2.1")})},
        {QStringLiteral("DNSHostName"), text(host.dnsHostName())},
        {QStringLiteral("DNSDomain"), domain.isEmpty() ? Value::null(wmi::CimType::String) : text(domain)},
        {QStringLiteral("DNSDomainSuffixSearchOrder"),
         domain.isEmpty() ? Value::null(wmi::CimType::String, true) : textArray({domain})},
    });
    repo.add(cls, {
        {QStringLiteral("Index"), Value::uint32(1)},
        {QStringLiteral("InterfaceIndex"), Value::uint32(2)},
        {QStringLiteral("Caption"), text(QStringLiteral("[00000001] WAN Miniport (IP)"))},
        {QStringLiteral("Description"), text(QStringLiteral("WAN Miniport (IP)"))},
        {QStringLiteral("ServiceName"), text(QStringLiteral("NdisWan"))},
        {QStringLiteral("DatabasePath"), text(kDatabasePath)},
        {QStringLiteral("IPEnabled"), Value::boolean(false)},
        {QStringLiteral("DHCPEnabled"), Value::boolean(false)},
    });
    // The lab file's physical adapters, as the switches' Msvm_ExternalEthernetPort name them.
    uint32_t index = 10;
    for (const PhysicalAdapterDescription &a : host.description().adapters) {
        repo.add(cls, {
            {QStringLiteral("Index"), Value::uint32(index)},
            {QStringLiteral("InterfaceIndex"), Value::uint32(index + 10)},
            {QStringLiteral("Caption"), text(QStringLiteral("[%1] %2").arg(index, 8, 10, QLatin1Char('0')).arg(a.elementName))},
            {QStringLiteral("Description"), text(a.elementName)},
            {QStringLiteral("SettingID"), text(a.guid)},
            {QStringLiteral("ServiceName"), text(QStringLiteral("netvsc"))},
            {QStringLiteral("DatabasePath"), text(kDatabasePath)},
            {QStringLiteral("IPEnabled"), Value::boolean(!a.addresses.isEmpty())},
            {QStringLiteral("DHCPEnabled"), Value::boolean(false)},
            {QStringLiteral("MACAddress"), a.macAddress.isEmpty() ? Value::null(wmi::CimType::String) : text(a.macAddress)},
            {QStringLiteral("IPAddress"), texts(a.addresses)},
            {QStringLiteral("IPSubnet"), texts(a.masks)},
            {QStringLiteral("DefaultIPGateway"), texts(a.gateways)},
        });
        ++index;
    }
}

} // namespace lab

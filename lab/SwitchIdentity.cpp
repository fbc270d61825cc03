/*
 * Computes the names by which switches and their ports are known, without storing any: a switch's
 * own id wins, and otherwise a version 5 UUID is hashed from the upper-cased names and ids
 * involved, so equal input gives the same name on each run.
 */
#include "lab/SwitchIdentity.h"

#include <QUuid>

namespace lab {

namespace {

QString derived(const QString &name)
{
    static const QUuid space(QStringLiteral("{3e8f0a6b-2c71-4d95-8b4e-6a1f9c0d2e57}"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces).toLower();
}

} // namespace

QString switchGuid(const QString &hostName, const SwitchDescription &sw)
{
    if (!sw.id.isEmpty())
        return sw.id.toLower();
    return derived(QStringLiteral("%1/switch/%2").arg(hostName.toUpper(), sw.elementName.toUpper()));
}

QString switchPortGuid(const QString &switchGuid, const QString &machineId, const QString &adapterId)
{
    return derived(QStringLiteral("%1/port/%2/%3").arg(switchGuid.toLower(), machineId.toUpper(), adapterId.toUpper()));
}

QString switchPortRelPath(const QString &switchGuid, const QString &portName)
{
    // Backslashes go first; otherwise those added before quotes would be doubled too.
    auto key = [](QString v) { return v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\"")); };
    return QStringLiteral("Msvm_SwitchPort.CreationClassName=\"Msvm_SwitchPort\",Name=\"%1\","
                          "SystemCreationClassName=\"Msvm_VirtualSwitch\",SystemName=\"%2\"")
        .arg(key(portName), key(switchGuid));
}

} // namespace lab

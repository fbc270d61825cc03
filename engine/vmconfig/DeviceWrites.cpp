/*
 * Settles which settings classes a device may use, writes bag values into WMI properties, and
 * removes a switch port both on a host and in the port list kept for it. For a removal, portNameAt
 * turns the path into a Name, the manager deletes the port by that Name, and the list entry goes
 * last. The list is touched under InventoryLock. Exceptions during a removal are swallowed and
 * nothing is returned, so the caller cannot tell whether the port went.
 */
#include "engine/vmconfig/DeviceWrites.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/SwitchPortItem.h"
#include "engine/vmconfig/ConfigWrite.h"

namespace {

const QString kResourceClass = QStringLiteral("Msvm_ResourceAllocationSettingData");
const QString kDeviceClasses[] = {
    kResourceClass,
    QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
    QStringLiteral("Msvm_EmulatedEthernetPortSettingData"),
    QStringLiteral("Msvm_StorageAllocationSettingData"),
};

// The Name of the port a Connection path names: from the host's port list, else from the host.
QString portNameAt(wmi::SWbemServices &services, THyperVServerItem &AServer, const QString &path)
{
    {
        // The lock ends with this block, so it is not held while the host is asked below.
        InventoryLock lock;
        if (const THyperVNWSwitchPortItem *port = AServer.HyperVNWSwitchPortCollection()->ItemByPath(path))
            return port->FName;
    }
    const wmi::SWbemObject port = services.Get(path);
    // A path to an object of another class yields an empty name, which makes RemoveSwitchPortAt
    // stop before deleting anything.
    if (port.Path_().Class().compare(QLatin1String("Msvm_SwitchPort"), Qt::CaseInsensitive) != 0)
        return QString();
    return wmi::VariantToText(port.Properties_().Item(QStringLiteral("Name")).Value());
}

} // namespace

void RemoveSwitchPortAt(THyperV_Manager &AManager, wmi::SWbemServices &AServices, THyperVServerItem &AServer,
                        const QString &APortPath)
{
    if (APortPath.isEmpty() || APortPath == QLatin1String("NULL"))
        return;
    try {
        const QString name = portNameAt(AServices, AServer, APortPath);
        if (name.isEmpty() || !AManager.RemoveSwitchPortInt(&AServices, &AServer, name))
            return;
        // The port is looked up again by path: the lock was free during the host call, so an
        // earlier pointer could be stale.
        InventoryLock lock;
        THyperVNWSwitchPortCollection *ports = AServer.HyperVNWSwitchPortCollection();
        if (THyperVNWSwitchPortItem *port = ports->ItemByPath(APortPath))
            ports->Delete(ports->IndexOf(port));
    } catch (...) {
        // A port the host no longer has, or one it keeps: the adapter's change stands.
    }
}

bool IsDeviceSettingsClass(const QString &AClass)
{
    if (AClass.isEmpty())
        return true;
    for (const QString &c : kDeviceClasses)
        if (c == AClass)
            return true;
    return false;
}

QString DeviceSettingsClass(const QString &AClass)
{
    return AClass.isEmpty() ? kResourceClass : AClass;
}

void SetPropertyFromVariant(const wmi::SWbemProperty &property, const QVariant &value, bool AsArray)
{
    // A list goes over element by element as text; a single value such as "a" becomes the array
    // {"a"}.
    if (AsArray) {
        QStringList elements;
        if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
            for (const QVariant &e : value.toList())
                elements << e.toString();
        } else {
            elements << value.toString();
        }
        property.SetValue(elements);
        return;
    }
    SetPropertyFromBag(property, value);
}


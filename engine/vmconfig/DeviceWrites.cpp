#include "engine/vmconfig/DeviceWrites.h"

#include "engine/vmconfig/ConfigWrite.h"

namespace {

const QString kResourceClass = QStringLiteral("Msvm_ResourceAllocationSettingData");
const QString kDeviceClasses[] = {
    kResourceClass,
    QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
    QStringLiteral("Msvm_EmulatedEthernetPortSettingData"),
    QStringLiteral("Msvm_StorageAllocationSettingData"),
};

} // namespace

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


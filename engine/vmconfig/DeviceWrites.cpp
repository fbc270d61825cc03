#include "engine/vmconfig/DeviceWrites.h"

#include "platform/Clock.h"

namespace {

const QString kResourceClass = QStringLiteral("Msvm_ResourceAllocationSettingData");
const QString kDeviceClasses[] = {
    kResourceClass,
    QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
    QStringLiteral("Msvm_EmulatedEthernetPortSettingData"),
    QStringLiteral("Msvm_StorageAllocationSettingData"),
};

constexpr int kJobCompleted = 7;
constexpr int kJobRunning = 4;   // a state above it is an end
constexpr qint64 kJobPollMs = 100;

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

wmi::SWbemObject LastObjectOf(wmi::SWbemServices &services, const QString &wql, int flags)
{
    wmi::SWbemObject last;
    for (const wmi::SWbemObject o : services.ExecQuery(wql, QStringLiteral("WQL"), flags))
        last = o;
    return last;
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
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        property.SetNull();
        break;
    case QMetaType::Bool:
        property.SetValue(value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        property.SetValue(value.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        property.SetValue(value.toULongLong());
        break;
    case QMetaType::Double:
        property.SetValue(value.toDouble());
        break;
    case QMetaType::QStringList:
        property.SetValue(value.toStringList());
        break;
    default:
        property.SetValue(value.toString());
        break;
    }
}

bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs)
{
    if (jobPath.isEmpty())
        return false;
    platform::Clock &clock = platform::Clock::current();
    const qint64 deadline = clock.monotonicMs() + waitMs;
    for (;;) {
        const wmi::Value state = services.Get(jobPath).Properties_().Item(QStringLiteral("JobState")).Value();
        const int jobState = state.isNull() ? 0 : int(state.toInt64());
        if (jobState > kJobRunning)
            return jobState == kJobCompleted;
        if (clock.monotonicMs() >= deadline)
            return false;
        clock.sleepMs(kJobPollMs);
    }
}

qint64 ReturnValueOf(const wmi::SWbemObject &out)
{
    const wmi::Value v = out.Properties_().Item(QStringLiteral("ReturnValue")).Value();
    return v.isNull() ? -1 : qint64(v.toInt64());
}

// The host's default folders for new machines and virtual disks, in its virtual system management
// service settings: read, and changed.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

namespace {

// A property the host's class lacks leaves its field as it was.
void readInto(const wmi::SWbemObject &object, const QString &name, QString &field)
{
    try {
        const QString text = wmi::VariantToText(object.Properties_().Item(name).Value());
        InventoryLock lock;
        field = text;
    } catch (...) {
    }
}

} // namespace

bool THyperV_Manager::GetServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer)
{
    if (!AServer)
        return false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObjectSet settings =
            services->ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"),
                                   QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::SWbemObject setting : settings) {
            readInto(setting, QStringLiteral("DefaultExternalDataRoot"), AServer->FDefaultVMPath);
            readInto(setting, QStringLiteral("DefaultVirtualHardDiskPath"), AServer->FDefaultVHDPath);
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

constexpr uint32_t kCompleted = 0;
constexpr uint32_t kJobStarted = 4096;
constexpr int kJobCompleted = 7;
constexpr int kJobRunning = 4;   // a state above it is an end
constexpr qint64 kJobPollMs = 100;

void setFromBag(const wmi::SWbemProperty &property, const QVariant &value)
{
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

// Follows the host's job until it ends or the wait runs out; true when it completed. The GUI
// thread serves nothing meanwhile, so the host item cannot go while this runs.
bool jobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs)
{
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

} // namespace

bool THyperV_Manager::ModifyServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                            const TPropertyBag *NewValues)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        wmi::SWbemObject service;
        for (const wmi::SWbemObject s : services->ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                                            QStringLiteral("WQL"),
                                                            wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly))
            service = s;

        // Only what the bag sets: the host's current settings are not read.
        const wmi::SWbemObject settings =
            services->Get(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData")).SpawnInstance_();
        const wmi::SWbemObject in =
            service.Methods_().Item(QStringLiteral("ModifyServiceSettings")).InParameters().SpawnInstance_();
        for (int i = 0; NewValues && i < NewValues->Count(); ++i) {
            try {
                setFromBag(settings.Properties_().Item(NewValues->Strings(i)), NewValues->Objects(i).Value);
            } catch (...) {
            }
        }
        in.Properties_().Item(QStringLiteral("SettingData")).SetValue(settings.GetText_(wmi::wbemObjectTextFormatCIMDTD20));
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("ModifyServiceSettings"), in);

        // The host's answer: done at once, or a job that has to complete.
        const wmi::Value returnValue = out.Properties_().Item(QStringLiteral("ReturnValue")).Value();
        const uint64_t code = returnValue.isNull() ? uint64_t(-1) : returnValue.toUInt64();
        bool accepted = code == kCompleted;
        if (code == kJobStarted) {
            const QString job = out.Properties_().Item(QStringLiteral("Job")).Value().toString();
            const qint32 wait = WMILocatorTimeOutMilliSec();
            accepted = !job.isEmpty() && jobCompleted(*services, job, wait > 0 ? wait : 10000);
        }
        AServer->ResetPolls();
        return accepted;
    } catch (...) {
        return false;
    }
}

// A machine's memory and processors changed from a bag. Memory goes to a 2012-generation host as
// a Set-VMMemory command line, to an older host as its Msvm_MemorySettingData; processors go as
// the machine's Msvm_ProcessorSettingData on every generation. Either way only the machine's
// present setting is changed, never a snapshot's or another machine's.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "engine/vmstate/MachineReads.h"

#include <cmath>

namespace {

// Handed to WaitForRemoteProcess; a Set-VMMemory command that takes longer makes the memory change
// return false.
constexpr int kMemoryCommandTimeOutS = 10;

// Finds an entry by its exact, case-sensitive name; with duplicates the first one wins. A missing
// entry throws instead of yielding a default, so a command line is never built from a partial bag.
// The result refers into the bag, which must outlive it.
const QVariant &BagValue(const TPropertyBag &ABag, const QString &AName)
{
    for (int i = 0; i < ABag.Count(); ++i)
        if (ABag.Strings(i) == AName)
            return ABag.Objects(i).Value;
    throw EConfigValueError(QStringLiteral("The memory settings lack %1.").arg(AName).toStdString());
}

// A whole number of megabytes, rounded as the "0" pattern rounds.
qint64 BagMegabytes(const TPropertyBag &ABag, const QString &AName)
{
    // The range is checked before rounding, so -0.4 is refused rather than becoming 0, and the
    // upper bound keeps the result well inside qint64. Halves round away from zero: 512.5 gives
    // 513. Text that is no number, NaN and infinity all throw.
    bool ok = false;
    const double mb = BagValue(ABag, AName).toDouble(&ok);
    if (!ok || !std::isfinite(mb) || mb < 0 || mb > 1e12)
        throw EConfigValueError(QStringLiteral("%1 is no amount of memory.").arg(AName).toStdString());
    return qint64(std::llround(mb));
}

// Takes a real Boolean, or a value whose text is True, -1 or 1, or False or 0. The number 1 passes
// through its text "1", while 2 or an empty value throws instead of counting as true or false.
bool BagBoolean(const TPropertyBag &ABag, const QString &AName)
{
    const QVariant &v = BagValue(ABag, AName);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString();
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || text == QLatin1String("-1") || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    throw EConfigValueError(QStringLiteral("%1 is neither true nor false.").arg(AName).toStdString());
}

// DynamicMemoryEnabled decides which entries are required: Reservation and Limit are read only
// when it is true, so a bag for fixed memory may lack them. With true, Reservation 512,
// VirtualQuantity 1024 and Limit 2048, the command asks for a minimum of 512MB, a startup of
// 1024MB and a maximum of 2048MB. The MB suffix is PowerShell's own, so the numbers stay in
// megabytes.
QString MemoryCommandLine(const QString &MachineName, const TPropertyBag &ABag)
{
    if (BagBoolean(ABag, QStringLiteral("DynamicMemoryEnabled"))) {
        const qint64 minimum = BagMegabytes(ABag, QStringLiteral("Reservation"));
        const qint64 startup = BagMegabytes(ABag, QStringLiteral("VirtualQuantity"));
        const qint64 maximum = BagMegabytes(ABag, QStringLiteral("Limit"));
        return PowerShellCommandLine("Get-VM -ID %1 | Set-VMMemory -DynamicMemoryEnabled $true -MinimumBytes %2MB "
                                     "-StartupBytes %3MB -MaximumBytes %4MB",
                                     {MachineName, minimum, startup, maximum});
    }
    const qint64 startup = BagMegabytes(ABag, QStringLiteral("VirtualQuantity"));
    return PowerShellCommandLine("Get-VM -ID %1 | Set-VMMemory -DynamicMemoryEnabled $false -StartupBytes %2MB",
                                 {MachineName, startup});
}

} // namespace

void RequireMemoryValues(const TPropertyBag &ABag)
{
    // Only the exceptions matter here: the line is built so that BagBoolean and BagMegabytes check
    // each entry the command would need, and the text is then dropped. Nothing is sent to a host.
    MemoryCommandLine(QStringLiteral("00000000-0000-0000-0000-000000000000"), ABag);
}

bool THyperV_Manager::SetVirtualMachineMemoryInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                 THyperVServerItem *AServer, const TPropertyBag *NewValues)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const TPropertyBag none;
    const TPropertyBag &bag = NewValues ? *NewValues : none;
    if (AServer->ServerVersion() >= wmi2012) {
        // Built before any process starts and outside a try block, so a missing or bad entry
        // throws to the caller with the host untouched. A null NewValues counts as an empty bag
        // and throws here too.
        const QString commandLine = MemoryCommandLine(MachineName, bag);
        const qint32 pid = AServer->CreateRemoteProcess(commandLine);
        // Only a command that ended in time can have changed the memory.
        const bool ended = AServer->WaitForRemoteProcess(pid, kMemoryCommandTimeOutS, true) == 0;
        WriteHostMachine(AServer, MachineName, [](TVirtualMachineItem &m) { m.GotMemInfo = false; });
        return ended;
    }
    try {
        // The machine's Name stands where an InstanceID could: without the "Microsoft:" prefix,
        // SetRecource_SettingDataInt searches for the one setting whose InstanceID begins with
        // "Microsoft:", that Name and a backslash. None or several is an error, which ends as
        // false here.
        const bool accepted = SetRecource_SettingDataInt(wmiServices, MachineName, AServer, &bag, MachineName,
                                                         QStringLiteral("Msvm_MemorySettingData"));
        WriteHostMachine(AServer, MachineName, [](TVirtualMachineItem &m) { m.GotMemInfo = false; });
        return accepted;
    } catch (const std::exception &) {
        return false;
    }
}

bool THyperV_Manager::SetVirtualMachineCPUCountInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                   THyperVServerItem *AServer, const TPropertyBag *NewValues)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    try {
        const bool accepted = SetRecource_SettingDataInt(wmiServices, MachineName, AServer, NewValues, MachineName,
                                                         QStringLiteral("Msvm_ProcessorSettingData"));
        // Cleared after a refusal as well as a success, but not when the call above throws, since
        // control then goes straight to the handler.
        WriteHostMachine(AServer, MachineName, [](TVirtualMachineItem &m) { m.GotProcessorInformation = false; });
        return accepted;
    } catch (const std::exception &) {
        return false;
    }
}

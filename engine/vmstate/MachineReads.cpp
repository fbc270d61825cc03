/*
 * Helpers for reading machine settings: a forward-only query, a write to the host's listed machine
 * under the inventory lock, and a strict conversion of text to integer.
 */
#include "engine/vmstate/MachineReads.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"

#include <stdexcept>

wmi::SWbemObjectSet QueryMachineSettings(const wmi::SWbemServices &AServices, const QString &AWql)
{
    // Results arrive during the loop and can be walked once, so errors may surface there too.
    return AServices.ExecQuery(AWql, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
}

bool WriteHostMachine(THyperVServerItem *AServer, const QString &AName, const std::function<void(TVirtualMachineItem &)> &AWrite)
{
    InventoryLock lock;
    TVirtualMachineItem *machine = AServer->VMList()->ItemByName(AName);
    if (!machine)
        return false;
    AWrite(*machine);
    return true;
}

qint32 StrictTextAsInt(const QString &AText)
{
    // Two fallbacks tell a text that is no integer from one that reads as either.
    const qint32 value = wmi::TextToInt(AText, 0);
    // "abc" reads as 0, then 1, and throws; "1" reads as 1 twice and passes.
    if (value != wmi::TextToInt(AText, 1))
        throw std::invalid_argument(QStringLiteral("'%1' is not a valid integer value").arg(AText).toStdString());
    return value;
}

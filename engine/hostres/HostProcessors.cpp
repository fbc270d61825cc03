// The host's logical processors, summed over its processor packages.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "wmi/WbemScripting.h"

// Adds up NumberOfLogicalProcessors over the rows of Win32_Processor, one for each package: two
// packages with 16 each give 32. A count that is not a number adds 0. The result is 0 for a host
// that is not connected, and may be too low when reading breaks off.
qint32 THyperV_Manager::GetNrOfHostLogicalProcessors(THyperVServerItem *AServer)
{
    qint32 sum = 0;
    if (!AServer || AServer->Status() != ssConnected)
        return sum;
    try {
        const wmi::SWbemServices services = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));
        for (const wmi::SWbemObject processor :
             services.ExecQuery(QStringLiteral("SELECT * FROM Win32_Processor"), QStringLiteral("WQL"),
                                wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly))
            sum += wmi::TextToInt(
                wmi::VariantToText(processor.Properties_().Item(QStringLiteral("NumberOfLogicalProcessors")).Value()), 0);
    } catch (...) {
        // The sum reached so far.
    }
    return sum;
}

// The host's processor load and committed memory, read from its formatted performance counters into
// the load histories.
#include "engine/core/HyperVServerItem.h"

#include "wmi/WbemScripting.h"

#include <stdexcept>

namespace {

// The first object of the query, its property read as a whole number (0 when it is not one).
// Throws when the query fails or yields nothing.
qint32 readCounter(const wmi::SWbemServices &services, const QString &query, const QString &property)
{
    for (const wmi::SWbemObject counter :
         services.ExecQuery(query, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly))
        return wmi::TextToInt(wmi::VariantToText(counter.Properties_().Item(property).Value()), 0);
    throw wmi::WbemError::notFound();
}

} // namespace

void THyperVServerItem::GetPerfData(const wmi::SWbemLocator &wmiLocator)
{
    if (FStatus != ssConnected)
        return;
    const wmi::SWbemServices services =
        wmiLocator.ConnectServer(ServerNameOrIP(), QStringLiteral("root\\CIMV2"), UserName(), Password(), QString(),
                                 QString(), wmi::wbemConnectFlagUseMaxWait);

    // The host's load is the "_Total" instance; the others are single processors and NUMA nodes.
    // Windows Server 2008 predates the processor-information counters: there the older processor
    // counters give the total. A class the host lacks says nothing about the connection.
    try {
        qint32 load;
        try {
            load = readCounter(services,
                               QStringLiteral("SELECT PercentProcessorTime FROM "
                                              "Win32_PerfFormattedData_Counters_ProcessorInformation WHERE Name=\"_Total\""),
                               QStringLiteral("PercentProcessorTime"));
        } catch (const wmi::WbemError &e) {
            if (e.code() != wmi::wbemErrInvalidClass)
                throw;
            load = readCounter(services,
                               QStringLiteral("SELECT PercentProcessorTime FROM Win32_PerfFormattedData_PerfOS_Processor "
                                              "WHERE Name=\"_Total\""),
                               QStringLiteral("PercentProcessorTime"));
        }
        FServerCPUUsage = load;
        CPUHistory->Insert(0, QString::number(load));
    } catch (const wmi::WbemError &e) {
        if (e.code() != wmi::wbemErrInvalidClass)
            FStatus = ssNotConnected;
    } catch (...) {
        FStatus = ssNotConnected;
    }

    try {
        const qint32 used = readCounter(
            services, QStringLiteral("SELECT PercentCommittedBytesInUse FROM Win32_PerfFormattedData_PerfOS_Memory"),
            QStringLiteral("PercentCommittedBytesInUse"));
        FServerMemUsage = used;
        MemHistory->Insert(0, QString::number(used));
    } catch (...) {
        FStatus = ssNotConnected;
    }
}

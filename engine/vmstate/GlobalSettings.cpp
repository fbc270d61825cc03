// Where the host keeps one machine's data and what it does with the machine by itself: the data
// roots and the automatic recovery, shutdown and startup actions.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmstate/MachineReads.h"
#include "engine/vmstate/SummaryRefreshPass.h"

namespace {

using Machine = TVirtualMachineItem;

// The pointer to member picks the field to fill. The machine is looked up by name on each write,
// so one that has left the list meanwhile is skipped silently.
void WriteText(THyperVServerItem *AServer, const QString &AName, QString Machine::*AField, const QString &AText)
{
    WriteHostMachine(AServer, AName, [&](Machine &vm) { vm.*AField = AText; });
}

void WriteAction(THyperVServerItem *AServer, const QString &AName, qint32 Machine::*AField, const QString &AText)
{
    // An empty or non-numeric text gives 1, so a missing property still overwrites the field.
    const qint32 action = wmi::TextToInt(AText, 1);
    WriteHostMachine(AServer, AName, [&](Machine &vm) { vm.*AField = action; });
}

} // namespace

// False means no connection or a failed query. True does not promise data: it is also the answer
// when no object matched or reading broke off.
bool THyperV_Manager::GetVirtualMachineGlobSettingsInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                       const QString &AMachineName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const bool v2 = AServer->ServerVersion() >= wmi2012;
    wmi::SWbemObjectSet objects;
    // Declared outside the first try because the query returns before its results are in; the
    // connection has to live through the loop that fetches them.
    std::optional<THostWmiConnection> services;
    try {
        services.emplace(wmiServices, *AServer);
        const QString select = v2 ? QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = ")
                                  : QStringLiteral("SELECT * FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = ");
        objects = QueryMachineSettings(**services, select + QLatin1Char('"') + StringAsWQLString(AMachineName) + QStringLiteral("\" "));
    } catch (const std::exception &) {
        // Only a failed connection or query marks the host offline; an error while reading the
        // objects does not.
        AServer->SetStatus(ssNotConnected);
        return false;
    }
    try {
        // Each field is written under its own lock, so a reader may see new and old values side by
        // side. If several objects match, the last one's values stay.
        for (const wmi::SWbemObject &o : objects) {
            WriteText(AServer, AMachineName, &Machine::FExternalDataRoot,
                      PropText(o, v2 ? QStringLiteral("ConfigurationDataRoot") : QStringLiteral("ExternalDataRoot")));
            WriteText(AServer, AMachineName, &Machine::FSnapshotDataRoot, PropText(o, QStringLiteral("SnapshotDataRoot")));
            WriteAction(AServer, AMachineName, &Machine::FAutomaticRecoveryAction, PropText(o, QStringLiteral("AutomaticRecoveryAction")));
            WriteAction(AServer, AMachineName, &Machine::FAutomaticShutdownAction, PropText(o, QStringLiteral("AutomaticShutdownAction")));
            WriteAction(AServer, AMachineName, &Machine::FAutomaticStartupAction, PropText(o, QStringLiteral("AutomaticStartupAction")));
        }
    } catch (const std::exception &) {
        // What was read so far stays.
    }
    return true;
}

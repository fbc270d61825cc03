// The state change of a machine (Msvm_ComputerSystem.RequestStateChange) and the shutdown of its
// guest (Msvm_ShutdownComponent.InitiateShutdown): each hands the request to the host and answers
// whether the host took it; the new state reaches the machine through the next summary poll.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// The 2008 generation documents pause as 32768 and save as 32769; callers ask for the later
// generation's 9 and 6.
qint32 RequestedStateFor(qint32 NewState, TWMIVersionType AVersion)
{
    if (AVersion >= wmi2012)
        return NewState;
    switch (NewState) {
    case 9:
        return 32768;
    case 6:
        return 32769;
    default:
        return NewState;
    }
}

// Done (0) or under way in a job (4096); any other code, or none, is the host's refusal.
bool Accepted(const wmi::SWbemObject &AOut)
{
    const wmi::Value code = AOut.Properties_().Item(QStringLiteral("ReturnValue")).Value();
    return !code.isNull() && (code.toUInt64() == 0 || code.toUInt64() == 4096);
}

} // namespace

bool THyperV_Manager::SetMachineStateInt(wmi::SWbemServices *wmiServices, const QString &MachineName, qint32 NewState,
                                         THyperVServerItem *AServer)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const qint32 requested = RequestedStateFor(NewState, AServer->ServerVersion());
    bool accepted = false;
    try {
        TWmiConnectOptions options = TWmiConnectOptions::Virtualization();
        options.Impersonate = false;
        THostWmiConnection services(wmiServices, *AServer, options);
        const QString wql = QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"")
                            + StringAsWQLString(MachineName) + QLatin1Char('"');
        for (const wmi::SWbemObject &machine : services->ExecQuery(wql, QStringLiteral("WQL"), kQueryFlags)) {
            const QString method = QStringLiteral("RequestStateChange");
            const wmi::SWbemObject in = machine.Methods_().Item(method).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("RequestedState")).SetValue(requested);
            accepted = Accepted(machine.ExecMethod_(method, in)) || accepted;
        }
    } catch (const std::exception &) {
        // A failed connection, query or call: the host took nothing more.
    }
    return accepted;
}

bool THyperV_Manager::ShutdownMachineInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                         const QString &Reason, THyperVServerItem *AServer)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    bool accepted = false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const QString wql = QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = \"")
                            + StringAsWQLString(MachineName) + QLatin1Char('"');
        for (const wmi::SWbemObject &component : services->ExecQuery(wql, QStringLiteral("WQL"), kQueryFlags)) {
            const QString method = QStringLiteral("InitiateShutdown");
            const wmi::SWbemObject in = component.Methods_().Item(method).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("Reason")).SetValue(Reason);
            in.Properties_().Item(QStringLiteral("Force")).SetValue(true);
            accepted = Accepted(component.ExecMethod_(method, in)) || accepted;
        }
    } catch (const std::exception &) {
    }
    return accepted;
}

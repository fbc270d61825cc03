// A host's virtual switches made and removed: on a 2012-generation host by the Hyper-V cmdlets (the
// line's exit is not reported back, so the host's switch list is read again and decides); on the
// 2008 generation by the switch management service, step by step, each answer checked and what
// the earlier steps built taken apart again when a later one fails.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/WmiSteps.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

namespace {

// These limits apply to the PowerShell lines only. Calls to the management service wait by
// V1Build::waitMs instead.
constexpr int kCreateWaitSeconds = 10;
constexpr int kDisconnectWaitSeconds = 20;
constexpr int kRemoveWaitSeconds = 10;
constexpr int kLearnableAddresses = 1024;

const QString kService = QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService");

void pause(qint64 ms)
{
    platform::Clock::current().sleepMs(ms);
}

bool is2012Generation(TWMIVersionType version)
{
    return version == wmi2012 || version == wmi2012R2;
}

// The display name: the given one (empty: "Switch"), then that name followed by 1, 2, ... while the
// host's switch list has it (any case).
QString uniqueDisplayName(THyperVServerItem &AServer, const QString &Name)
{
    // If the list holds Switch and Switch1, an empty Name tries Switch, then Switch1, and ends at
    // Switch2. The lock is held over the whole search so that the list cannot change between two
    // tries; the name found is not reserved once the lock is released.
    const QString base = Name.isEmpty() ? QStringLiteral("Switch") : Name;
    InventoryLock lock;
    const THyperVNWSwitchCollection *switches = AServer.HyperVNWSwitchCollection();
    QString candidate = base;
    for (int n = 1; switches->ItemByElementName(candidate); ++n)
        candidate = base + QString::number(n);
    return candidate;
}

// Translates a display name into the switch's Name, the identifier the public methods return and
// RemovewitchInt takes. The text is copied while the lock is held, since the item belongs to the
// list. Empty when the switch is not listed.
QString switchNameOf(THyperVServerItem &AServer, const QString &ElementName)
{
    InventoryLock lock;
    const THyperVNWSwitchItem *sw = AServer.HyperVNWSwitchCollection()->ItemByElementName(ElementName);
    return sw ? sw->FName : QString();
}

bool listsSwitch(THyperVServerItem &AServer, const QString &Name)
{
    InventoryLock lock;
    return AServer.HyperVNWSwitchCollection()->ItemByName(Name) != nullptr;
}

// Runs the line and waits for it, ending it when it outlives the wait.
void runLine(THyperVServerItem &AServer, const QString &ALine, int ASeconds)
{
    AServer.WaitForRemoteProcess(AServer.CreateRemoteProcess(ALine), ASeconds, true);
}

// 2012 generation: the new switch is the one of the display name that the re-read list holds.
QString createBy2012Line(THyperVServerItem &AServer, const QString &ALine, const QString &ADisplayName)
{
    try {
        runLine(AServer, ALine, kCreateWaitSeconds);
    } catch (...) {
        // When the line cannot be run or waited for, the list is not read again and no switch is
        // reported.
        return QString();
    }
    // Has to come before the lookup, because the list in memory does not know the new switch yet.
    // The display name was free before the line ran, so a hit now is taken as the switch just
    // made.
    AServer.UpdateNWSwitches(nullptr);
    return switchNameOf(AServer, ADisplayName);
}

QString pathOf(const wmi::SWbemObject &AOut, const QString &AName)
{
    const wmi::Value v = AOut.Properties_().Item(AName).Value();
    // Null and an empty list both become an empty path, which callers treat as "not created".
    if (v.isNull())
        return QString();
    if (v.isArray())
        return v.elements().empty() ? QString() : v.elements().front().toString();
    return v.toString();
}

// The 2008 generation's management service and what one creation built so far, to take apart in
// reverse when a later step fails.
class V1Build {
public:
    // Looks the service up at once. The manager, the connection and the server are held by
    // reference, so all three must outlive this object.
    V1Build(THyperV_Manager &AManager, wmi::SWbemServices &AServices, THyperVServerItem &AServer)
        : m_manager(AManager), m_services(AServices), m_server(AServer), m_service(LastObjectOf(AServices, kService))
    {
    }
    // Has to be checked before in() or call(), which both go through m_service.
    bool ready() const { return bool(m_service); }
    qint64 waitMs() const { return ConfigJobWaitMs(m_manager.WMILocatorTimeOutMilliSec()); }

    // Gives a fresh parameter object for the named method; the caller fills it by property name
    // and passes it to call().
    wmi::SWbemObject in(const QString &AMethod) const
    {
        return m_service.Methods_().Item(AMethod).InParameters().SpawnInstance_();
    }
    // Calls the method; its output when the host accepted it (a job followed to its end).
    std::optional<wmi::SWbemObject> call(const QString &AMethod, const wmi::SWbemObject &AIn) const
    {
        // There are two ways to fail: a refusal comes back as nullopt, while an error in the call
        // itself is thrown. Callers that must clean up have to handle both.
        const wmi::SWbemObject out = m_service.ExecMethod_(AMethod, AIn);
        if (!HostAccepted(m_services, out, waitMs()))
            return std::nullopt;
        return out;
    }

    // CreateSwitch: the new switch's Name, empty when refused.
    QString createSwitch(const QString &ADisplayName)
    {
        // The Name is chosen here and sent to the host, so it can be returned without reading the
        // switch back.
        const QString name = THyperV_Manager::CreateGuid(true);
        const wmi::SWbemObject params = in(QStringLiteral("CreateSwitch"));
        params.Properties_().Item(QStringLiteral("FriendlyName")).SetValue(ADisplayName);
        params.Properties_().Item(QStringLiteral("Name")).SetValue(name);
        params.Properties_().Item(QStringLiteral("NumLearnableAddresses")).SetValue(kLearnableAddresses);
        const std::optional<wmi::SWbemObject> out = call(QStringLiteral("CreateSwitch"), params);
        if (!out || name.isEmpty())
            return QString();
        // Recorded only after the host has accepted the switch, so undo() never asks for the
        // deletion of a switch that was refused.
        m_switchPath = pathOf(*out, QStringLiteral("CreatedVirtualSwitch"));
        m_switchName = name;
        return name;
    }
    // A port of the new switch: the port object, none when refused.
    wmi::SWbemObject createPort(const QString &ADisplayName, const QString &ASuffix, QString &APortName)
    {
        // CreateSwitchPortInt works on the same connection and reports failure as an empty path.
        APortName = THyperV_Manager::CreateGuid(true);
        if (m_manager.CreateSwitchPortInt(&m_services, &m_server, ADisplayName, APortName, ADisplayName + ASuffix).isEmpty())
            return {};
        // Noted before the lookup below: if the port was made but cannot be found again, the
        // caller sees a failure and undo() still removes the port.
        m_ports << APortName;
        // CreateSwitchPortInt returns only a path, while callers need the object, so it is fetched
        // by its Name.
        return LastObjectOf(m_services, QStringLiteral("SELECT * FROM Msvm_SwitchPort where Name  = ") + WqlQuoted(APortName));
    }
    // The caller reports the interface itself, because it is made through the general call() and
    // not by a method of this class.
    void builtInterface(const QString &APath) { m_interfacePath = APath; }

    // Takes apart what was built, newest first; each refusal is left as it is.
    void undo()
    {
        // Swallows exceptions and ignores refusals, so that one step that fails does not keep the
        // remaining parts from being taken apart.
        auto attempt = [&](const QString &AMethod, const QString &AParam, const QString &APath) {
            try {
                const wmi::SWbemObject params = in(AMethod);
                params.Properties_().Item(AParam).SetValue(APath);
                call(AMethod, params);
            } catch (...) {
            }
        };
        // An empty path means that step was never completed. If the connection of an internal
        // switch is refused, for instance, this deletes the interface, then the one port, then the
        // switch.
        if (!m_interfacePath.isEmpty())
            attempt(QStringLiteral("DeleteInternalEthernetPort"), QStringLiteral("InternalEthernetPort"), m_interfacePath);
        // Reverse order of creation: on an external switch the external port goes before the
        // internal one.
        for (auto it = m_ports.crbegin(); it != m_ports.crend(); ++it)
            m_manager.RemoveSwitchPortInt(&m_services, &m_server, *it);
        // Last, because the ports removed above belong to this switch.
        if (!m_switchPath.isEmpty())
            attempt(QStringLiteral("DeleteSwitch"), QStringLiteral("VirtualSwitch"), m_switchPath);
        m_server.ResetPolls();
    }

private:
    THyperV_Manager &m_manager;
    wmi::SWbemServices &m_services;
    THyperVServerItem &m_server;
    // Empty when the host has no such service; ready() reports that.
    wmi::SWbemObject m_service;
    QString m_switchPath, m_switchName, m_interfacePath;
    // Names and not paths, since RemoveSwitchPortInt looks a port up by its Name.
    QStringList m_ports;
};

} // namespace

// Makes a private switch, one without a port for the host or an adapter. The result is the
// switch's Name: on the 2012 generation as the re-read list gives it, otherwise the GUID chosen by
// createSwitch. Empty means failure.
QString THyperV_Manager::CreateSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name)
{
    if (!AServer)
        return QString();
    const QString displayName = uniqueDisplayName(*AServer, Name);
    if (AServer->Status() != ssConnected)
        return QString();
    if (is2012Generation(AServer->ServerVersion()))
        return createBy2012Line(*AServer,
                                PowerShellCommandLine("New-VMSwitch -Name %1 -SwitchType Private -Notes %2",
                                                      {displayName, QStringLiteral("Internal VMs only")}),
                                displayName);
    try {
        THostWmiConnection services(wmiServices, *AServer);
        V1Build build(*this, *services, *AServer);
        if (!build.ready())
            return QString();
        // Creation is a single step here, so there is nothing to undo when it is refused.
        const QString name = build.createSwitch(displayName);
        AServer->ResetPolls();
        return name;
    } catch (...) {
        return QString();
    }
}

// Makes a switch the host itself is connected to. On the 2008 generation that takes a chain in
// which each step needs the one before: the switch, a port on it, a network interface for the
// host, that interface's LAN endpoint, and the connection of endpoint and port.
QString THyperV_Manager::CreateInternalSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name)
{
    if (!AServer)
        return QString();
    const QString displayName = uniqueDisplayName(*AServer, Name);
    if (AServer->Status() != ssConnected)
        return QString();
    if (is2012Generation(AServer->ServerVersion()))
        return createBy2012Line(*AServer,
                                PowerShellCommandLine("New-VMSwitch -Name %1 -SwitchType Internal -Notes %2",
                                                      {displayName, QStringLiteral("Parent OS, and internal VMs")}),
                                displayName);
    try {
        THostWmiConnection services(wmiServices, *AServer);
        V1Build build(*this, *services, *AServer);
        if (!build.ready())
            return QString();
        const QString name = build.createSwitch(displayName);
        // Left before the inner try, because a refused switch leaves nothing to take apart.
        if (name.isEmpty())
            return QString();
        // Refusals are turned into exceptions in this block so that they meet errors thrown by WMI
        // in one handler, which undoes the build.
        try {
            QString portName;
            const wmi::SWbemObject port = build.createPort(displayName, QStringLiteral("_InternalPort"), portName);
            if (!port)
                throw std::runtime_error("internal switch port refused");
            const wmi::SWbemObject params = build.in(QStringLiteral("CreateInternalEthernetPortDynamicMac"));
            params.Properties_().Item(QStringLiteral("Name")).SetValue(CreateGuid(true));
            params.Properties_().Item(QStringLiteral("FriendlyName")).SetValue(displayName);
            const std::optional<wmi::SWbemObject> out = build.call(QStringLiteral("CreateInternalEthernetPortDynamicMac"), params);
            // An accepted call that names no interface is treated like a refusal, since the next
            // steps need the path.
            const QString interfacePath = out ? pathOf(*out, QStringLiteral("CreatedInternalEthernetPort")) : QString();
            if (interfacePath.isEmpty())
                throw std::runtime_error("host interface refused");
            // Registered before the endpoint is looked for, so that a failure from here on also
            // deletes the interface.
            build.builtInterface(interfacePath);
            // ConnectSwitchPort takes the endpoint, not the interface, so it is reached through
            // the association between them. If there are several, the last one is used.
            wmi::SWbemObject endpoint;
            for (const wmi::SWbemObject lan :
                 services->Get(interfacePath).Associators_(QStringLiteral("CIM_DeviceSAPImplementation"), QStringLiteral("Cim_LanEndpoint")))
                endpoint = lan;
            if (!endpoint)
                throw std::runtime_error("host interface without a LAN endpoint");
            const wmi::SWbemObject connect = build.in(QStringLiteral("ConnectSwitchPort"));
            connect.Properties_().Item(QStringLiteral("SwitchPort")).SetValue(port.Path_().Path());
            connect.Properties_().Item(QStringLiteral("LANEndpoint")).SetValue(endpoint.Path_().Path());
            if (!build.call(QStringLiteral("ConnectSwitchPort"), connect))
                throw std::runtime_error("connection refused");
        } catch (...) {
            build.undo();
            return QString();
        }
        // Needed only on success; after a failure undo() has already reset the polls.
        AServer->ResetPolls();
        return name;
    } catch (...) {
        return QString();
    }
}

// Makes a switch bound to a physical adapter and shared with the host. PhysicalAdapterElementName
// is matched against the adapter's interface description on the 2012 generation and against
// ElementName on the 2008 one.
QString THyperV_Manager::CreateExternalSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                 const QString &PhysicalAdapterElementName, const QString &Name)
{
    if (!AServer)
        return QString();
    const QString displayName = uniqueDisplayName(*AServer, Name);
    if (AServer->Status() != ssConnected)
        return QString();
    // AllowManagementOS keeps the host on the network through the new switch; without it the
    // adapter would serve the virtual machines alone.
    if (is2012Generation(AServer->ServerVersion()))
        return createBy2012Line(*AServer,
                                PowerShellCommandLine("New-VMSwitch -Name %1 -NetAdapterInterfaceDescription %2 -AllowManagementOS $true "
                                                      "-Notes %3",
                                                      {displayName, PhysicalAdapterElementName, QStringLiteral("Parent OS, VMs, LAN")}),
                                displayName);
    // Declared outside the try because the wait and the list update at the end are shared by
    // success and failure.
    QString name;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        V1Build build(*this, *services, *AServer);
        // Without the adapter there is nothing to bind: no switch is built.
        const wmi::SWbemObject adapter = LastObjectOf(
            *services, QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE EnabledState = 2 AND ElementName = ")
                           + WqlQuoted(PhysicalAdapterElementName));
        if (!build.ready() || !adapter)
            return QString();
        name = build.createSwitch(displayName);
        if (name.isEmpty())
            return QString();
        pause(500);
        try {
            QString internalName, externalName;
            const wmi::SWbemObject internal = build.createPort(displayName, QStringLiteral("_InternalPort"), internalName);
            // The external port is not attempted when the internal one failed; both are needed for
            // the binding.
            const wmi::SWbemObject external = internal ? build.createPort(displayName, QStringLiteral("_ExternalPort"), externalName)
                                                       : wmi::SWbemObject();
            if (!internal || !external)
                throw std::runtime_error("switch port refused");
            // One call ties everything together: the internal port for the host's side, and the
            // external port with the physical adapter for the network side. Both ports must
            // therefore exist beforehand.
            const wmi::SWbemObject params = build.in(QStringLiteral("SetupSwitch"));
            params.Properties_().Item(QStringLiteral("InternalSwitchPort")).SetValue(internal.Path_().Path());
            params.Properties_().Item(QStringLiteral("ExternalEthernetPort")).SetValue(adapter.Path_().Path());
            params.Properties_().Item(QStringLiteral("ExternalSwitchPort")).SetValue(external.Path_().Path());
            params.Properties_().Item(QStringLiteral("InternalEthernetPortName")).SetValue(externalName);
            params.Properties_().Item(QStringLiteral("InternalEthernetPortFriendlyName")).SetValue(displayName);
            if (!build.call(QStringLiteral("SetupSwitch"), params))
                throw std::runtime_error("binding refused");
        } catch (...) {
            build.undo();
            // name already holds the GUID from createSwitch, so it is cleared or the caller would
            // take the undone switch for a new one.
            name.clear();
        }
    } catch (...) {
        name.clear();
    }
    // Reached on success and after a failed build, but not by the early returns for a missing
    // service, a missing adapter or a refused switch. The list is read only after the wait.
    pause(5000);
    AServer->UpdateNWSwitches(nullptr);
    return name;
}

// Returns the Name of the removed switch, empty when it was not removed. The 2012 generation is
// judged by the list read afterwards, the 2008 one by the host's answer to DeleteSwitch.
QString THyperV_Manager::RemovewitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name)
{
    if (!AServer || AServer->Status() != ssConnected)
        return QString();
    // An empty Name matches no switch.
    const QString name = Name.isEmpty() ? CreateGuid(true) : Name;
    if (is2012Generation(AServer->ServerVersion())) {
        // The listed spelling of the Name is copied out and used from here on. The lines below
        // compare it with the cmdlets' SwitchId and Id, so on this generation the Name is the
        // switch's id. An unlisted switch ends the call before any line is run.
        QString entry;
        {
            InventoryLock lock;
            if (const THyperVNWSwitchItem *sw = AServer->HyperVNWSwitchCollection()->ItemByName(name))
                entry = sw->FName;
        }
        if (entry.isEmpty())
            return QString();
        try {
            // Adapters of all virtual machines on this switch are disconnected first, and only
            // then is the switch removed. An exception in either line returns before the list is
            // read again.
            runLine(*AServer,
                    PowerShellCommandLine("Get-VMNetworkAdapter -VMName * | Where-Object {$_.SwitchId -eq %1} | Disconnect-VMNetworkAdapter",
                                          {entry}),
                    kDisconnectWaitSeconds);
            runLine(*AServer, PowerShellCommandLine("Get-VMSwitch | Where-Object {$_.Id -eq %1} | Remove-VMSwitch -force", {entry}),
                    kRemoveWaitSeconds);
        } catch (...) {
            return QString();
        }
        AServer->UpdateNWSwitches(nullptr);
        // A switch that is still listed counts as not removed, whatever the lines did.
        return listsSwitch(*AServer, entry) ? QString() : entry;
    }

    // Set only by the answer to DeleteSwitch; the steps before it do not count towards the result.
    bool deleted = false;
    try {
        // Its own connection goes to the fixed 2008 namespace.
        THostWmiConnection connection(wmiServices, *AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\virtualization")));
        wmi::SWbemServices &services = *connection;
        V1Build build(*this, services, *AServer);
        const wmi::SWbemObject sw =
            LastObjectOf(services, QStringLiteral("SELECT * FROM Msvm_VirtualSwitch WHERE Name = ") + WqlQuoted(name));
        if (!build.ready() || !sw)
            return QString();
        try {
            const QString swName = wmi::VariantToText(sw.Properties_().Item(QStringLiteral("Name")).Value());
            QString nic, elementName;
            // The teardown needs the adapter and display name that only the list holds. For a
            // switch the host has but the list does not, nothing is deleted and the result is
            // empty.
            bool listed = false;
            {
                // Both names are copied under the lock, so the long sequence below runs without
                // it.
                InventoryLock lock;
                if (const THyperVNWSwitchItem *entry = AServer->HyperVNWSwitchCollection()->ItemByName(swName)) {
                    listed = true;
                    nic = entry->FExtNWCardNmae;
                    elementName = entry->FElementName;
                }
            }
            if (listed) {
                const QString adapterQuery =
                    QStringLiteral("SELECT ElementName FROM Msvm_ExternalEthernetPort WHERE ElementName = ") + WqlQuoted(nic);
                const QString interfaceQuery =
                    QStringLiteral("SELECT ElementName FROM Msvm_InternalEthernetPort WHERE ElementName = ") + WqlQuoted(elementName);
                // Runs one preparatory step and passes over a refusal or an exception, so that the
                // later steps are still tried. Only the final DeleteSwitch is judged.
                auto ignoring = [&](const QString &AMethod, std::initializer_list<std::pair<QString, QString>> AParams) {
                    try {
                        const wmi::SWbemObject params = build.in(AMethod);
                        for (const auto &[param, value] : AParams)
                            params.Properties_().Item(param).SetValue(value);
                        build.call(AMethod, params);
                    } catch (...) {
                    }
                };
                // A switch without a physical adapter has an empty nic, and the query is spared.
                const wmi::SWbemObject adapter = nic.isEmpty() ? wmi::SWbemObject() : LastObjectOf(services, adapterQuery);
                const wmi::SWbemObject hostInterface = LastObjectOf(services, interfaceQuery);
                // TeardownSwitch is called only when the host has an interface of the switch's
                // display name. The adapter is added to the call when there is one; without a host
                // interface the adapter is left to the unbinding below.
                if (hostInterface) {
                    if (adapter)
                        ignoring(QStringLiteral("TeardownSwitch"), {{QStringLiteral("InternalEthernetPort"), hostInterface.Path_().Path()},
                                                                   {QStringLiteral("ExternalEthernetPort"), adapter.Path_().Path()}});
                    else
                        ignoring(QStringLiteral("TeardownSwitch"), {{QStringLiteral("InternalEthernetPort"), hostInterface.Path_().Path()}});
                }
                // Done whether or not the teardown went through, since its outcome is not known
                // here.
                if (!nic.isEmpty())
                    for (const wmi::SWbemObject a : services.ExecQuery(adapterQuery, QStringLiteral("WQL"), 48))
                        ignoring(QStringLiteral("UnbindExternalEthernetPort"), {{QStringLiteral("ExternalEthernetPort"), a.Path_().Path()}});
                pause(500);
                for (const wmi::SWbemObject i : services.ExecQuery(interfaceQuery, QStringLiteral("WQL"), 48))
                    ignoring(QStringLiteral("DeleteInternalEthernetPort"), {{QStringLiteral("InternalEthernetPort"), i.Path_().Path()}});
                pause(500);
                // The names are gathered first and the ports deleted afterwards, so the query is
                // not still being read while its objects disappear.
                QStringList ports;
                for (const wmi::SWbemObject p : services.ExecQuery(
                         QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE SystemName = ") + WqlQuoted(swName), QStringLiteral("WQL"), 48))
                    ports << wmi::VariantToText(p.Properties_().Item(QStringLiteral("Name")).Value());
                // A port that cannot be removed is passed over.
                for (const QString &port : ports)
                    RemoveSwitchPortInt(&services, AServer, port);
                pause(1500);
                // Comes last, after the interface and the ports, in the same order as
                // V1Build::undo.
                const wmi::SWbemObject params = build.in(QStringLiteral("DeleteSwitch"));
                params.Properties_().Item(QStringLiteral("VirtualSwitch")).SetValue(sw.Path_().Path());
                deleted = build.call(QStringLiteral("DeleteSwitch"), params).has_value();
            }
        } catch (...) {
        }
        // Also reached when a step above threw, because the steps may have changed the host by
        // then. The polls are reset after the wait.
        pause(5000);
        AServer->ResetPolls();
        return deleted ? name : QString();
    } catch (...) {
        return QString();
    }
}

// Releases the physical adapters from their switches one after another. It does nothing on the
// 2012 generation.
QString THyperV_Manager::UnbindAllExternal(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer)
{
    if (!AServer || AServer->Status() != ssConnected || is2012Generation(AServer->ServerVersion()))
        return QString();
    try {
        THostWmiConnection connection(wmiServices, *AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\virtualization")));
        wmi::SWbemServices &services = *connection;
        V1Build build(*this, services, *AServer);
        if (!build.ready())
            return QString();
        // One parameter object serves all calls; its only property set here is overwritten for
        // each adapter.
        const wmi::SWbemObject params = build.in(QStringLiteral("UnbindExternalEthernetPort"));
        for (const wmi::SWbemObject a : services.ExecQuery(QStringLiteral("SELECT ElementName FROM Msvm_ExternalEthernetPort"),
                                                           QStringLiteral("WQL"), 48)) {
            params.Properties_().Item(QStringLiteral("ExternalEthernetPort")).SetValue(a.Path_().Path());
            // The first refusal ends the loop, so adapters that come later in the query are not
            // tried.
            if (!build.call(QStringLiteral("UnbindExternalEthernetPort"), params))
                break;
        }
    } catch (...) {
    }
    return QString();
}

// Switch ports of a host's virtual switches: made on the switch of a display name and deleted by
// their Name, each by the switch management service of the host's generation.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "engine/vmconfig/DeviceWrites.h"

namespace {

// A reference out-parameter as one path: the first of a list.
QString firstPath(const wmi::Value &v)
{
    // Null and an empty list both give an empty path, which callers take as "no port".
    if (v.isNull())
        return QString();
    if (v.isArray())
        return v.elements().empty() ? QString() : v.elements().front().toString();
    return v.toString();
}

} // namespace

// Returns the WMI path of the new port, not its name. The result is empty when the server is not
// connected, the switch is not found, the host refuses or a call throws; V1Build::createPort
// relies on that to recognise a failure.
QString THyperV_Manager::CreateSwitchPortInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &SwitchName,
                                             const QString &Name, const QString &FriendlyName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return QString();
    // With both names empty, one new GUID serves as name and as friendly name. With only
    // FriendlyName empty, the given Name takes its place.
    const QString name = Name.isEmpty() ? CreateGuid(true) : Name;
    const QString friendlyName = FriendlyName.isEmpty() ? name : FriendlyName;
    if (name.isEmpty())
        return QString();
    QString created;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        if (AServer->ServerVersion() < wmi2012) {
            const wmi::SWbemObject service =
                LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService"));
            const wmi::SWbemObject sw =
                LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSwitch WHERE ElementName = ") + WqlQuoted(SwitchName));
            if (!service || !sw)
                return QString();
            // The instance is spawned from the method's own parameter definition, so its
            // properties can be filled by name before the call.
            const wmi::SWbemObject in =
                service.Methods_().Item(QStringLiteral("CreateSwitchPort")).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("FriendlyName")).SetValue(friendlyName);
            in.Properties_().Item(QStringLiteral("Name")).SetValue(name);
            in.Properties_().Item(QStringLiteral("VirtualSwitch")).SetValue(sw.Path_().Path());
            in.Properties_().Item(QStringLiteral("ScopeOfResidence")).SetValue(QString());
            const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("CreateSwitchPort"), in);
            // The out-parameter is read only after the host has accepted the call; otherwise
            // created stays empty.
            if (HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec())))
                created = firstPath(out.Properties_().Item(QStringLiteral("CreatedSwitchPort")).Value());
        } else {
            // The port is a resource of the switch's configuration, its connection cloned from the
            // host's default and pointed at the switch.
            const wmi::SWbemObject service =
                LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitchManagementService"));
            const wmi::SWbemObject sw =
                LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitch WHERE ElementName = ") + WqlQuoted(SwitchName));
            if (!service || !sw)
                return QString();
            // AddResourceSettings takes the path of the switch's configuration, not of the switch.
            // The configuration is found by the switch's Name, which its VirtualSystemIdentifier
            // repeats.
            const wmi::SWbemObject settings = LastObjectOf(
                *services, QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitchSettingData WHERE VirtualSystemIdentifier = ")
                               + WqlQuoted(wmi::VariantToText(sw.Properties_().Item(QStringLiteral("Name")).Value())));
            const wmi::SWbemObject defaults = LastObjectOf(
                *services, QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData  WHERE ResourceType = 33 AND InstanceID LIKE \"%default%\""));
            if (!settings || !defaults)
                return QString();
            // Only the two properties set below differ from the default; whatever else a
            // connection needs comes with the clone.
            const wmi::SWbemObject port = defaults.Clone_();
            // HostResource is a list, here with the switch's path as its single element.
            port.Properties_().Item(QStringLiteral("HostResource")).SetValue(QStringList{sw.Path_().Path()});
            port.Properties_().Item(QStringLiteral("ElementName")).SetValue(friendlyName);
            const wmi::SWbemObject in =
                service.Methods_().Item(QStringLiteral("AddResourceSettings")).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("AffectedConfiguration")).SetValue(settings.Path_().Path());
            // The settings object is passed by value: it exists only in memory and has no path on
            // the host, so its XML text is sent.
            in.Properties_().Item(QStringLiteral("ResourceSettings")).SetValue(QStringList{port.GetText_(wmi::wbemObjectTextFormatCIMDTD20)});
            const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("AddResourceSettings"), in);
            if (HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec())))
                created = firstPath(out.Properties_().Item(QStringLiteral("ResultingResourceSettings")).Value());
        }
        // Reached after a refusal as well, but not by the early returns or after an exception.
        AServer->ResetPolls();
    } catch (...) {
        // Connection, query or method failure: no port to hand back.
    }
    return created;
}

// True only when the host accepted the deletion. A missing port or service gives false, the same
// as a refusal, so a caller cannot tell them apart.
bool THyperV_Manager::RemoveSwitchPortInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                          const QString &SwitchPortName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    bool removed = false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService"));
        // The name goes into the query as a quoted literal, so it is escaped first; a quote in it
        // would otherwise end the literal early.
        const wmi::SWbemObject port = LastObjectOf(
            *services, QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE Name = \"")
                           + THyperV_Manager::StringAsWQLString(SwitchPortName) + QLatin1Char('"'));
        if (!service || !port)
            return false;
        const wmi::SWbemObject in =
            service.Methods_().Item(QStringLiteral("DeleteSwitchPort")).InParameters().SpawnInstance_();
        // The method wants the port object's path, which is why the port is looked up by name
        // first.
        in.Properties_().Item(QStringLiteral("SwitchPort")).SetValue(port.Path_().Path());
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("DeleteSwitchPort"), in);
        // Waits up to the job limit for the host's answer, so the polls are reset after the
        // deletion has been settled.
        removed = HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
        AServer->ResetPolls();
    } catch (...) {
        // A 2012 host has none of these classes: nothing to remove there.
    }
    return removed;
}

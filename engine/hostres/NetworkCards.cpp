// The host's enabled physical network adapters as its virtualization provider sees them, each with
// its IP configuration from root\CIMV2, for the new-switch dialog.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/SwitchItem.h"
#include "engine/hostres/NWAdapters.h"
#include "wmi/WbemScripting.h"

namespace {

// Builds the adapter list in two stages over two WMI namespaces. The enabled external ports come
// first and supply name and ID; names already bound to a switch can then be dropped, and what is
// left is looked up by ID in root\CIMV2 for its addresses. The filter runs before the lookup, so
// no query is spent on an adapter that is dropped.
constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// The value as text; a null (no gateway, say) is empty rather than "NULL".
QString textOf(const wmi::SWbemObject &o, const QString &name)
{
    const wmi::Value v = o.Properties_().Item(name).Value();
    return v.isNull() ? QString() : wmi::VariantToText(v);
}

} // namespace

void THyperV_Manager::EnumerateNWCards(THyperVServerItem *AServer, std::vector<TNWAdaptersObject> &ResultStr, bool RemoveUsedCards,
                                       bool RemoveNotConfigured)
{
    // Returns before the list is cleared, so for a host that is not connected the caller keeps the
    // old entries.
    if (!AServer || AServer->Status() != ssConnected)
        return;
    ResultStr.clear();
    try {
        {
            THostWmiConnection services(nullptr, *AServer);
            for (const wmi::SWbemObject port : services->ExecQuery(
                     QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE EnabledState = \"2\""), QStringLiteral("WQL"),
                     kQueryFlags)) {
                // A port that cannot be read is left out, and the loop goes on with the next.
                try {
                    TNWAdaptersObject a;
                    a.ID = textOf(port, QStringLiteral("DeviceID"));
                    a.ElementName = textOf(port, QStringLiteral("ElementName"));
                    ResultStr.push_back(a);
                } catch (...) {
                }
            }
        }
        if (RemoveUsedCards) {
            QStringList bound;
            {
                // The lock covers just the copying of the names from the shared switch collection
                // and is released before the next WMI call.
                InventoryLock lock;
                const THyperVNWSwitchCollection *switches = AServer->HyperVNWSwitchCollection();
                for (int i = 0; i < switches->Count(); ++i)
                    bound << switches->GetItem(i)->FExtNWCardNmae;
            }
            for (const QString &name : bound) {
                const auto it = std::find_if(ResultStr.begin(), ResultStr.end(), [&](const TNWAdaptersObject &a) {
                    return a.ElementName.compare(name, Qt::CaseInsensitive) == 0;
                });
                // Each bound name removes at most one adapter, the first that matches.
                if (it != ResultStr.end())
                    ResultStr.erase(it);
            }
        }
        const wmi::SWbemServices cimv2 = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));
        // Runs backwards because the body may erase entry i, which moves only entries already
        // handled.
        for (int i = int(ResultStr.size()) - 1; i >= 0; --i) {
            TNWAdaptersObject &a = ResultStr[size_t(i)];
            // "Microsoft:" has 10 characters, so "Microsoft:{GUID}" becomes "{GUID}", the form
            // SettingID is compared with.
            if (a.ID.contains(QLatin1String("Microsoft:")))
                a.ID = a.ID.mid(10);
            bool found = false;
            for (const wmi::SWbemObject config : cimv2.ExecQuery(
                     QStringLiteral("SELECT * FROM   win32_networkadapterconfiguration WHERE DatabasePath Like \"%SystemRoot%\" AND SettingID = \"")
                         + StringAsWQLString(a.ID) + QLatin1Char('"'),
                     QStringLiteral("WQL"), kQueryFlags)) {
                // Set before the fields are read: an adapter whose configuration exists but fails
                // to read still counts as configured and keeps the fields read so far.
                found = true;
                try {
                    a.IP = textOf(config, QStringLiteral("IPAddress"));
                    a.Mask = textOf(config, QStringLiteral("IPSubnet"));
                    a.GateWay = textOf(config, QStringLiteral("DefaultIPGateway"));
                    a.MAC = textOf(config, QStringLiteral("MACAddress"));
                } catch (...) {
                }
            }
            // The reference a is invalid after this erase and must not be used below it.
            if (!found && RemoveNotConfigured)
                ResultStr.erase(ResultStr.begin() + i);
        }
    } catch (...) {
        // What was read until then stays.
    }
}

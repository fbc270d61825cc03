// A machine's devices from its host's resource allocation setting data, brought into the machine's
// device collection: a device the host lists updates the item of its InstanceID or becomes one,
// and after a complete read every item the read did not see goes.
//
// The machine is found anew by its serial for every write, under the inventory lock and never
// across a WMI call: a machine that a poll freed meanwhile ends the read quietly.
#include "engine/core/DeviceItem.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmstate/MachineReads.h"
#include "engine/vmstate/SummaryRefreshPass.h"
#include "platform/Clock.h"

#include <vector>

namespace {

using Device = THyperVDeviceItem;

enum class Query { Resources, Storage, SyntheticPorts, EmulatedPorts };

struct DeviceText {
    const char *property;
    QString Device::*field;
};
struct DeviceInt {
    const char *property;
    qint32 Device::*field;
};

#define DT(P) {#P, &Device::F##P}

const DeviceText kCommonTexts[] = {
    DT(Address), DT(Caption), DT(AllocationUnits), DT(AutomaticAllocation), DT(AutomaticDeallocation),
    DT(Connection), DT(Description), DT(ElementName), DT(HostResource), DT(InstanceID),
    DT(MappingBehavior), DT(OtherResourceType), DT(Parent), DT(PoolID), DT(ResourceSubType),
};
const DeviceInt kInts[] = {
    DT(VirtualQuantity), DT(Weight), DT(ResourceType), DT(Limit), DT(ConsumerVisibility), DT(Reservation),
};

// One object as read, before it is written: the read of a property the class lacks raises here,
// so nothing of that object is written.
struct ReadDevice {
    QString instanceID;
    std::vector<std::pair<QString Device::*, QString>> texts;
    std::vector<std::pair<qint32 Device::*, qint32>> ints;
};

ReadDevice ReadObject(const wmi::SWbemObject &o, Query q, bool v2)
{
    ReadDevice d;
    auto text = [&](const char *property, QString Device::*field) { d.texts.emplace_back(field, PropText(o, QLatin1String(property))); };
    for (const DeviceText &t : kCommonTexts)
        text(t.property, t.field);
    if (q == Query::Resources || q == Query::SyntheticPorts)
        text("VirtualSystemIdentifiers", &Device::FVirtualSystemIdentifiers);
    if (q == Query::SyntheticPorts || q == Query::EmulatedPorts)
        text("StaticMacAddress", &Device::FStaticMacAddress);
    if (q != Query::EmulatedPorts)
        d.texts.emplace_back(&Device::FPath, o.Path_().Path());
    for (const DeviceInt &i : kInts)
        d.ints.emplace_back(i.field, wmi::TextToInt(PropText(o, QLatin1String(i.property)), 0));
    if (q == Query::Resources && v2)
        text("AddressOnParent", &Device::FAddressOnParent);
    if (q == Query::Storage) {
        text("HostExtentName", &Device::FHostExtentName);
        text("HostExtentNameFormat", &Device::FHostExtentNameFormat);
        text("HostExtentNameNameSpace", &Device::FHostExtentNameSpace);
        text("HostExtentStartingAddress", &Device::FHostExtentStartingAdress);
    }
    d.instanceID = PropText(o, QStringLiteral("InstanceID"));
    return d;
}

// The machine went away during the read.
struct EMachineGone {};

struct TResourcePass {
    THyperV_Manager *Manager = nullptr;
    THyperVServerItem *Server = nullptr;
    QString MachineName;
    TVirtualMachineItem *Machine = nullptr;
    uint64_t MachineSerial = 0;
    TWMIVersionType Version = wmi2008;
    platform::TDateTime StartTime = 0;

    bool V2() const { return Version >= wmi2012; }

    // Under InventoryLock: the machine's devices, or EMachineGone.
    THyperVDeviceCollection *Devices() const
    {
        if (!Manager->VirtualMachineCollection()->Holds(Machine, MachineSerial))
            throw EMachineGone{};
        return Machine->HyperVDeviceCollection();
    }

    void Store(const ReadDevice &read) const
    {
        InventoryLock lock;
        THyperVDeviceCollection *devices = Devices();
        Device *item = devices->ItemByInstanceID(read.instanceID, true);
        if (!item)
            item = devices->Add(Version);
        item->LastPoll = StartTime;
        for (const auto &[field, text] : read.texts)
            item->*field = text;
        for (const auto &[field, value] : read.ints)
            item->*field = value;
    }

    QString Pattern(const QString &AText) const
    {
        return QStringLiteral("\"%") + THyperV_Manager::StringAsWQLLikeString(AText) + QStringLiteral("%\"");
    }

    // On v2 an adapter's switch is in its port allocation, unless that connection is disabled.
    void ReadConnection(const wmi::SWbemServices &services, const QString &adapterInstanceID) const
    {
        const QString wql = QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE EnabledState <> 3 "
                                           "AND InstanceID LIKE ")
                            + Pattern(adapterInstanceID);
        for (const wmi::SWbemObject &o : QueryMachineSettings(services, wql)) {
            const QString hostResource = PropText(o, QStringLiteral("HostResource"));
            InventoryLock lock;
            if (Device *adapter = Devices()->ItemByInstanceID(adapterInstanceID, true))
                adapter->FHostResource = hostResource;
        }
    }

    void Read(const wmi::SWbemServices &services, const char *className, Query q,
              const wmi::SWbemServices *connections) const
    {
        const QString wql = QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE ").arg(QLatin1String(className))
                            + Pattern(MachineName);
        for (const wmi::SWbemObject &o : QueryMachineSettings(services, wql)) {
            const ReadDevice read = ReadObject(o, q, V2());
            Store(read);
            if (connections)
                ReadConnection(*connections, read.instanceID);
        }
    }

    void Prune() const
    {
        InventoryLock lock;
        // Devices() finds the machine first: one freed meanwhile is not written.
        THyperVDeviceCollection *devices = Devices();
        Machine->LastGotDevices = StartTime;
        for (int i = devices->Count() - 1; i >= 0; --i)
            if (devices->GetItem(i)->LastPoll < StartTime)
                devices->Delete(i);
    }
};

// The machine may be freed by now: the relay carries its identity only and looks it up on the GUI
// thread, where the handler is also read (it is assigned there).
void RelayGotDevices(THyperV_Manager *manager, TVirtualMachineItem *AMachine, uint64_t ASerial)
{
    GuiRelay::instance().synchronize([manager, AMachine, ASerial] {
        try {
            if (manager->OnGotMachineDevices && manager->VirtualMachineCollection()->Holds(AMachine, ASerial))
                manager->OnGotMachineDevices(AMachine);
        } catch (...) {
            // The handler's failure is its own.
        }
    });
}

} // namespace

bool THyperV_Manager::GetVirtualMachineRecourcesInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                    THyperVServerItem *AServer, TExecThread *FromThread)
{
    TResourcePass pass;
    pass.Manager = this;
    pass.Server = AServer;
    pass.MachineName = MachineName;
    pass.StartTime = platform::Clock::current().now();
    {
        InventoryLock lock;
        // A Name the host does not list has no devices to read.
        pass.Machine = AServer ? AServer->VMList()->ItemByName(MachineName) : nullptr;
        if (!pass.Machine)
            return false;
        if (pass.Machine->HyperVDeviceCollection()->Updating.exchange(true))
            return false;
        pass.MachineSerial = pass.Machine->ItemSerial;
        pass.Version = AServer->ServerVersion();
    }

    bool complete = false;
    try {
        try {
            THostWmiConnection services(wmiServices, *AServer);
            const wmi::SWbemServices *connections = pass.V2() ? &*services : nullptr;
            pass.Read(*services, "Msvm_ResourceAllocationSettingData", Query::Resources, nullptr);
            if (pass.V2())
                pass.Read(*services, "Msvm_StorageAllocationSettingData", Query::Storage, nullptr);
            pass.Read(*services, "Msvm_SyntheticEthernetPortSettingData", Query::SyntheticPorts, connections);
            // On v2 the emulated adapters are read on a connection of their own.
            wmi::SWbemServices emulated = pass.V2() ? ConnectHostWmi(*AServer) : wmi::SWbemServices();
            pass.Read(pass.V2() ? emulated : *services, "Msvm_EmulatedEthernetPortSettingData", Query::EmulatedPorts, connections);
            complete = true;
        } catch (const std::exception &) {
            // A failed read is no report of "no devices": the devices stay as they were.
        }
        if (complete)
            pass.Prune();
    } catch (const EMachineGone &) {
        return false;
    }

    {
        InventoryLock lock;
        if (!VirtualMachineCollection()->Holds(pass.Machine, pass.MachineSerial))
            return false;
        pass.Machine->HyperVDeviceCollection()->Updating = false;
        if (complete)
            pass.Machine->GotDevices = true;
    }
    if (FromThread)
        RelayGotDevices(this, pass.Machine, pass.MachineSerial);
    return complete;
}

// The processor settings, the processor load and the memory settings of a machine, read from the
// host's Msvm_ProcessorSettingData, Msvm_Processor and Msvm_MemorySettingData.
#include "engine/core/AsciiCase.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmstate/MachineReads.h"
#include "engine/vmstate/SummaryRefreshPass.h"

#include <QHash>

#include <optional>
#include <vector>

namespace {

using Machine = TVirtualMachineItem;

// A settings query for one machine: its Name anywhere in the InstanceID.
QString SettingsOf(const char *AClass, const QString &AMachineName)
{
    // The class name is filled in by arg() before the Name is joined on, so a "%1" inside the Name
    // is never taken for a placeholder. A Name ABC gives LIKE "%ABC%".
    return QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE \"%").arg(QLatin1String(AClass))
           + THyperV_Manager::StringAsWQLLikeString(AMachineName) + QStringLiteral("%\"");
}

// Pairs a WMI property with the machine's field, so the read loop needs no code per setting: a new
// integer setting is one more row.
struct ProcessorField {
    const char *property;
    qint32 Machine::*field;
};
const ProcessorField kProcessorFields[] = {
    {"VirtualQuantity", &Machine::FCPUCount},
    {"Weight", &Machine::FCPUWeight},
    {"Reservation", &Machine::FCPUReservation},
    {"Limit", &Machine::FCPULimit},
};

} // namespace

// A failed connection or query marks the host as not connected; a failure while the objects are
// enumerated only ends the read. True therefore means that the query was issued, not that a
// setting was stored.
bool THyperV_Manager::GetVirtualMachineCPUInformationInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                         const QString &AMachineName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    wmi::SWbemObjectSet objects;
    // Declared outside the try so that the connection is still open while the objects are
    // enumerated below; the forward-only query may still be fetching them then.
    std::optional<THostWmiConnection> services;
    try {
        services.emplace(wmiServices, *AServer);
        objects = QueryMachineSettings(**services, SettingsOf("Msvm_ProcessorSettingData", AMachineName));
    } catch (const std::exception &) {
        AServer->SetStatus(ssNotConnected);
        return false;
    }
    try {
        for (const wmi::SWbemObject &o : objects) {
            for (const ProcessorField &f : kProcessorFields) {
                const qint32 value = wmi::TextToInt(PropText(o, QLatin1String(f.property)), 1);
                // The value is read before the write takes the inventory lock, so no WMI call runs
                // under it. Each field is a write of its own, and another thread can see new and
                // old settings side by side.
                WriteHostMachine(AServer, AMachineName, [&](Machine &vm) { vm.*f.field = value; });
            }
            // Set only once all four fields of an object were read: an exception before this
            // leaves the flag as it was, and GetVirtualMachinesCPUInt asks again while it is
            // false.
            WriteHostMachine(AServer, AMachineName, [](Machine &vm) { vm.GotProcessorInformation = true; });
        }
    } catch (const std::exception &) {
        // What was read so far stays.
    }
    return true;
}

// An empty AMachineName reads the processors of all the host's machines. The loads are first
// summed per machine and written only after the enumeration, so a machine never shows a mean that
// is still being built.
bool THyperV_Manager::GetVirtualMachinesCPUInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                               const QString &AMachineName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    wmi::SWbemObjectSet objects;
    std::optional<THostWmiConnection> services;
    try {
        services.emplace(wmiServices, *AServer);
        QString wql = QStringLiteral("SELECT * FROM MSVM_Processor");
        if (!AMachineName.isEmpty())
            wql += QStringLiteral(" WHERE Name =\"") + StringAsWQLString(AMachineName) + QLatin1Char('"');
        objects = QueryMachineSettings(**services, wql);
    } catch (const std::exception &) {
        AServer->SetStatus(ssNotConnected);
        return false;
    }

    // The machine's load is the mean of its processors' loads; a machine without processor
    // objects keeps the load it had.
    struct Load {
        QString name;
        qint64 sum = 0;
        int count = 0;
    };
    std::vector<Load> loads;
    // Holds positions in loads, not pointers, since push_back may move the entries.
    QHash<QString, size_t> byName;
    try {
        for (const wmi::SWbemObject &o : objects) {
            const QString name = PropText(o, QStringLiteral("Name"));
            bool known = false;
            bool gotInformation = false;
            // The lambda runs only when the list holds the machine, which is how known gets set.
            // The flag is copied out because the blocking call below must start after the
            // inventory lock is released.
            WriteHostMachine(AServer, name, [&](Machine &vm) {
                known = true;
                gotInformation = vm.GotProcessorInformation;
            });
            if (!known)
                continue;
            // Blocking, so it runs on its own worker; off the GUI thread its wait serves no messages.
            if (!gotInformation)
                GetVirtualMachineCPUInformation(AServer, name, 5000);
            const qint32 load = wmi::TextToInt(PropText(o, QStringLiteral("LoadPercentage")), 0);
            // Upper-cased so that processor objects whose Name differs only in letter case count
            // towards one machine.
            const QString key = name.toUpper();
            if (!byName.contains(key)) {
                byName.insert(key, loads.size());
                loads.push_back({name});
            }
            // Taken after the push_back above, which could have left an earlier reference
            // dangling.
            Load &entry = loads[byName.value(key)];
            entry.sum += load;
            ++entry.count;
        }
    } catch (const std::exception &) {
        // The loads read so far are written.
    }
    // An entry gets its first load in the same step that creates it, so count is at least 1 here.
    // Loads of 10 and 15 give 25 / 2 = 12.5; the cast to double keeps the fraction.
    for (const Load &l : loads)
        WriteHostMachine(AServer, l.name, [&](Machine &vm) { vm.FCPULoad = double(l.sum) / l.count; });
    return true;
}

bool THyperV_Manager::GetVirtualMachineMemoryInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                 THyperVServerItem *AServer)
{
    return ReadVirtualMachineMemory(wmiServices, MachineName, AServer, [&](const std::function<void(Machine &)> &AWrite) {
        return WriteHostMachine(AServer, MachineName, AWrite);
    });
}

namespace {

// Each value is written as it is read; one the class lacks, or no integer, ends the read.
void StoreMemorySettings(const wmi::SWbemObject &o, const TMachineWrite &AWrite)
{
    const QString dynamic = PropText(o, QStringLiteral("DynamicMemoryEnabled")).trimmed();
    AWrite([&](Machine &vm) { vm.FDynamicMemoryEnabled = dynamic; });
    // Parsed before the write, so a value that throws leaves its field as it was. With a null
    // Limit, the dynamic memory text is already stored, while limit, reservation, quantity and
    // GotMemInfo keep their old values.
    const double limit = StrictTextAsInt(PropText(o, QStringLiteral("Limit")));
    AWrite([&](Machine &vm) { vm.FMemoryLimit = limit; });
    const double reservation = StrictTextAsInt(PropText(o, QStringLiteral("Reservation")));
    AWrite([&](Machine &vm) { vm.FMemoryReservation = reservation; });
    const double quantity = StrictTextAsInt(PropText(o, QStringLiteral("VirtualQuantity")));
    // The flag goes in with the last value, under one write, so it marks a complete read. The
    // summary refresh falls back to these settings while it is false and the host reports no
    // memory usage.
    AWrite([&](Machine &vm) {
        vm.FMemoryVirtualQuantity = quantity;
        vm.GotMemInfo = true;
    });
}

// Shared by the single-machine and the whole-host read, so both connect in the same way.
TWmiConnectOptions MemoryReadOptions()
{
    TWmiConnectOptions options = TWmiConnectOptions::Virtualization();
    options.Impersonate = false;
    return options;
}

} // namespace

bool ReadVirtualMachineMemory(wmi::SWbemServices *wmiServices, const QString &MachineName, THyperVServerItem *AServer,
                              const TMachineWrite &AWrite)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    wmi::SWbemObjectSet objects;
    std::optional<THostWmiConnection> services;
    try {
        services.emplace(wmiServices, *AServer, MemoryReadOptions());
        objects = QueryMachineSettings(**services, SettingsOf("Msvm_MemorySettingData", MachineName));
    } catch (const std::exception &) {
        // Unlike the processor reads, a failure here leaves the host's status alone.
        return false;
    }
    // The first bad value ends the read for the remaining objects too. Only std::exception is
    // caught, so anything else that AWrite throws reaches the caller.
    try {
        for (const wmi::SWbemObject &o : objects)
            StoreMemorySettings(o, AWrite);
    } catch (const std::exception &) {
    }
    return true;
}

bool THyperV_Manager::GetHostMemorySettingsInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                               const QSet<QString> &AMachineNames)
{
    return ReadHostMemorySettings(wmiServices, AServer, AMachineNames,
                                  [&](const QString &name, const std::function<void(Machine &)> &write) {
                                      return WriteHostMachine(AServer, name, write);
                                  });
}

// Fetches every memory setting of the host and picks the wanted machines here, so the number of
// queries stays at one however many names are passed.
bool ReadHostMemorySettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QSet<QString> &AMachineNames,
                            const TNamedMachineWrite &AWrite)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    wmi::SWbemObjectSet objects;
    std::optional<THostWmiConnection> services;
    try {
        services.emplace(wmiServices, *AServer, MemoryReadOptions());
        objects = QueryMachineSettings(**services, QStringLiteral("SELECT * FROM Msvm_MemorySettingData"));
    } catch (const std::exception &) {
        return false;
    }
    const QString prefix = QStringLiteral("Microsoft:");
    try {
        for (const wmi::SWbemObject &o : objects) {
            // A machine's settings are "Microsoft:<its Name>\..."; a snapshot's and the
            // capabilities' name no machine.
            const QString id = PropText(o, QStringLiteral("InstanceID"));
            if (!id.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            // With "Microsoft:ABC\..." the extraction gets "ABC\...", the text after the ten
            // characters of the prefix.
            const QString name = THyperV_Manager::ExtractVMIDFromInstanceID(id.mid(prefix.size()));
            // The set must hold names upper-cased in the same a..z way, or nothing matches. AWrite
            // still gets the name as the InstanceID spells it.
            if (!AMachineNames.contains(AnsiUpperAZ(name)))
                continue;
            try {
                // Binds this object's name to the caller's writer, giving StoreMemorySettings the
                // one-machine form it expects.
                StoreMemorySettings(o, [&](const std::function<void(Machine &)> &write) { return AWrite(name, write); });
            } catch (const std::exception &) {
                // A value the class lacks, or no integer, ends this machine's read; the others
                // are read on.
            }
        }
    } catch (const std::exception &) {
        // The machines read so far keep what they got.
    }
    // Also true when a named machine had no settings or its read broke off; GotMemInfo tells which
    // machines were read in full.
    return true;
}

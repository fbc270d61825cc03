// Stage "3" of the summary refresh: one GetSummaryInformation call per machine configuration, its
// values stored into the machine, the machine's job captions, and its thumbnail.
//
// A machine's summary is stored in record sections: its codes, split around the memory read when
// the machine's memory is read at once (a WMI call of its own), then each thumbnail code, whose
// writer may wait for the GUI thread. Each section finds the machine anew.
#include "engine/core/AsciiCase.h"
#include "engine/core/CommaText.h"
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmstate/MachineReads.h"
#include "engine/vmstate/SummaryRefreshPass.h"
#include "engine/vmstate/Thumbnail.h"
#include "wmi/WbemError.h"

#include <optional>

namespace {

using Machine = TVirtualMachineItem;

// One caption per job of the machine, newest first as the job poll keeps them; the jobs are
// indexed by machine once a pass, so each machine costs a look-up.
void composeJobCaptions(const TSummaryPass &pass, Machine *vm)
{
    if (!pass.JobCaptions) {
        QHash<QString, QStringList> &byMachine = pass.JobCaptions.emplace();
        if (const TConcreteJobCollection *jobs = pass.Server->ConcreteJobCollection())
            for (int i = 0; i < jobs->Count(); ++i) {
                const TConcreteJobItem *job = jobs->GetItem(i);
                // A Null error text reads "NULL": the job has no error.
                const QString &error = job->FErrorSummaryDescription;
                byMachine[job->FComputerSystemName]
                    << (!error.isEmpty() && error != QLatin1String("NULL")
                            ? job->FCaption + QStringLiteral(" ERROR: ") + error
                            : job->FCaption + QStringLiteral(" (") + QString::number(job->FPercentComplete)
                                  + QStringLiteral("%) ") + job->FJobStatus);
            }
    }
    const QStringList captions = pass.JobCaptions->value(vm->FName);
    vm->FConcreteJobs = CommaText(captions);
    vm->FLatestJob = captions.isEmpty() ? QString() : captions.first();
}

// The codes up to the memory usage. True when the memory must be read from the settings.
bool storeFirstCodes(const TSummaryPass &pass, Machine *vm, const wmi::SWbemObject &s)
{
    if (pass.Requests("0"))
        vm->FName = PropText(s, QStringLiteral("Name"));
    if (pass.Requests("1"))
        vm->FElementName = PropText(s, QStringLiteral("ElementName"));
    if (pass.Requests("2"))
        vm->FCreationTime = PropText(s, QStringLiteral("CreationTime"));
    if (pass.Requests("3"))
        vm->FNotes = PropText(s, QStringLiteral("Notes"));
    if (pass.Requests("4")) {
        const qint32 processors = TextAsInt(PropText(s, QStringLiteral("NumberOfProcessors")));
        if (processors > 0)
            vm->FCPUCount = processors;
    }
    if (pass.Requests("100"))
        vm->SetEnabledState(TextAsInt(PropText(s, QStringLiteral("EnabledState"))));
    if (pass.Requests("101"))
        vm->FCPULoad = TextAsInt(PropText(s, QStringLiteral("ProcessorLoad")));
    if (pass.Requests("102")) {
        const QString history = PropText(s, QStringLiteral("ProcessorLoadHistory"));
        if (!history.isEmpty())
            vm->FProcessorLoadHistory = history;
    }
    if (!pass.Requests("103"))
        return false;
    const qint32 usage = TextAsInt(PropText(s, QStringLiteral("MemoryUsage")));
    if (usage > 0) {
        vm->FMemory = usage;
        return false;
    }
    return !vm->GotMemInfo;
}

void storeTextIfAny(const wmi::SWbemObject &s, const QString &property, QString &field)
{
    const QString text = PropText(s, property);
    if (!text.isEmpty())
        field = text;
}

void storeOtherCodes(const TSummaryPass &pass, Machine *vm, const wmi::SWbemObject &s)
{
    if (pass.Requests("104"))
        if (const auto heartbeat = TryPropText(s, QStringLiteral("Heartbeat")))
            vm->FHeartbeat = TextAsInt(*heartbeat);
    if (pass.Requests("105"))
        vm->FUptime = TextAsInt64(PropText(s, QStringLiteral("UpTime")));   // 64 bits: past 24.8 days too
    if (pass.Requests("106"))
        storeTextIfAny(s, QStringLiteral("GuestOperatingSystem"), vm->FGuestOperatingSystem);
    if (pass.Requests("107"))
        storeTextIfAny(s, QStringLiteral("Snapshots"), vm->FSnapShots);
    if (pass.Requests("108"))
        storeTextIfAny(s, QStringLiteral("AsynchronousTasks"), vm->FAsynchronousTasks);
    if (pass.Requests("109"))
        vm->FHealthState = TextAsInt(PropText(s, QStringLiteral("HealthState")));
    if (pass.ServerVersion <= wmi2008R2)
        return;
    try {
        if (pass.Requests("110"))
            vm->FOperationalStatus = PropText(s, QStringLiteral("OperationalStatus"));
        if (pass.Requests("111"))
            vm->FStatusDescriptions = PropText(s, QStringLiteral("StatusDescriptions"));
    } catch (const std::exception &) {
    }
    try {
        if (pass.Requests("112"))
            vm->FMemoryAvailable = PropText(s, QStringLiteral("MemoryAvailable"));
        if (pass.Requests("113"))
            vm->FAvailableMemoryBuffer = PropText(s, QStringLiteral("AvailableMemoryBuffer"));
    } catch (const std::exception &) {
    }
}

// One element of a machine's summary; the machine is the one the configuration named.
void storeSummary(TSummaryPass &pass, QString name, const wmi::Value &element)
{
    // The object reads the summary's data where it is.
    std::shared_ptr<const wmi::ObjectData> data = element.sharedObject();
    if (!data)
        throw wmi::WbemError::typeMismatch();
    const wmi::SWbemObject s(std::move(data));

    bool readMemory = false;
    bool readMemoryNow = false;
    {
        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = pass.Index->ItemByName(name);
        if (!vm)
            return;   // freed meanwhile: it is not brought back in this pass
        composeJobCaptions(pass, vm);
        vm->SetHost(pass.Server);
        vm->LastUpdate = pass.StartTime;
        readMemory = storeFirstCodes(pass, vm, s);
        if (AnsiUpperAZ(vm->FName) != AnsiUpperAZ(name)) {
            pass.Index->Invalidate();
            name = vm->FName;
        }
        // Without a memory read in between, the rest is stored in the same section: every
        // polling thread takes this lock for each of its machines.
        readMemoryNow = readMemory && !pass.AllMachines();
        if (!readMemoryNow)
            storeOtherCodes(pass, vm, s);
    }

    if (readMemory && !readMemoryNow) {
        // Read for every such machine at once after the summaries: a query per machine made
        // the host's cost grow with the square of its machines.
        pass.MemoryToRead.insert(AnsiUpperAZ(name));
    } else if (readMemoryNow) {
        // The machine is found through the pass's index: a search of the host's machine list for
        // each value made the refresh's cost per machine grow with the host.
        try {
            ReadVirtualMachineMemory(&pass.Services, name, pass.Server, [&](const std::function<void(Machine &)> &write) {
                InventoryLock lock;
                pass.HostAlive();
                Machine *vm = pass.Index->ItemByName(name);
                if (!vm)
                    return false;
                write(*vm);
                return true;
            });
        } catch (...) {
        }
    }

    if (readMemoryNow) {
        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = pass.Index->ItemByName(name);
        if (!vm)
            return;
        storeOtherCodes(pass, vm, s);
    }

    for (const char *code : {"5", "6", "7"}) {
        if (!pass.Requests(code))
            continue;
        const QStringList one{QString::fromLatin1(code)};
        Machine *vm;
        uint64_t serial = 0;
        {
            InventoryLock lock;
            pass.HostAlive();
            vm = pass.Index->ItemByName(name);
            if (vm)
                serial = vm->ItemSerial;
        }
        if (!vm)
            return;
        // The writer finds the machine again before it writes, and waits for the GUI thread's
        // handler on a polling thread, so it runs without the lock.
        WriteMachineThumbnails(pass.Manager, vm, serial, s, one, pass.FromThread);
    }
}

} // namespace

void RunSummaryInformationStage(TSummaryPass &pass)
{
    wmi::SWbemObject service;
    for (const wmi::SWbemObject &o : pass.Query(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")))
        service = o;
    {
        InventoryLock lock;
        pass.HostAlive();
    }

    const QString key = pass.V2() ? QStringLiteral("ConfigurationID") : QStringLiteral("SystemName");
    const QString type = pass.V2() ? QStringLiteral("VirtualSystemType") : QStringLiteral("SettingType");
    QString wql = QStringLiteral("SELECT ") + key + u',' + type + QStringLiteral(" FROM Msvm_VirtualSystemsettingData");
    if (!pass.AllMachines())
        wql += QStringLiteral(" WHERE ") + pass.ForMachine(key);

    // The method's parameters are read from the service's class once, at the first machine.
    std::optional<wmi::SWbemObject> parameters;
    for (const wmi::SWbemObject &o : pass.Query(wql)) {
        TSummaryPass::ProcessMessages();
        const QString typeText = PropText(o, type);
        if (pass.V2() ? typeText.contains(QLatin1String("Snapshot")) : TextAsInt(typeText) == 5)
            continue;
        const QString name = PropText(o, key);
        pass.NoteListed(name);
        {
            InventoryLock lock;
            pass.HostAlive();
            if (!pass.Index->ItemByName(name))
                pass.Index->Add(name, pass.ServerVersion);
        }

        if (!parameters) {
            parameters = service.Methods_().Item(QStringLiteral("GetSummaryInformation")).InParameters();
            // Reading the parameters was a call to the host: a thread told to stop meanwhile ends here.
            InventoryLock lock;
            pass.HostAlive();
        }
        wmi::SWbemObject in = parameters->SpawnInstance_();
        in.Properties_().Item(QStringLiteral("SettingData"))
            .SetValue(wmi::Value::array(wmi::CimType::Reference, {wmi::Value::reference(o.Path_().Path())}));
        in.Properties_().Item(QStringLiteral("RequestedInformation")).SetValue(pass.RequestedInformation);
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("GetSummaryInformation"), in);
        const wmi::Value summary = out.Properties_().Item(QStringLiteral("SummaryInformation")).Value();
        if (summary.isNull())
            continue;   // no values and no stamp; the machine stays while the host lists it
        for (const wmi::Value &element : summary.elements())
            storeSummary(pass, name, element);
    }

    if (!pass.MemoryToRead.isEmpty()) {
        try {
            ReadHostMemorySettings(&pass.Services, pass.Server, pass.MemoryToRead,
                                   [&](const QString &name, const std::function<void(Machine &)> &write) {
                                       InventoryLock lock;
                                       pass.HostAlive();
                                       Machine *vm = pass.Index->ItemByName(name);
                                       if (!vm)
                                           return false;
                                       write(*vm);
                                       return true;
                                   });
        } catch (const EHostGone &) {
            throw;
        } catch (...) {
        }
        pass.MemoryToRead.clear();
    }

    if (pass.AllMachines())
        pass.StampingReadCompleted = true;
}

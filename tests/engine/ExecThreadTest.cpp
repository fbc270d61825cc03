// The worker thread of the blocking operations: its dispatch table and connection test, and the
// rules of the operation families (refusal, deadline, time-out, a wait of 0 or less) against lab
// hosts that answer at once, slowly or never.
#include "ConnectTestSupport.h"

#include "engine/core/BlockingFamilies.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/ExecThread.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VirtualMachineItem.h"
#include "wmi/WbemScripting.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <mutex>

namespace {

using connecttest::ClockDriver;

// None of the hosts has machines. The M1 that the tests use is just a name, which the overrides
// record without looking it up.
const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV1", "generation": "2012R2"},
    {"name": "HV2", "generation": "2008R2SP1"}]})";

// Joins the entries in bag order, so a bag with VirtualQuantity 4096 and DynamicMemoryEnabled true
// gives "VirtualQuantity=4096,DynamicMemoryEnabled=true". The loop condition tests the pointer
// first, so a null bag gives an empty text.
QString bagText(const TPropertyBag *bag)
{
    QStringList entries;
    for (int i = 0; bag && i < bag->Count(); ++i)
        entries << bag->Strings(i) + u'=' + bag->Objects(i).Value.toString();
    return entries.join(u',');
}

// A missing host gets a word of its own, so that it shows up in the recorded text and is not
// dereferenced.
QString nameOf(const THyperVServerItem *host)
{
    return host ? host->ServerNameOrIP() : QStringLiteral("none");
}

// Every worker records how it was called and then asks its host one question, so that a slow host
// holds it, a hung one keeps it and one that is down makes it raise.
class ProbeManager : public THyperV_Manager {
public:
    // Its overrides are called by the threads: they stop before this part goes.
    ~ProbeManager() override { BeforeDestruction(); }
    // Returns a copy made under the lock, because a worker left over from a timed-out operation
    // may append while the test is still comparing.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The pointer serves to compare identities only. The recorder does not own the thread, so it
    // must not be dereferenced once the test has let go of its worker.
    TExecThread *lastFromThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_fromThread;
    }
    // What the creation worker hands back. Null by default, which makes the operation's result
    // false even though the worker ran.
    TVirtualMachineItem *createGives = nullptr;
    THyperVDeviceItem *lastDevice = nullptr;

    bool GetVirtualMachinesInt(wmi::SWbemServices *s, THyperVServerItem *AServer, const QString &AMachineName,
                               bool ClearOld) override
    {
        return probe(s, AServer, {"GetVirtualMachinesInt", nameOf(AServer), AMachineName, QString::number(ClearOld)});
    }
    bool GetVirtualMachineCPUInformationInt(wmi::SWbemServices *s, THyperVServerItem *AServer,
                                            const QString &AMachineName) override
    {
        return probe(s, AServer, {"GetVirtualMachineCPUInformationInt", nameOf(AServer), AMachineName});
    }
    bool GetVirtualMachinesCPUInt(wmi::SWbemServices *s, THyperVServerItem *AServer, const QString &AMachineName) override
    {
        return probe(s, AServer, {"GetVirtualMachinesCPUInt", nameOf(AServer), AMachineName});
    }
    bool SetVirtualMachineMemoryInt(wmi::SWbemServices *s, const QString &MachineName, THyperVServerItem *AServer,
                                    const TPropertyBag *NewValues) override
    {
        // The bag is read after the host has answered: a worker that outlived its operation.
        return probe(s, AServer, {"SetVirtualMachineMemoryInt", MachineName, nameOf(AServer)}, NewValues);
    }
    bool SetVirtualMachineCPUCountInt(wmi::SWbemServices *s, const QString &MachineName, THyperVServerItem *AServer,
                                      const TPropertyBag *NewValues) override
    {
        return probe(s, AServer, {"SetVirtualMachineCPUCountInt", MachineName, nameOf(AServer)}, NewValues);
    }
    bool GetVirtualMachineRecourcesInt(wmi::SWbemServices *s, const QString &MachineName, THyperVServerItem *AServer,
                                       TExecThread *FromThread) override
    {
        {
            // The inner scope gives the mutex back before probe() takes it again. std::mutex is
            // not recursive, so holding it across that call would lock the worker against itself.
            std::lock_guard lock(m_mutex);
            m_fromThread = FromThread;
        }
        return probe(s, AServer, {"GetVirtualMachineRecourcesInt", MachineName, nameOf(AServer)});
    }
    bool GetVirtualMachineMemoryInt(wmi::SWbemServices *s, const QString &MachineName, THyperVServerItem *AServer) override
    {
        return probe(s, AServer, {"GetVirtualMachineMemoryInt", MachineName, nameOf(AServer)});
    }
    bool SetMachine_SettingDataInt(wmi::SWbemServices *s, const QString &MachineName, const QString &SettingInstanceID,
                                   THyperVServerItem *AServer, const TPropertyBag *NewValues) override
    {
        return probe(s, AServer, {"SetMachine_SettingDataInt", MachineName, SettingInstanceID, nameOf(AServer)}, NewValues);
    }
    TVirtualMachineItem *CreateVirtualMachineInt(wmi::SWbemServices *s, THyperVServerItem *AServer,
                                                 const TPropertyBag *NewValues, bool WaitForInstance) override
    {
        // The answer of probe() is dropped: a creation reports through the item it returns, which
        // the test chooses with createGives.
        probe(s, AServer, {"CreateVirtualMachineInt", nameOf(AServer), QString::number(WaitForInstance)}, NewValues);
        return createGives;
    }
    bool DestroyVirtualMachineInt(wmi::SWbemServices *s, const QString &MachineName, THyperVServerItem *AServer) override
    {
        return probe(s, AServer, {"DestroyVirtualMachineInt", MachineName, nameOf(AServer)});
    }
    bool GetVMSummaryInformationInt(wmi::SWbemServices *s, const QString &AMachineName, THyperVServerItem *AServer,
                                    const QString &ResInfo, const QString &ReqInfo, TServerThread *FromThread) override
    {
        // The thread is recorded as present or absent, since a pointer value would differ from run
        // to run and could not stand in an expected text.
        return probe(s, AServer, {"GetVMSummaryInformationInt", AMachineName, nameOf(AServer), ResInfo, ReqInfo,
                                  FromThread ? "thread" : "nothread"});
    }
    bool RemoveDeviceInt(wmi::SWbemServices *s, THyperVServerItem *AServer, const QString &AMachineName,
                         THyperVDeviceItem *Recource, const QString &RecourceDefClass, const QString &RecourceID) override
    {
        lastDevice = Recource;
        // The brackets make an empty text visible: without them a missing class name would only
        // leave two blanks side by side.
        return probe(s, AServer, {"RemoveDeviceInt", nameOf(AServer), AMachineName, "[" + RecourceDefClass + "]",
                                  "[" + RecourceID + "]"});
    }
    bool SetMachineStateInt(wmi::SWbemServices *s, const QString &MachineName, qint32 NewState,
                            THyperVServerItem *AServer) override
    {
        return probe(s, AServer, {"SetMachineStateInt", MachineName, QString::number(NewState), nameOf(AServer)});
    }
    bool ShutdownMachineInt(wmi::SWbemServices *s, const QString &MachineName, const QString &Reason,
                            THyperVServerItem *AServer) override
    {
        return probe(s, AServer, {"ShutdownMachineInt", MachineName, Reason, nameOf(AServer)});
    }
    bool MigrateMachineInt(wmi::SWbemServices *s, THyperVServerItem *ASourceServer, THyperVServerItem *ADestination,
                           const QString &VmName) override
    {
        // Only the source host is asked, so a slow or hung source holds the migration while the
        // destination's state plays no part.
        return probe(s, ASourceServer, {"MigrateMachineInt", nameOf(ASourceServer), nameOf(ADestination), VmName});
    }
    bool QuickMigrateMachineInt(wmi::SWbemServices *s, THyperVServerItem *ASourceServer,
                                THyperVServerItem *ADestination, const QString &VmGroupName) override
    {
        return probe(s, ASourceServer,
                     {"QuickMigrateMachineInt", nameOf(ASourceServer), nameOf(ADestination), VmGroupName});
    }
    bool BringOnlineOfflineInt(wmi::SWbemServices *s, THyperVServerItem *AServer, const QString &AClusterID,
                               bool Online, qint32 ATimeOut) override
    {
        return probe(s, AServer, {"BringOnlineOfflineInt", nameOf(AServer), AClusterID, QString::number(Online),
                                  QString::number(ATimeOut)});
    }
    bool GetVirtualMachineGlobSettingsInt(wmi::SWbemServices *s, THyperVServerItem *AServer,
                                          const QString &AMachineName) override
    {
        return probe(s, AServer, {"GetVirtualMachineGlobSettingsInt", nameOf(AServer), AMachineName});
    }

private:
    // The common body of the overrides: it asks the host first and records afterwards. The order
    // matters to the tests. A host that is down raises before anything is recorded, and a slow one
    // gets its entry only once it has answered, which may be after the operation timed out. An
    // entry therefore means that the worker got through, not that the caller was told so.
    bool probe(wmi::SWbemServices *s, THyperVServerItem *AServer, QStringList call, const TPropertyBag *bag = nullptr)
    {
        // The expected texts in the tests never contain this mark, so a worker that was handed a
        // services pointer fails the comparison.
        if (s)
            call << "with a connection";
        if (AServer) {
            // A locator of its own, because the services pointer may be null. The host's slowness,
            // hang or failure reaches the worker through this call.
            wmi::SWbemLocator locator;
            locator.ConnectServer(AServer->ServerNameOrIP(), QStringLiteral("root\\CIMV2"))
                .ExecQuery(QStringLiteral("SELECT Name FROM Win32_ComputerSystem"), QStringLiteral("WQL"), 0);
        }
        if (bag)
            call << bagText(bag);
        // The lock is taken only after the host has answered. Taken earlier, a hung host would
        // also block calls() on the test's thread.
        std::lock_guard lock(m_mutex);
        m_calls << call.join(u' ');
        return true;
    }

    // Guards the call list and the recorded thread; mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
    TExecThread *m_fromThread = nullptr;
};

// Most tests work on hv1, while hv2 is the migration destination or the host that must stay
// untouched. The component's collection owns both, so a test that frees hv1 sets the pointer to
// null afterwards.
class ExecThreadTest : public connecttest::LabEngine<ProbeManager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
        hv1 = addHost("HV1");
        hv2 = addHost("HV2");
    }

    // Builds a worker by hand with its component, host and machine name filled in. The tests call
    // Execute() on it directly, on their own thread, so the completion can be examined as soon as
    // the call returns, without waiting.
    std::shared_ptr<TExecThread> workerFor(const QString &name)
    {
        std::shared_ptr<TExecThread> t = TExecThread::Create(name);
        t->RAVivezaz = manager.get();
        t->Server = hv1;
        t->MachineName = QStringLiteral("M1");
        return t;
    }

    THyperVServerItem *hv1 = nullptr;
    THyperVServerItem *hv2 = nullptr;
};

// Each row names an operation, fills the thread fields it uses and gives the one text that probe()
// has to record. Since the text holds the arguments in the order the worker received them, a
// mixed-up or forgotten field shows as a difference, and so does a name that leads to the wrong
// worker.
TEST_F(ExecThreadTest, EachOperationNameRunsItsWorkerWithTheThreadsFields)
{
    THyperVDeviceCollection devices;
    // A real device, so that the RemoveDevice row has an item it could pass on. The null check
    // after the loop would prove nothing if the thread had none to begin with.
    THyperVDeviceItem *device = devices.Add(wmi2012R2);
    TVirtualMachineItem *created = manager->VirtualMachineCollection()->Add(hv1, wmi2012R2);

    struct Case {
        const char *name;
        std::function<void(TExecThread &)> fill;
        QString call;   // empty: no worker of ours runs
        QVariant result;
    };
    // The value 2048 comes back in the expected texts as "VirtualQuantity=2048".
    auto bag = [](TExecThread &t) { t.NewValues.Add(QStringLiteral("VirtualQuantity"), 2048); };
    // The texts follow the argument order of the workers, which differs between them: some take
    // the host first, others the machine. Flags appear as digits: the 1 that ends the first row is
    // ClearOld, and the 0 in the creation row is WaitForInstance.
    const Case cases[] = {
        {"GetVirtualMachines", [](TExecThread &t) { t.ClearOld = true; }, "GetVirtualMachinesInt HV1 M1 1", true},
        {"GetVirtualMachineCPUInformation", {}, "GetVirtualMachineCPUInformationInt HV1 M1", true},
        {"GetVirtualMachinesCPU", {}, "GetVirtualMachinesCPUInt HV1 M1", true},
        {"SetVirtualMachineMemory", bag, "SetVirtualMachineMemoryInt M1 HV1 VirtualQuantity=2048", true},
        {"SetVirtualMachineCPUCount", bag, "SetVirtualMachineCPUCountInt M1 HV1 VirtualQuantity=2048", true},
        {"GetVirtualMachineRecources", {}, "GetVirtualMachineRecourcesInt M1 HV1", true},
        {"GetVirtualMachineMemory", {}, "GetVirtualMachineMemoryInt M1 HV1", true},
        {"SetMachine_SettingData", [](TExecThread &t) {
             t.InstanceID = QStringLiteral("Microsoft:S1");
             t.NewValues.Add(QStringLiteral("ElementName"), QStringLiteral("WEB"));
         }, "SetMachine_SettingDataInt M1 Microsoft:S1 HV1 ElementName=WEB", true},
        {"CreateVirtualMachine", bag, "CreateVirtualMachineInt HV1 0 VirtualQuantity=2048", false},
        {"DestroyVirtualMachine", {}, "DestroyVirtualMachineInt M1 HV1", true},
        {"GetVMSummaryInformation", [](TExecThread &t) {
             t.ResultInfo = QStringLiteral("0,3");
             t.ReqInfo = QStringLiteral("4,100");
         }, "GetVMSummaryInformationInt M1 HV1 0,3 4,100 nothread", true},
        {"RemoveDevice", [&](TExecThread &t) {
             t.RecourceParent = device;
             t.InstanceID = QStringLiteral("Microsoft:M1\\D1");
         }, "RemoveDeviceInt HV1 M1 [] [Microsoft:M1\\D1]", true},
        {"SetMachineState", [](TExecThread &t) { t.NewState = 9; }, "SetMachineStateInt M1 9 HV1", true},
        {"ShutdownMachine", [](TExecThread &t) { t.NewSValue = QStringLiteral("Just do it..."); },
         "ShutdownMachineInt M1 Just do it... HV1", true},
        {"MigrateMachine", [&](TExecThread &t) {
             // NewSValue is a shared field: here it carries the machine's name, in the quick
             // migration the group's name and in the shutdown row the reason.
             t.DestServer = hv2;
             t.NewSValue = QStringLiteral("R1");
         }, "MigrateMachineInt HV1 HV2 R1", true},
        {"QuickMigrateMachine", [&](TExecThread &t) {
             t.DestServer = hv2;
             t.NewSValue = QStringLiteral("G1");
         }, "QuickMigrateMachineInt HV1 HV2 G1", true},
        {"BringOnlineOffline", [](TExecThread &t) {
             // Three general fields take on special roles here: NewSValue is the cluster ID,
             // ClearOld the Online flag (recorded as 1) and NewState the time-out of 30.
             t.NewSValue = QStringLiteral("R1");
             t.ClearOld = true;
             t.NewState = 30;
         }, "BringOnlineOfflineInt HV1 R1 1 30", true},
        {"GetVirtualMachineGlobSettings", {}, "GetVirtualMachineGlobSettingsInt HV1 M1", true},
        // The thumbnail worker needs a connected host; this one only connects.
        {"GetVirtualSystemThumbnailImage", [&](TExecThread &t) { hv1->SetStatus(ssConnecting); }, "", false},
    };
    for (const Case &c : cases) {
        // Set again for each row, so that a status left by an earlier row, such as the
        // ssConnecting of the thumbnail row, cannot decide whether the next worker runs.
        hv1->SetStatus(ssConnected);
        // The call list grows over the whole test; from this position on it holds only what the
        // current row adds.
        const int before = manager->calls().size();
        std::shared_ptr<TExecThread> t = workerFor(QString::fromLatin1(c.name));
        // Rows with {} hold an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.fill)
            c.fill(*t);
        t->Execute();
        ASSERT_TRUE(t->Completion()->Finished()) << c.name;
        EXPECT_EQ(t->Completion()->Result(), c.result) << c.name;
        const QStringList calls = manager->calls().mid(before);
        // The whole list is compared, so a worker that runs twice fails just like one that does
        // not run.
        EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call}) << c.name;
    }
    // The device goes to its worker by its InstanceID: an item the worker may outlive is never handed on.
    EXPECT_EQ(manager->lastDevice, nullptr);

    // The table cannot express a pointer, so a separate run checks that the resources worker
    // receives the very thread that runs it.
    std::shared_ptr<TExecThread> resources = workerFor(QStringLiteral("GetVirtualMachineRecources"));
    resources->Execute();
    EXPECT_EQ(manager->lastFromThread(), resources.get());

    // The creation's result is whether an item came back (none above).
    manager->createGives = created;
    std::shared_ptr<TExecThread> create = workerFor(QStringLiteral("CreateVirtualMachine"));
    create->Execute();
    EXPECT_EQ(create->Completion()->Result(), QVariant(true));
}

// Names match exactly: other letter case, a trailing blank or an empty text find no worker. A
// worker that raises ends the same way, with its completion unfinished, so the caller cannot take
// either for a result.
TEST_F(ExecThreadTest, AnUnknownNameOrARaisingWorkerReportsNoCompletion)
{
    for (const char *name : {"getvirtualmachines", "GetVirtualMachines ", "", "Nothing"}) {
        std::shared_ptr<TExecThread> t = workerFor(QString::fromLatin1(name));
        t->Execute();
        EXPECT_FALSE(t->Completion()->Finished()) << name;
    }
    EXPECT_TRUE(manager->calls().isEmpty());

    labHost("HV1").setDown(true);   // the probe's connection raises
    std::shared_ptr<TExecThread> t = workerFor(QStringLiteral("SetMachineState"));
    // The exception has to end inside Execute(), because one that escapes a thread's function
    // terminates the process.
    EXPECT_NO_THROW(t->Execute());
    EXPECT_FALSE(t->Completion()->Finished());
}

// The status is tested when the worker runs, not when the operation is asked for. A host that is
// still connecting passes; the other states stop the worker unless SkipConnectionTest is set. A
// stopped worker leaves its completion unfinished, which is why operations on an offline host in
// the family table below wait out their full time.
TEST_F(ExecThreadTest, TheConnectionTestLetsOnlyConnectedOrConnectingHostsRun)
{
    struct Case {
        TServerStatusType status;
        bool skipTest;
        bool runs;
    };
    const Case cases[] = {
        {ssConnected, false, true},     {ssConnecting, false, true}, {ssNotConnected, false, false},
        {ssOffline, false, false},      {ssNoHyperV, false, false},  {ssUnknown, false, false},
        {ssOffline, true, true},        {ssNotConnected, true, true},
    };
    for (const Case &c : cases) {
        hv1->SetStatus(c.status);
        std::shared_ptr<TExecThread> t = workerFor(QStringLiteral("GetVirtualMachinesCPU"));
        t->SkipConnectionTest = c.skipTest;
        const int before = manager->calls().size();
        t->Execute();
        EXPECT_EQ(t->Completion()->Finished(), c.runs) << int(c.status) << c.skipTest;
        EXPECT_EQ(manager->calls().size() - before, c.runs ? 1 : 0) << int(c.status) << c.skipTest;
    }

    // Without a host nothing runs, unless the operation skips the test and its worker copes.
    std::shared_ptr<TExecThread> none = TExecThread::Create(QStringLiteral("GetVirtualMachinesCPU"));
    // Made without workerFor(), so that Server stays null while the component is set.
    none->RAVivezaz = manager.get();
    none->Execute();
    EXPECT_FALSE(none->Completion()->Finished());
}

// A path set on the thread wins over the host's. With v2 on the host, an empty thread path becomes
// v2, while a given root\virtualization stays as it is.
TEST_F(ExecThreadTest, TheHostsNamespaceIsCopiedOnlyWhenNoneWasGiven)
{
    {
        InventoryLock lock;
        hv1->StringVMIPath = QStringLiteral("root\\virtualization\\v2");
    }
    std::shared_ptr<TExecThread> empty = workerFor(QStringLiteral("GetVirtualMachinesCPU"));
    empty->Execute();
    EXPECT_EQ(empty->StringVMIPath, "root\\virtualization\\v2");

    std::shared_ptr<TExecThread> given = workerFor(QStringLiteral("GetVirtualMachinesCPU"));
    given->StringVMIPath = QStringLiteral("root\\virtualization");
    given->Execute();
    EXPECT_EQ(given->StringVMIPath, "root\\virtualization");
}

// --- The families ---------------------------------------------------------------------------------

struct FamilyCase {
    const char *what;
    // One signature for all families, so that they fit in one table; a wrapper leaves the
    // parameters it has no use for unnamed.
    bool (*run)(ProbeManager &, THyperVServerItem *, THyperVServerItem *, qint32);
    bool hostActive;
    bool componentActive;
    TServerStatusType status;
    qint64 slowMs;        // each call of the host waits this long on the clock
    qint32 waitMs;        // the query's Waitime; the others wait WMILocatorTimeOutMilliSec (5000)
    bool result;
    // Checked twice: when the operation returns and again after its worker has ended.
    TServerStatusType statusAfter;
    // False means the operation was refused before a thread was made, which is different from a
    // thread whose worker the connection test stops.
    bool threadStarts;
    bool workerRuns;      // the worker is called, in time or later
    qint64 waited;        // engine ms the operation took; -1: not looked at
};

// Stands for the reads, which take their wait as an argument. The three wrappers below have none
// and depend on the component's time-out.
bool query(ProbeManager &m, THyperVServerItem *h, THyperVServerItem *, qint32 wait)
{
    return m.GetVirtualMachineCPUInformation(h, QStringLiteral("M1"), wait);
}
bool state(ProbeManager &m, THyperVServerItem *h, THyperVServerItem *, qint32)
{
    return m.SetMachineState(h, QStringLiteral("M1"), 2);
}
bool deletion(ProbeManager &m, THyperVServerItem *h, THyperVServerItem *, qint32)
{
    return m.DestroyVirtualMachine(QStringLiteral("M1"), h);
}
// The only wrapper that uses the second host, as the destination.
bool migration(ProbeManager &m, THyperVServerItem *h, THyperVServerItem *d, qint32)
{
    return m.MigrateMachine(h, d, QStringLiteral("R1"));
}

// Queries and state changes are refused when the host or the component is inactive, and a time-out
// marks the host offline. A deletion ignores both active flags but is refused while the host is
// connecting. A migration runs even on an inactive, offline host, and its time-out leaves the
// status alone.
TEST_F(ExecThreadTest, EachFamilyRefusesWaitsAndTimesOutByItsOwnRules)
{
    const TServerStatusType on = ssConnected;
    // In "query, wait 0" the worker starts, the call returns false at once and the host stays
    // connected, since no time was allowed and so none ran out. In "query, host not connected" the
    // thread starts but its worker is stopped, so the full 1000 ms pass and the host ends up
    // offline.
    const FamilyCase cases[] = {
        // what                                   run        host   comp   status          slow  wait  result statusAfter  thread worker waited
        {"query",                                 query,     true,  true,  on,             0,    5000, true,  on,          true,  true,  -1},
        {"query, slow host in time",              query,     true,  true,  on,             2000, 5000, true,  on,          true,  true,  -1},
        {"query, inactive host",                  query,     false, true,  on,             0,    5000, false, on,          false, false, 0},
        {"query, inactive component",             query,     true,  false, on,             0,    5000, false, on,          false, false, 0},
        {"query, time-out",                       query,     true,  true,  on,             9000, 5000, false, ssOffline,   true,  true,  5000},
        {"query, wait 0",                         query,     true,  true,  on,             2000, 0,    false, on,          true,  true,  0},
        {"query, wait below 0",                   query,     true,  true,  on,             2000, -20,  false, on,          true,  true,  0},
        {"query, host offline",                   query,     true,  true,  ssOffline,      0,    5000, false, ssOffline,   true,  false, 5000},
        {"query, host not connected",             query,     true,  true,  ssNotConnected, 0,    1000, false, ssOffline,   true,  false, 1000},
        {"state",                                 state,     true,  true,  on,             0,    0,    true,  on,          true,  true,  -1},
        {"state, inactive host",                  state,     false, true,  on,             0,    0,    false, on,          false, false, 0},
        {"state, inactive component",             state,     true,  false, on,             0,    0,    false, on,          false, false, 0},
        {"state, time-out",                       state,     true,  true,  on,             9000, 0,    false, ssOffline,   true,  true,  5000},
        {"state, host offline",                   state,     true,  true,  ssOffline,      0,    0,    false, ssOffline,   true,  false, 5000},
        {"deletion, inactive host and component", deletion,  false, false, on,             0,    0,    true,  on,          true,  true,  -1},
        {"deletion, host connecting",             deletion,  true,  true,  ssConnecting,   0,    0,    false, ssConnecting, false, false, 0},
        {"deletion, time-out",                    deletion,  true,  true,  on,             9000, 0,    false, ssOffline,   true,  true,  5000},
        {"migration, inactive and offline",       migration, false, false, ssOffline,      0,    0,    true,  ssOffline,   true,  true,  -1},
        {"migration, time-out",                   migration, true,  true,  on,             9000, 0,    false, on,          true,  true,  5000},
    };
    for (const FamilyCase &c : cases) {
        // All the inputs are set anew for each row, because the rows before may have left the host
        // offline, inactive or slow.
        hv1->SetActive(c.hostActive);
        hv1->SetStatus(c.status);
        manager->SetActive(c.componentActive);
        labHost("HV1").setSlowMs(c.slowMs);
        // The clock is not reset between rows, so the time is measured as a difference.
        const qint64 start = clock->monotonicMs();
        const int callsBefore = manager->calls().size();

        EXPECT_EQ(c.run(*manager, hv1, hv2, c.waitMs), c.result) << c.what;
        EXPECT_EQ(hv1->Status(), c.statusAfter) << c.what;
        // Rows that end because the worker finished give -1, as their time depends on when the
        // wait notices it. Refusals and time-outs have an exact length.
        if (c.waited >= 0)
            EXPECT_EQ(clock->monotonicMs() - start, c.waited) << c.what;
        // This has to come before finishWorkers(), after which a thread that was wrongly started
        // would no longer be counted.
        if (!c.threadStarts)
            EXPECT_EQ(hv1->RunningWorkers, 0) << c.what << ": a refused operation made a thread";

        // A worker left behind ends alone and changes nothing of what its operation decided.
        finishWorkers();
        EXPECT_EQ(hv1->Status(), c.statusAfter) << c.what << ", after the late worker";
        // Counted after the workers have ended, so that late ones are included: "query, time-out"
        // returns false after 5000 ms and still has one call here.
        EXPECT_EQ(manager->calls().size() - callsBefore, c.workerRuns ? 1 : 0) << c.what;
        EXPECT_EQ(hv2->Status(), ssConnected) << c.what << ": the destination host";
    }
}

// The host is far slower than either wait, so both operations can end only by their deadlines.
TEST_F(ExecThreadTest, TheWaitStepsOnTheEngineClockUpToItsDeadline)
{
    labHost("HV1").setSlowMs(600000);
    const qint64 start = clock->monotonicMs();
    EXPECT_FALSE(manager->GetVirtualMachineCPUInformation(hv1, QStringLiteral("M1"), 1234));
    // 100 ms steps until the deadline has passed.
    EXPECT_EQ(clock->monotonicMs() - start, 1300);
    EXPECT_EQ(hv1->Status(), ssOffline);

    // SetMachineState has no wait argument and takes this setting. As 2000 is a multiple of the
    // step, the second wait does not overshoot.
    manager->SetWMILocatorTimeOutMilliSec(2000);
    // The first time-out marked the host offline; both waits should start from a connected host.
    hv1->SetStatus(ssConnected);
    const qint64 again = clock->monotonicMs();
    EXPECT_FALSE(manager->SetMachineState(hv1, QStringLiteral("M1"), 2));
    EXPECT_EQ(clock->monotonicMs() - again, 2000);
}

TEST_F(ExecThreadTest, AHostThatNeverAnswersTimesOutAndItsWorkerEndsAlone)
{
    manager->SetWMILocatorTimeOutMilliSec(300);
    labHost("HV1").hang();
    EXPECT_FALSE(manager->ShutdownMachine(hv1, QStringLiteral("M1"), QStringLiteral("Just do it...")));
    EXPECT_EQ(hv1->Status(), ssOffline);
    // The operation has returned, but its stuck worker still counts as running on the host until
    // the lab lets it go.
    EXPECT_EQ(hv1->RunningWorkers, 1);
    labHost("HV1").release();
    finishWorkers();
    // The worker got its answer after the release and recorded the call. That late success does
    // not bring the host back from offline.
    EXPECT_EQ(manager->calls(), QStringList{"ShutdownMachineInt M1 Just do it... HV1"});
    EXPECT_EQ(hv1->Status(), ssOffline);
}

TEST_F(ExecThreadTest, ALateWorkerReadsItsOwnCopyOfTheCallersBag)
{
    // Longer than the default wait of 5000 ms, so the operation gives up while its worker has not
    // yet read the bag.
    labHost("HV1").setSlowMs(9000);
    auto bag = std::make_unique<TPropertyBag>();
    bag->Add(QStringLiteral("VirtualQuantity"), 4096);
    bag->Add(QStringLiteral("DynamicMemoryEnabled"), true);
    EXPECT_FALSE(manager->SetVirtualMachineMemory(QStringLiteral("M1"), hv1, bag.get()));
    bag.reset();   // the caller frees its bag once the operation has returned
    finishWorkers();
    // Both entries must be complete although the original bag was freed before the worker read
    // them.
    EXPECT_EQ(manager->calls(), QStringList{"SetVirtualMachineMemoryInt M1 HV1 VirtualQuantity=4096,DynamicMemoryEnabled=true"});
}

TEST_F(ExecThreadTest, EventsAndRelaysRunDuringTheWaitAndMayNestAnotherOperation)
{
    labHost("HV1").setSlowMs(1500);
    bool nested = false;
    bool relayed = false;
    // Queued, so it does not run here but when the wait below processes events. It then starts a
    // second operation inside the first.
    QMetaObject::invokeMethod(qApp, [&] { nested = manager->GetVirtualMachinesCPU(hv2, 5000, QString()); },
                              Qt::QueuedConnection);
    std::thread raiser([&] { GuiRelay::instance().synchronize([&] { relayed = true; }); });
    // The relay has to be pending before the wait begins. Otherwise the operation could be over
    // before the thread asks, and the join below would wait for a relay that nobody serves.
    while (GuiRelay::instance().pendingCount() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(manager->GetVirtualMachineGlobSettings(hv1, QStringLiteral("M1"), 5000));
    raiser.join();
    EXPECT_TRUE(nested);
    EXPECT_TRUE(relayed);
    // The nested call is recorded first, because HV2 answers at once while HV1 takes its 1500 ms.
    // The blank after HV2 comes from the empty machine name.
    EXPECT_EQ(manager->calls(), (QStringList{"GetVirtualMachinesCPUInt HV2 ", "GetVirtualMachineGlobSettingsInt HV1 M1"}));
}

TEST_F(ExecThreadTest, AHostRemovedDuringTheWaitIsNotTouchedAfterIt)
{
    // The worker runs nothing (the host is offline), so the operation waits out its deadline while
    // a handler frees the host; the time-out must not write to it.
    hv1->SetStatus(ssOffline);
    // Runs from the event processing inside the wait, so the host goes while the operation still
    // holds a pointer to it.
    QMetaObject::invokeMethod(qApp, [&] { delete hv1; }, Qt::QueuedConnection);
    EXPECT_FALSE(manager->SetMachineState(hv1, QStringLiteral("M1"), 3));
    // A deleted host leaves the collection by itself; of the two that SetUp added, HV2 remains.
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 1);
    hv1 = nullptr;
}

TEST_F(ExecThreadTest, FreeingAHostWaitsForItsRunningWorker)
{
    labHost("HV1").setSlowMs(3000);
    bool freed = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            // The delete blocks this thread, which would otherwise step the clock in its wait.
            // Without a driver the worker's 3000 ms would never pass and the destruction would
            // never end.
            ClockDriver driver(*clock);
            delete hv1;
            freed = true;
        },
        Qt::QueuedConnection);
    // The handler frees the host while its worker is busy; the destruction lets the worker end first,
    // so the operation sees it finished and does not touch the host.
    EXPECT_TRUE(manager->SetMachineState(hv1, QStringLiteral("M1"), 2));
    // Makes sure that the handler really ran during the wait; without it the operation would also
    // return true, but with the host still there.
    EXPECT_TRUE(freed);
    EXPECT_EQ(manager->calls(), QStringList{"SetMachineStateInt M1 2 HV1"});
    hv1 = nullptr;
}

// A null host must be refused before its status or flags are read, also by the deletion, which
// ignores the active flags. The empty call list shows that no worker got as far as recording.
TEST_F(ExecThreadTest, OperationsWithoutAHostAreRefused)
{
    EXPECT_FALSE(manager->GetVirtualMachineRecources(nullptr, QStringLiteral("M1"), 5000));
    EXPECT_FALSE(manager->SetMachineState(nullptr, QStringLiteral("M1"), 2));
    EXPECT_FALSE(manager->DestroyVirtualMachine(QStringLiteral("M1"), nullptr));
    EXPECT_FALSE(manager->BringOnlineOffline(nullptr, QStringLiteral("R1"), true, 30));
    EXPECT_TRUE(manager->calls().isEmpty());
}

} // namespace

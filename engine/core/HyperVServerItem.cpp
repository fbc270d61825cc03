/*
 * Manages the life of a registered Hyper-V host, from building it and its owned lists to freeing
 * it once nothing runs for it any more. The collection creates and configures a host under
 * InventoryLock and starts its polling threads only after releasing the lock. Removal runs in the
 * opposite order: the host leaves the collection under the lock, its threads are told to stop, and
 * a separate thread runs the destructor, which waits for workers and threads before it takes the
 * lock. The load histories are string lists that call back into their host after a change, and the
 * host trims them there.
 */
#include "engine/core/HyperVServerItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/ServerThread.h"
#include "engine/core/SwitchPortItem.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/WMIEventLogList.h"
#include "platform/Clock.h"

#include <stdexcept>
#include <thread>

namespace {
// A step of the destruction that may fail without stopping the others.
template <class Step>
void guarded(Step step) noexcept
{
    // Destructors are noexcept by default, so an exception that escaped from one of their steps
    // would end the process.
    try {
        step();
    } catch (...) {
    }
}

constexpr qint64 kPollsBackMs = 65000;
constexpr int kHistoryLength = 240;
} // namespace

// --- TNotifyStringList ---------------------------------------------------------------------------

int TNotifyStringList::Count() const
{
    InventoryLock lock;
    return int(m_items.size());
}

QString TNotifyStringList::Strings(int Index) const
{
    InventoryLock lock;
    if (Index < 0 || Index >= m_items.size())
        throw EStringListError(Index);
    return m_items[Index];
}

void TNotifyStringList::Insert(int Index, const QString &S)
{
    InventoryLock lock;
    // Index may equal the size here, which appends; Strings and Delete stop one lower. With 3
    // entries, Insert takes 0 to 3 and Delete 0 to 2.
    if (Index < 0 || Index > m_items.size())
        throw EStringListError(Index);
    m_items.insert(Index, S);
    // The handler runs with InventoryLock still held and takes it again through Count and Delete,
    // so the lock has to allow re-entry on the same thread.
    changed();
}

void TNotifyStringList::Add(const QString &S)
{
    InventoryLock lock;
    m_items.append(S);
    changed();
}

void TNotifyStringList::Delete(int Index)
{
    InventoryLock lock;
    if (Index < 0 || Index >= m_items.size())
        throw EStringListError(Index);
    m_items.removeAt(Index);
    changed();
}

void TNotifyStringList::Clear()
{
    InventoryLock lock;
    m_items.clear();
    changed();
}

QStringList TNotifyStringList::Items() const
{
    InventoryLock lock;
    return m_items;
}

void TNotifyStringList::changed()
{
    // A handler that changes the list itself is not called again for its own changes.
    thread_local const TNotifyStringList *inHandler = nullptr;
    // CPUHistoryAdd deletes from the list it is called for, and each Delete comes back here. The
    // marker ends that recursion. It is kept per thread and names one list, so a handler that
    // changes a different list still triggers that list's handler.
    if (!OnChange || inHandler == this)
        return;
    const TNotifyStringList *outer = inHandler;
    inHandler = this;
    try {
        OnChange(this);
    } catch (...) {
        // Restored on a throw as well; otherwise this thread would go on taking the list for one
        // inside its handler and skip OnChange for its later changes.
        inHandler = outer;
        throw;
    }
    inHandler = outer;
}

// --- THyperVServerItem ---------------------------------------------------------------------------

THyperVServerItem::THyperVServerItem(TCollection *Collection)
    : TCollectionItem(Collection), ItemSerial(NewItemSerial())
{
    InventoryLock lock;
    FVMList = std::make_unique<TVMList>();
    FVMList->MyServerItem = this;

    FStatus = ssNotConnected;
    FInstanceGUID = THyperV_Manager::CreateGuid(true);

    FHyperVNWSwitchCollection = std::make_unique<THyperVNWSwitchCollection>(this);
    FHyperVNWSwitchPortCollection = std::make_unique<THyperVNWSwitchPortCollection>(this);
    FConcreteJobCollection = std::make_unique<TConcreteJobCollection>(this);
    FServerLogicalDisksCollection = std::make_unique<TServerLogicalDisksCollection>(this);
    FServerPhysicalDisksCollection = std::make_unique<TServerPhysicalDisksCollection>(this);

    CPUHistory = std::make_unique<TNotifyStringList>();
    // Both histories share one handler, which tells them apart by Sender. Capturing the bare this
    // holds because the host owns the lists and frees them in its destructor.
    CPUHistory->OnChange = [this](TNotifyStringList *Sender) { CPUHistoryAdd(Sender); };
    MemHistory = std::make_unique<TNotifyStringList>();
    MemHistory->OnChange = [this](TNotifyStringList *Sender) { CPUHistoryAdd(Sender); };

    FActive = false;
    FRDPPort = QStringLiteral("2179");

    FEventLogList = new TqlWMIEventLogList();
    FEventLogList->SetUpdateIntervall(30000);
    FEventLogList->SetPageSize(20);

    ResetPolls();

    // The polling threads start once the collection has set MyRAVivezaz and UnCryptedConnection
    // (StartPollingThreads).
}

THyperVServerItem::~THyperVServerItem()
{
    // A blocking operation's worker that still runs for this host ends before anything goes.
    guarded([&] { WaitForWorkers(); });
    // The threads are stopped without the lock held: a pass they are finishing may need it.
    guarded([&] { StopPollingThreads(); });

    // Taken only now that workers and polling threads have ended, and held for the rest of the
    // teardown, so other threads that use the lock don't see a half-emptied host.
    InventoryLock lock;
    guarded([&] {
        // A machine that is already gone is not freed again; one taken leaves without a host, so
        // that its destructor does not look for itself in the list being emptied.
        while (!FVMList->IsEmpty())
            if (TVirtualMachineItem *vm = FVMList->TakeLast()) {
                vm->FHost = nullptr;
                delete vm;
            }
        // A machine that names this host without being in its list outlives it without a host.
        if (TVirtualMachineCollection *machines = MyRAVivezaz ? MyRAVivezaz->VirtualMachineCollection() : nullptr)
            for (int i = 0; i < machines->Count(); ++i)
                if (machines->GetItem(i)->FHost == this)
                    machines->GetItem(i)->FHost = nullptr;
        FVMList.reset();
    });
    guarded([&] { CPUHistory.reset(); });
    guarded([&] { MemHistory.reset(); });
    guarded([&] { FHyperVNWSwitchCollection.reset(); });
    guarded([&] { FHyperVNWSwitchPortCollection.reset(); });
    guarded([&] { FConcreteJobCollection.reset(); });
    guarded([&] { FServerLogicalDisksCollection.reset(); });
    guarded([&] { FServerPhysicalDisksCollection.reset(); });
    delete FEventLogList;
    FEventLogList = nullptr;
    // For a host that went through Remove this call has been made before; a host deleted directly
    // gets it only here.
    if (MyRAVivezaz)
        MyRAVivezaz->ItemFreed(this);
    // A directly deleted host leaves its collection here, and the loop in the collection's
    // destructor relies on that to reach a count of zero. The cast works there because that loop
    // runs in the derived destructor's body, before the object is reduced to its base class.
    if (auto *hosts = dynamic_cast<THyperVServerCollection *>(Collection()))
        hosts->Detach(this);
}

void THyperVServerItem::StartPollingThreads()
{
    // With polling switched off in the manager both thread pointers stay null, which the stop
    // methods accept. A host without a manager does get its threads.
    if (MyRAVivezaz && !MyRAVivezaz->PollingThreads())
        return;
    UpdateThread = new TServerThread(this, false);
    UpdateFocusedMThread = new TServerThread(this, true);
}

void THyperVServerItem::TerminatePollingThreads()
{
    for (TServerThread *thread : {UpdateThread, UpdateFocusedMThread})
        if (thread)
            thread->Terminate();
}

void THyperVServerItem::StopPollingThreads()
{
    // Both are told first, so that neither waits for the other's pass to end.
    TerminatePollingThreads();
    // The exchange leaves null behind, so a second call deletes nothing.
    delete std::exchange(UpdateThread, nullptr);
    delete std::exchange(UpdateFocusedMThread, nullptr);
}

void THyperVServerItem::ResetPolls()
{
    // The clock is read once, so all five stamps are equal: at 12:00:00 they become 11:58:55.
    const platform::TDateTime back = platform::incMilliSeconds(platform::Clock::current().now(), -kPollsBackMs);
    LastGot_Msvm_ComputerSystem = back;
    LastGot_Msvm_HeartbeatComponent = back;
    LastGot_Msvm_VirtualSystemsettingData = back;
    LastGotConcreteJobs = back;
    LastPoll = back;
}

QString THyperVServerItem::UpTimeAsString() const
{
    return UpTimeText(platform::milliSecondsBetween(FLastBootTime.load(), platform::Clock::current().now()));
}

QString THyperVServerItem::ServerStatusAsString(TServerStatusType AStatus)
{
    switch (AStatus) {
    case ssUnknown: return QStringLiteral("Unknown");
    case ssNotConnected: return QStringLiteral("Not Connected");
    case ssConnecting: return QStringLiteral("Connecting");
    case ssConnected: return QStringLiteral("Connected");
    case ssNoHyperV: return QStringLiteral("No Hyper-V");
    case ssOffline: return QStringLiteral("Offline");
    }
    // Reached for a value that none of the cases names, such as a number cast to the type.
    return QStringLiteral("Unknown");
}

QString THyperVServerItem::ResourceStateAsString(qint32 AState)
{
    switch (AState) {
    case 0: return QStringLiteral("Inherited");
    case 1: return QStringLiteral("TBD");
    case 2: return QStringLiteral("Online");
    case 3: return QStringLiteral("Offline");
    case 4: return QStringLiteral("Failed");
    case 128: return QStringLiteral("Pending");
    case 129: return QStringLiteral("Online Pending");
    case 130: return QStringLiteral("Offline Pending");
    case -1: return QStringLiteral("State Unknown");
    default: return QStringLiteral("Unknown");
    }
}

void THyperVServerItem::CPUHistoryAdd(TNotifyStringList *Sender)
{
    try {
        // With 240 entries, inserting a new one at 0 makes 241; Delete(240) drops the last and the
        // loop ends. An entry appended to a full list would itself be the one dropped.
        while (Sender->Count() > kHistoryLength)
            Sender->Delete(Sender->Count() - 1);
    } catch (...) {
    }
}

void THyperVServerItem::SetHVCluster(THyperVClusterItem *ACluster)
{
    THyperVClusterItem *none = nullptr;
    // Compare and store are one atomic step, so of two threads setting a cluster at the same time
    // the first wins and the other's value is dropped.
    FHyperVCluster.compare_exchange_strong(none, ACluster);
}

// --- THyperVServerCollection ---------------------------------------------------------------------

THyperVServerCollection::THyperVServerCollection(THyperV_Manager *AOwner) : MyRAVivezaz(AOwner) {}

THyperVServerCollection::~THyperVServerCollection()
{
    // Each host waits for its threads, so none is freed with the lock held.
    for (;;) {
        THyperVServerItem *last;
        {
            InventoryLock lock;
            if (Count() == 0)
                break;
            last = GetItem(Count() - 1);
        }
        delete last;
    }
    // The freeing threads started by Remove still count down m_removing, a member of this
    // collection, so it must outlive them.
    WaitForRemovedHosts();
}

void THyperVServerCollection::Remove(THyperVServerItem *AServer)
{
    {
        InventoryLock lock;
        // Membership test and removal share one lock, so when two threads remove the same host,
        // the second no longer finds it and only one goes on to free it.
        if (!AServer || !Contains(AServer))
            return;
        // From here on no worker starts for it, and its threads' events are no longer raised.
        AServer->Destroying = true;
        AServer->FActive = false;
        RemoveItem(AServer);
    }
    // Done before the freeing thread starts, while the host surely still exists, and after the
    // lock is released.
    if (MyRAVivezaz) {
        MyRAVivezaz->ClearMachines(AServer);
        MyRAVivezaz->ItemFreed(AServer);
    }
    AServer->TerminatePollingThreads();
    GuiRelay::instance().wakeWaiters();

    // Counted before the thread exists, so its decrement cannot come first and a
    // WaitForRemovedHosts called right after Remove sees the host as pending.
    ++m_removing;
    try {
        std::thread([this, AServer] {
            // The destructor waits for the host's polling threads and workers.
            delete AServer;
            // The collection may be gone as soon as the count drops: nothing of it is touched after.
            std::atomic<int> &removing = m_removing;
            --removing;
            GuiRelay::instance().wakeWaiters();
        }).detach();
    } catch (...) {
        // If no thread can be started, the count is taken back and the host is freed on the
        // calling thread, so Remove then blocks until its threads and workers have ended.
        --m_removing;
        delete AServer;
    }
}

void THyperVServerCollection::Delete(int Index)
{
    Remove(GetItem(Index));
}

void THyperVServerCollection::Clear()
{
    for (;;) {
        THyperVServerItem *last;
        {
            InventoryLock lock;
            if (Count() == 0)
                return;
            // The lock is released before Remove, which takes it only for its own first part.
            // Clear returns once the collection is empty, though removed hosts may still be in the
            // process of being freed.
            last = GetItem(Count() - 1);
        }
        Remove(last);
    }
}

void THyperVServerCollection::WaitForRemovedHosts()
{
    GuiRelay::instance().waitFor([this] { return m_removing.load() == 0; });
}

THyperVServerItem *THyperVServerCollection::Add()
{
    THyperVServerItem *item;
    {
        InventoryLock lock;
        item = Configure(new THyperVServerItem(this));
    }
    item->StartPollingThreads();
    return item;
}

THyperVServerItem *THyperVServerCollection::Insert(int Index)
{
    THyperVServerItem *item;
    {
        InventoryLock lock;
        // Checked before the host is built, because its constructor already enters it in the
        // collection.
        if (Index < 0 || Index > Count())
            throw std::out_of_range("host index out of range");
        item = new THyperVServerItem(this);
        // The new host starts at the end and is then moved: with 3 hosts, Insert(1) creates it at
        // 3 and shifts it to 1.
        item->SetIndex(Index);
        Configure(item);
    }
    // Started outside the lock and after Configure, since the threads read what Configure sets.
    item->StartPollingThreads();
    return item;
}

THyperVServerItem *THyperVServerCollection::Configure(THyperVServerItem *item)
{
    item->MyRAVivezaz = MyRAVivezaz;
    // Copied at this moment, and false without a manager; a later change of the manager's flag is
    // not carried over here.
    item->UnCryptedConnection = MyRAVivezaz && MyRAVivezaz->UnCryptedConnection.load();
    item->FHyperVNWSwitchCollection->MyRAVivezaz = MyRAVivezaz;
    item->FHyperVNWSwitchPortCollection->MyRAVivezaz = MyRAVivezaz;
    return item;
}

void THyperVServerCollection::Detach(THyperVServerItem *item)
{
    RemoveItem(item);
}

THyperVServerItem *THyperVServerCollection::ItemByName(const THyperVClusterItem *ACluster, const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVServerItem *h) {
        return h->FHyperVCluster.load() == ACluster && SameTextAZ(h->FServerNameOrIP, AName);
    });
}

bool THyperVServerCollection::Holds(const THyperVServerItem *AServer, uint64_t serial) const
{
    InventoryLock lock;
    // The serial is read last because AServer may point to a freed host. If a new host with serial
    // 8 now sits at the address where 7 was, asking for 7 gives false.
    return AServer && Contains(AServer) && AServer->ItemSerial == serial;
}

THyperVServerItem *THyperVServerCollection::ItemBySerial(uint64_t serial) const
{
    InventoryLock lock;
    return m_bySerial.find(*this, serial);
}

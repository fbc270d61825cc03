// The steady cost of polling: 10, 50 and 200 lab hosts of 50 machines each, polled by their two
// threads at the management window's intervals, with an event loop on the GUI thread that serves
// their events and the inventory tree's handlers (each host's event refreshes that host's rows, a
// burst of them in one pass). Lab time runs on a clock kSpeed times faster than real time, on
// which every thread sleeps on its own. The engine's processor time per second of polling is
// measured apart from the lab's own (the time the threads spend inside the hosts' calls) and from
// the GUI thread's, so that its growth with the number of hosts can be seen.
//
// And the engine's heap per machine after the first inventory of 200 hosts of 50 machines, read
// from the allocator: what freeing the component gives back, apart from what the lab holds.
//
// Counters: engine_cpu_ms_per_s, gui_cpu_ms_per_s and lab_cpu_ms_per_s (per second of polling),
// engine_per_lab, engine_cpu_us_per_vm_s, refreshes_per_s; engine_bytes_per_vm, lab_bytes_per_vm.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"
#include "orsk/tree/InventoryReader.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"
#include "wmi/Provider.h"

#include "ScaledClock.h"
#include "TimedHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QSet>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kMachinesPerHost = 50;
constexpr qint64 kPassMs = 200;
constexpr double kSpeed = 5;   // lab milliseconds per real millisecond

int64_t cpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString hostName(int i)
{
    return QStringLiteral("HVPOLL%1").arg(i, 3, 10, QLatin1Char('0'));
}

// The local computer (for the pings) and the hosts, each reached through the timer.
struct PollingLab {
    PollingLab(int hosts, std::shared_ptr<platform::Clock> clock)
    {
        lab::LabDescription description;
        lab::HostDescription local;
        local.name = QStringLiteral(".");
        description.hosts.push_back(local);
        for (int i = 0; i < hosts; ++i) {
            lab::HostDescription h;
            h.name = hostName(i);
            h.generation = lab::Generation::W2012R2;
            h.machines = lab::generateMachines(h.name, kMachinesPerHost);
            description.hosts.push_back(h);
        }
        lab = std::make_unique<lab::Lab>(description, lab::LabOptions{std::move(clock), QStringLiteral("benchpc")});
        for (const lab::HostDescription &h : description.hosts) {
            wmi::Directory::global()->add(h.name, std::make_shared<bench::TimedHost>(lab->host(h.name), bench::threadCpuNs, labNs));
            names << h.name;
        }
    }
    ~PollingLab()
    {
        for (const QString &name : names)
            wmi::Directory::global()->remove(name);
    }
    double labCpuMs() const { return double(labNs->load()) / 1e6; }

    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<std::atomic<int64_t>> labNs = std::make_shared<std::atomic<int64_t>>(0);
    QStringList names;
};

// The management window's settings.
void configure(THyperV_Manager &manager)
{
    manager.SetWMILocatorTimeOutMilliSec(10000);
    manager.SetPollMachinesMilliSec(10000);
    manager.SetPollFocusedMachineMilliSec(2000);
    manager.SetPollJobsMilliSec(3000);
    manager.SetPollServerDisksMilliSec(60000);
    manager.SetPollServerDisksActive(true);
    manager.SetPollServerPerfDataMilliSec(12000);
    manager.SetPollServerPerfData(true);
    manager.SetReconnectMilliSec(10000);
}

// Serves the GUI thread's events for that long in lab time.
void poll(const bench::ScaledClock &clock, qint64 labMs)
{
    QEventLoop loop;
    QTimer::singleShot(int(double(labMs) / clock.speed()), &loop, &QEventLoop::quit);
    loop.exec();
}

// The tree's handlers: a host's event marks its rows, and one posted pass refreshes the rows of
// every host marked until then.
struct Tree {
    explicit Tree(THyperV_Manager &manager) : manager(manager)
    {
        view.setModel(model);
        view.resize(1200, 800);
        view.show();
        manager.OnMachinesUpdated = [this](THyperVServerItem *host) { mark(host); };
        manager.OnServerPerfDataUpdated = [this](THyperVServerItem *host) { mark(host); };
    }
    ~Tree()
    {
        manager.OnMachinesUpdated = nullptr;
        manager.OnServerPerfDataUpdated = nullptr;
    }
    void mark(THyperVServerItem *host)
    {
        hosts.insert(host->ItemSerial);
        if (posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(&view, [this] { refresh(); }, Qt::QueuedConnection);
    }
    void refresh()
    {
        posted = false;
        ++passes;
        for (const uint64_t serial : std::exchange(hosts, {})) {
            orsk::NodeKey top;
            const std::vector<orsk::NodeValues> rows = orsk::readHostSubtree(manager, serial, top);
            if (!rows.empty() && !model->applySubtree(top, rows))
                model->apply(orsk::readInventory(manager));
        }
    }

    THyperV_Manager &manager;
    QTreeView view;
    orsk::InventoryTreeModel *model = new orsk::InventoryTreeModel(&view);
    QSet<uint64_t> hosts;
    bool posted = false;
    quint64 passes = 0;
};

void BM_SteadyPolling(benchmark::State &state)
{
    const int hosts = int(state.range(0));
    auto clock = std::make_shared<bench::ScaledClock>(kSpeed);
    platform::Clock::install(clock);
    double engineMs = 0, guiMs = 0, labMs = 0, polledSeconds = 0;
    quint64 refreshes = 0;
    {
        PollingLab lab(hosts, clock);
        auto manager = std::make_unique<THyperV_Manager>();
        configure(*manager);
        auto tree = std::make_unique<Tree>(*manager);
        manager->SetActive(true);
        for (int i = 0; i < hosts; ++i) {
            THyperVServerItem *host = manager->HyperVServerCollection()->Add();
            host->SetServerNameOrIP(hostName(i));
            host->SetActive(true);
        }
        tree->model->apply(orsk::readInventory(*manager));
        // The threads connect their hosts and make their first reads; then the focused machine.
        poll(*clock, 70000);
        int connected = 0;
        for (int i = 0; i < hosts; ++i)
            connected += manager->HyperVServerCollection()->GetItem(i)->Status() == ssConnected;
        const int machines = manager->VirtualMachineCollection()->Count();
        if (connected != hosts || machines != hosts * kMachinesPerHost) {
            state.SkipWithError("not every host was connected and read");
        } else {
            tree->model->apply(orsk::readInventory(*manager));
            manager->SelectMachine(manager->VirtualMachineCollection()->GetItem(0));
            poll(*clock, 10000);
            for (auto _ : state) {
                // A minute of polling: every interval comes round at least once.
                const int64_t process = cpuNs(CLOCK_PROCESS_CPUTIME_ID), gui = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                const double labBefore = lab.labCpuMs();
                const quint64 passesBefore = tree->passes;
                const qint64 start = clock->monotonicMs();
                poll(*clock, 60000);
                const double seconds = double(clock->monotonicMs() - start) / 1e3;
                const double guiSpent = double(cpuNs(CLOCK_THREAD_CPUTIME_ID) - gui) / 1e6;
                const double threadsMs = double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - process) / 1e6 - guiSpent;
                const double labSpent = lab.labCpuMs() - labBefore;
                labMs += labSpent;
                engineMs += threadsMs - labSpent;
                guiMs += guiSpent;
                refreshes += tree->passes - passesBefore;
                polledSeconds += seconds;
            }
        }
        tree.reset();
        manager.reset();
    }
    platform::Clock::install(nullptr);
    if (polledSeconds > 0) {
        // The lab's time on the GUI thread (blocking reads there) counts as the lab's.
        state.counters["engine_cpu_ms_per_s"] = engineMs / polledSeconds;
        state.counters["gui_cpu_ms_per_s"] = guiMs / polledSeconds;
        state.counters["lab_cpu_ms_per_s"] = labMs / polledSeconds;
        state.counters["engine_per_lab"] = labMs > 0 ? engineMs / labMs : 0;
        state.counters["engine_cpu_us_per_vm_s"] = engineMs * 1000.0 / polledSeconds / (hosts * kMachinesPerHost);
        state.counters["refreshes_per_s"] = double(refreshes) / polledSeconds;
    }
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The first inventory of every host through the blocking connection read, without polling threads.
void BM_HeapAfterFirstInventory(benchmark::State &state)
{
    const int hosts = int(state.range(0));
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    double engineBytes = 0, labBytes = 0;
    int runs = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto lab = std::make_unique<PollingLab>(hosts, clock);
        auto manager = std::make_unique<THyperV_Manager>();
        configure(*manager);
        manager->SetPollingThreads(false);
        manager->SetActive(true);
        for (int i = 0; i < hosts; ++i) {
            THyperVServerItem *host = manager->HyperVServerCollection()->Add();
            host->SetServerNameOrIP(hostName(i));
            host->ConnectInt();
        }
        if (manager->VirtualMachineCollection()->Count() != hosts * kMachinesPerHost) {
            state.SkipWithError("the first inventory did not find every machine");
            break;
        }
        const size_t withInventory = heapInUse();
        manager.reset();
        const size_t labOnly = heapInUse();
        engineBytes += double(withInventory) - double(labOnly);
        labBytes += double(labOnly) - double(before);
        ++runs;
        lab.reset();
    }
    platform::Clock::install(nullptr);
    if (runs > 0) {
        const double machines = double(hosts) * kMachinesPerHost * runs;
        state.counters["engine_bytes_per_vm"] = engineBytes / machines;
        state.counters["lab_bytes_per_vm"] = labBytes / machines;
    }
}

} // namespace

BENCHMARK(BM_SteadyPolling)->Arg(10)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeapAfterFirstInventory)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The management window's inventory tree: one full refresh (read the engine's rows under the
// inventory lock, bring the model in line, let the view lay out and paint) with 1,000 and 10,000
// machines on 20 and 200 hosts, on the offscreen platform. "Fill" builds the tree from nothing;
// "Update" refreshes a tree whose hosts are expanded after a poll changed every machine's load;
// "Read" is the reading alone, "Apply" the reading and the model without a view, after a poll
// that changed every machine or a tenth of them.
//
// Counters: ms_per_refresh and us_per_machine, time on the GUI thread.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/InventoryReader.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/NodeIcon.h"
#include "orsk/tree/TreeItemDelegate.h"

#include <QApplication>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

struct Inventory {
    Inventory(int machines, int hosts)
    {
        manager->SetPollingThreads(false);
        for (int h = 0; h < hosts; ++h) {
            THyperVServerItem *host = manager->HyperVServerCollection()->Add();
            InventoryLock lock;
            host->FServerNameOrIP = QStringLiteral("HV%1").arg(h, 3, 10, QLatin1Char('0'));
            host->FDescription = host->FServerNameOrIP;
            host->FOperatingSystem = QStringLiteral("Microsoft Windows Server 2012 R2 Datacenter");
            host->SetStatus(ssConnected);
            for (int m = h; m < machines; m += hosts) {
                TVirtualMachineItem *vm = manager->VirtualMachineCollection()->Add(host, wmi2012R2);
                vm->FName = QStringLiteral("VM-%1").arg(m);
                vm->FElementName = QStringLiteral("Machine %1").arg(m, 5, 10, QLatin1Char('0'));
                vm->FEnabledState = m % 3 == 0 ? 3 : 2;
                vm->FCPULoad = m % 100;
                vm->FMemoryVirtualQuantity = 2048;
                vm->FMemory = 1500;
                vm->FUptime = 3600000;
                vm->FGuestOperatingSystem = QStringLiteral("Windows Server 2012 R2 Standard");
                vm->FHBStatusDescriptions = QStringLiteral("OK");
            }
        }
    }
    // A poll that changed the load of every machine, or of percent of them.
    void poll(int round, int percent = 100)
    {
        InventoryLock lock;
        TVirtualMachineCollection *machines = manager->VirtualMachineCollection();
        for (int i = 0; i < machines->Count(); ++i)
            if (i % 100 < percent)
                machines->GetItem(i)->FCPULoad = (i + round) % 100;
    }

    std::unique_ptr<THyperV_Manager> manager = std::make_unique<THyperV_Manager>();
};

struct TreeView {
    TreeView()
    {
        view.setUniformRowHeights(true);
        view.setItemDelegate(new orsk::TreeItemDelegate(&view));
        view.setIconSize(orsk::kNodeIconSize);
        view.resize(1200, 800);
        view.show();
    }
    void refresh(THyperV_Manager &manager)
    {
        model->apply(orsk::readInventory(manager, model));   // as the window reads, against what it shows
        QCoreApplication::processEvents();   // the view's layout and paint
    }
    QTreeView view;
    orsk::InventoryTreeModel *model = new orsk::InventoryTreeModel(&view);
};

void report(benchmark::State &state, double seconds, int machines)
{
    const double perRefresh = seconds / double(state.iterations());
    state.counters["ms_per_refresh"] = perRefresh * 1e3;
    state.counters["us_per_machine"] = perRefresh * 1e6 / machines;
}

void BM_TreeFill(benchmark::State &state)
{
    const int machines = int(state.range(0));
    Inventory inventory(machines, int(state.range(1)));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<TreeView>();
        tree->view.setModel(tree->model);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const auto start = Clock::now();
        tree->refresh(*inventory.manager);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    report(state, seconds, machines);
}

void BM_TreeUpdate(benchmark::State &state)
{
    const int machines = int(state.range(0));
    Inventory inventory(machines, int(state.range(1)));
    TreeView tree;
    tree.view.setModel(tree.model);
    tree.refresh(*inventory.manager);
    tree.view.expandToDepth(0);
    QCoreApplication::processEvents();
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inventory.poll(++round);
        state.ResumeTiming();
        const auto start = Clock::now();
        tree.refresh(*inventory.manager);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, seconds, machines);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int machines : {1000, 10000})
        for (int hosts : {20, 200})
            b->Args({machines, hosts});
    b->ArgNames({"machines", "hosts"})->Unit(benchmark::kMillisecond);
}

// The reading alone, and the reading with the model brought in line (no view).
void BM_TreeRead(benchmark::State &state)
{
    const int machines = int(state.range(0));
    Inventory inventory(machines, int(state.range(1)));
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inventory.poll(++round);
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(orsk::readInventory(*inventory.manager));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, seconds, machines);
}

void BM_TreeApply(benchmark::State &state)
{
    const int machines = int(state.range(0));
    Inventory inventory(machines, int(state.range(1)));
    orsk::InventoryTreeModel model;
    model.apply(orsk::readInventory(*inventory.manager));
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inventory.poll(++round, int(state.range(2)));
        state.ResumeTiming();
        const auto start = Clock::now();
        model.apply(orsk::readInventory(*inventory.manager, &model));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, seconds, machines);
}

BENCHMARK(BM_TreeFill)->Apply(sizes);
BENCHMARK(BM_TreeRead)->Apply(sizes);
// The share of machines whose values the poll changed, in percent.
BENCHMARK(BM_TreeApply)->ArgsProduct({{1000, 10000}, {20, 200}, {100, 10, 0}})->ArgNames({"machines", "hosts", "changed"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeUpdate)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One all-machine summary refresh of one host, as the general machine poll runs it, with 10, 100
// and 1,000 machines. The lab's own time (inside the host's calls) is measured apart from the rest,
// so that what the engine adds per machine can be seen to stay flat as the inventory grows.
//
// Counters: lab_ms and engine_ms per refresh, engine_per_lab (their ratio), engine_us_per_vm.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"
#include "wmi/Provider.h"

#include "TimedHost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

const QString kHost = QStringLiteral("HVBENCH");
const QString kGeneralPoll = QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");

using Clock = std::chrono::steady_clock;

struct BenchHost {
    explicit BenchHost(int machines)
    {
        lab::HostDescription h;
        h.name = kHost;
        h.generation = lab::Generation::W2012R2;
        h.machines = lab::generateMachines(kHost, machines);
        lab = std::make_unique<lab::Lab>(lab::LabDescription{{h}}, lab::LabOptions{nullptr, QStringLiteral("benchpc")});
        timer = std::make_shared<bench::TimedHost>(lab->host(kHost), bench::wallNs);
        wmi::Directory::global()->add(kHost, timer);

        manager = std::make_unique<THyperV_Manager>();

        manager->SetPollingThreads(false);
        server = manager->HyperVServerCollection()->Add();
        {
            InventoryLock lock;
            server->FServerNameOrIP = kHost;
            server->StringVMIPath = QStringLiteral("root\\virtualization\\v2");
        }
        server->FServerVersion = wmi2012R2;
        server->SetStatus(ssConnected);
    }
    ~BenchHost() { wmi::Directory::global()->remove(kHost); }

    bool refresh(const QString &resInfo)
    {
        return manager->GetVMSummaryInformationInt(nullptr, QString(), server, resInfo, kGeneralPoll, nullptr);
    }

    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<bench::TimedHost> timer;
    std::unique_ptr<THyperV_Manager> manager;
    THyperVServerItem *server = nullptr;
};

void report(benchmark::State &state, double totalMs, double labMs, int machines)
{
    const double iterations = double(state.iterations());
    const double engineMs = (totalMs - labMs) / iterations;
    state.counters["lab_ms"] = labMs / iterations;
    state.counters["engine_ms"] = engineMs;
    state.counters["engine_per_lab"] = labMs > 0 ? (totalMs - labMs) / labMs : 0;
    state.counters["engine_us_per_vm"] = engineMs * 1000.0 / machines;
}

// The general machine poll of a host whose machines the component knows already: stage "3".
void BM_GeneralMachinePoll(benchmark::State &state)
{
    const int machines = int(state.range(0));
    BenchHost bench(machines);
    bench.refresh(QStringLiteral("3"));
    if (bench.manager->VirtualMachineCollection()->Count() != machines)
        state.SkipWithError("the first read did not find every machine");
    bench.timer->reset();
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bench.refresh(QStringLiteral("3")));
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    report(state, totalMs, bench.timer->ms(), machines);
}

// The first read of a host, which adds every machine (each iteration on a fresh component).
void BM_FirstRead(benchmark::State &state)
{
    const int machines = int(state.range(0));
    double totalMs = 0, labMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<BenchHost>(machines);
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bench->refresh(QStringLiteral("3")));
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        labMs += bench->timer->ms();
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    report(state, totalMs, labMs, machines);
}

// Every stage of the refresh over every machine (the throttles reset each time).
void BM_AllStages(benchmark::State &state)
{
    const int machines = int(state.range(0));
    BenchHost bench(machines);
    bench.refresh(QStringLiteral("3"));
    bench.timer->reset();
    double totalMs = 0;
    for (auto _ : state) {
        bench.server->ResetPolls();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bench.refresh(QStringLiteral("0,1,2,3")));
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    report(state, totalMs, bench.timer->ms(), machines);
}

// The refresh after every machine of the host was deleted there: its closing step removes them all.
void BM_HostLostEveryMachine(benchmark::State &state)
{
    const int machines = int(state.range(0));
    lab::HostDescription empty;
    empty.name = kHost;
    empty.generation = lab::Generation::W2012R2;
    // Machines read in the last 2 s stay: the clock is moved past that.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    const lab::Lab emptyLab(lab::LabDescription{{empty}}, lab::LabOptions{nullptr, QStringLiteral("benchpc")});
    double totalMs = 0, labMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<BenchHost>(machines);
        bench->refresh(QStringLiteral("3"));
        clock->advance(5000);
        bench->timer->setHost(emptyLab.host(kHost));
        bench->timer->reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bench->refresh(QStringLiteral("3")));
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        labMs += bench->timer->ms();
        if (bench->manager->VirtualMachineCollection()->Count() != 0) {
            state.SkipWithError("machines the host no longer lists are still there");
            break;
        }
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    platform::Clock::install(nullptr);
    report(state, totalMs, labMs, machines);
}

} // namespace

BENCHMARK(BM_GeneralMachinePoll)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRead)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllStages)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostLostEveryMachine)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

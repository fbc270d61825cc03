// The component's destruction while its hosts are slow: 50 lab hosts of 10 machines, every call
// to them slowed by 1 s of real time, their polling threads in the middle of the all-machine poll
// (one GetSummaryInformation call per machine) when the component goes. The destruction waits for
// every thread; a thread told to stop finishes the call it is in and no more of its pass.
//
// Counter: destroy_ms, the wall time of the destruction.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Host.h"
#include "lab/Lab.h"
#include "wmi/Directory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kMachinesPerHost = 10;

QString hostName(int i)
{
    return QStringLiteral("HVSLOW%1").arg(i, 3, 10, QLatin1Char('0'));
}

void BM_DestroyWithSlowHosts(benchmark::State &state)
{
    const int hosts = int(state.range(0));
    const int64_t slowMs = state.range(1);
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
    // The real clock: the hosts are slow in real time.
    auto lab = std::make_unique<lab::Lab>(description, lab::LabOptions{nullptr, QStringLiteral("benchpc")});
    lab->install(*wmi::Directory::global());

    double destroyMs = 0;
    int runs = 0;
    for (auto _ : state) {
        for (int i = 0; i < hosts; ++i)
            lab->host(hostName(i))->setSlowMs(0);
        auto manager = std::make_unique<THyperV_Manager>();
        manager->SetPollMachinesMilliSec(1000);
        manager->SetActive(true);
        for (int i = 0; i < hosts; ++i) {
            THyperVServerItem *host = manager->HyperVServerCollection()->Add();
            host->SetServerNameOrIP(hostName(i));
            host->ConnectInt();
        }
        if (manager->VirtualMachineCollection()->Count() != hosts * kMachinesPerHost) {
            state.SkipWithError("not every host was connected and read");
            break;
        }
        // The all-machine polls come due and run into the slow calls.
        for (int i = 0; i < hosts; ++i) {
            lab->host(hostName(i))->setSlowMs(slowMs);
            manager->HyperVServerCollection()->GetItem(i)->ResetPolls();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * slowMs + 500));

        const auto start = std::chrono::steady_clock::now();
        manager.reset();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        destroyMs += ms;
        ++runs;
    }
    lab->uninstall(*wmi::Directory::global());
    if (runs > 0)
        state.counters["destroy_ms"] = destroyMs / runs;
}

BENCHMARK(BM_DestroyWithSlowHosts)->Args({10, 1000})->Args({50, 1000})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

// What the polling threads cost before they do any work: each of them sleeps 200 ms between
// passes on the system clock, as a host's two threads do, and its pass does nothing. With 200
// hosts that is 400 threads and 2,000 wake-ups a second; the figure is the floor under whatever
// OrskPollingBench measures for the same number of hosts.
//
// And the clock's local time, which each pass reads a dozen times to see which polls are due: the
// zone's look-up it needs (a file's stat, without TZ set) cost more than the rest of an idle pass.
//
// Counters: process_pct (processor time of the whole process per second of real time, % of one
// core) and wakeups_per_s; the clock's reads by Google Benchmark's own time per iteration.
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kPassSleepMs = 200;
constexpr auto kSpan = std::chrono::seconds(10);

int64_t processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_IdlePollingThreads(benchmark::State &state)
{
    const int threads = int(state.range(0));
    platform::Clock &clock = platform::Clock::current();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> wakeups{0};
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            while (clock.waitUntilMsUnless(clock.monotonicMs() + kPassSleepMs, stop))
                wakeups.fetch_add(1, std::memory_order_relaxed);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPassSleepMs));   // every thread asleep once

    for (auto _ : state) {
        const int64_t cpuBefore = processCpuNs();
        const int64_t wakeupsBefore = wakeups.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kSpan);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["process_pct"] = double(processCpuNs() - cpuBefore) / 1e9 / seconds * 100.0;
        state.counters["wakeups_per_s"] = double(wakeups.load() - wakeupsBefore) / seconds;
    }

    stop = true;
    clock.wakeWaiters();
    for (std::thread &t : pool)
        t.join();
}

void BM_SystemClockNow(benchmark::State &state)
{
    platform::SystemClock clock;
    for (auto _ : state)
        benchmark::DoNotOptimize(clock.now());
}

} // namespace

BENCHMARK(BM_SystemClockNow);
BENCHMARK(BM_IdlePollingThreads)->Arg(2)->Arg(400)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine console on loopback: the time from Connect to the first frame, and the frames per
// second and processor time of the console side while a running guest's screen moves.
#include "lab/Lab.h"
#include "lab/console/ConsoleService.h"
#include "platform/rdp/RdpSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

constexpr char kLab[] = R"({ "hosts": [ { "name": "HVB", "generation": "2012R2",
  "machines": [ { "name": "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "elementName": "BENCH", "state": "running" } ] } ] })";

struct Bench {
    std::unique_ptr<lab::Lab> hosts = lab::Lab::fromJson(kLab);
    std::unique_ptr<lab::ConsoleService> service;
    explicit Bench(int fps) { service = std::make_unique<lab::ConsoleService>(*hosts, lab::ConsoleServiceOptions{fps}); }
};

platform::rdp::RdpConnectionSettings settings()
{
    return platform::rdp::consoleConnectionSettings(QStringLiteral("HVB"), QStringLiteral("2179"), {}, {},
                                                    QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
}

// Serves events (sleeping while there are none) until done() holds or the time is up.
template <class Pred>
bool serve(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ConnectToFirstFrame(benchmark::State &state)
{
    Bench bench(15);
    for (auto _ : state) {
        platform::rdp::RdpSession session;
        bool framed = false;
        QObject::connect(&session, &platform::rdp::RdpSession::frameUpdated, [&] { framed = true; });
        session.connectTo(settings());
        if (!serve([&] { return framed; }, 10000))
            state.SkipWithError("no frame");
    }
    platform::rdp::RdpSession::waitForConnectionsToEnd(10000);
}
BENCHMARK(BM_ConnectToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Both ends run in this process: the processor time counted is the console's and the service's.
void BM_FramesPerSecond(benchmark::State &state)
{
    Bench bench(int(state.range(0)));
    platform::rdp::RdpSession session;
    int frames = 0;
    QObject::connect(&session, &platform::rdp::RdpSession::frameUpdated, [&] { ++frames; });
    session.connectTo(settings());
    if (!serve([&] { return frames > 0; }, 10000)) {
        state.SkipWithError("no frame");
        return;
    }
    double seconds = 0, cpu = 0;
    int updates = 0, sent = 0;
    for (auto _ : state) {
        frames = 0;
        const int sent0 = bench.service->framesSent(QStringLiteral("HVB"));
        const double cpu0 = threadCpuSeconds();
        QElapsedTimer t;
        t.start();
        serve([] { return false; }, 2000);
        seconds += t.elapsed() / 1000.0;
        cpu += threadCpuSeconds() - cpu0;
        updates += frames;
        sent += bench.service->framesSent(QStringLiteral("HVB")) - sent0;
    }
    state.counters["frames/s"] = sent / seconds;         // drawn by the service, received by the console
    state.counters["updates/s"] = updates / seconds;     // repaints the console's widget was asked for
    state.counters["cpu%"] = 100.0 * cpu / seconds;      // of one core, console and service together
    session.disconnectSession();
    platform::rdp::RdpSession::waitForConnectionsToEnd(10000);
}
BENCHMARK(BM_FramesPerSecond)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    platform::rdp::RdpSession::prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

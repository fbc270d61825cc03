// Orsk's management window, offscreen, on generated labs: 200 hosts of 50 machines (registered
// with CONNECTHOST switches, as a user would start it) and the local host with 10,000 machines.
// Its polling threads run at the window's intervals with the window's own handlers, on a clock
// whose lab time runs `speed` times as fast as real time (1: as a user runs it; more only for a
// quicker look, since what the GUI does per real second, painting and timers, then weighs less),
// each thread sleeping on its own. Over a span of lab time it reports the processor time of the
// GUI thread and of the whole process (apart from the lab's own, the time spent inside the hosts'
// calls), the tree's refreshes and their cost; then, apart, how soon a key press in the tree
// reaches the selection handler.
//
// Counters, per second of lab time unless named otherwise: gui_pct and process_pct (% of one
// core, the lab's time excluded), lab_pct, refreshes_per_s, refresh_ms_avg (GUI thread time per
// refresh pass), slices_per_s and slice_ms_avg (a large host's rows placed a slice at a time),
// whole_readings, key_ms_median and key_ms_max (real time), start_s (real time
// until every machine is read).
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"
#include "lab/LabDescription.h"
#include "dialogs/common/MessageDlg.h"
#include "orsk/Application.h"
#include "orsk/HVManagementF.h"
#include "orsk/OrskMainF.h"
#include "orsk/SplashF.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/SlicedRowUpdate.h"
#include "platform/LocalRegistry.h"
#include "wmi/Directory.h"

#include "ScaledClock.h"
#include "TimedHost.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kSpanLabMs = 60000;    // a minute of idle polling: every interval comes round
constexpr qint64 kKeysLabMs = 20000;    // then key presses, five a second of real time

int64_t cpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString hostName(int i)
{
    return QStringLiteral("HV%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Serves events for that long in real time.
void serveFor(qint64 realMs)
{
    QEventLoop loop;
    QTimer::singleShot(int(realMs), &loop, &QEventLoop::quit);
    loop.exec();
}

struct OrskLab {
    OrskLab(int hosts, int machinesPerHost, std::shared_ptr<platform::Clock> clock)
    {
        lab::LabDescription description;
        lab::HostDescription local;
        local.name = QStringLiteral(".");
        local.generation = lab::Generation::W2012R2;
        if (hosts == 0)
            local.machines = lab::generateMachines(local.name, machinesPerHost);
        description.hosts.push_back(local);
        for (int i = 0; i < hosts; ++i) {
            lab::HostDescription h;
            h.name = hostName(i);
            h.generation = lab::Generation::W2012R2;
            h.machines = lab::generateMachines(h.name, machinesPerHost);
            description.hosts.push_back(h);
        }
        lab = std::make_unique<lab::Lab>(description, lab::LabOptions{std::move(clock), QStringLiteral("benchpc")});
        lab->install();
        // Each host again under its names, through the stopwatch.
        for (const auto &h : lab->hosts()) {
            auto timed = std::make_shared<bench::TimedHost>(h, bench::threadCpuNs, labNs);
            for (const QString &name : h->names())
                wmi::Directory::global()->add(name, timed);
        }
    }
    ~OrskLab() { lab->uninstall(*wmi::Directory::global()); }
    int64_t labNow() const { return labNs->load(); }

    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<std::atomic<int64_t>> labNs = std::make_shared<std::atomic<int64_t>>(0);
};

// Key presses in the tree, Down and Up by turns, each timed until the selection follows.
struct KeyProbe {
    explicit KeyProbe(QTreeView &tree) : tree(tree)
    {
        QObject::connect(tree.selectionModel(), &QItemSelectionModel::selectionChanged, &timer, [this] {
            if (pending) {
                latencies.push_back(double(sent.nsecsElapsed()) / 1e6);
                pending = false;
            }
        });
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (pending)
                return;
            pending = true;
            sent.start();
            QCoreApplication::postEvent(&this->tree,
                                        new QKeyEvent(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier));
            down = !down;
        });
        timer.start(200);
    }
    double median()
    {
        if (latencies.empty())
            return -1;
        std::sort(latencies.begin(), latencies.end());
        return latencies[latencies.size() / 2];
    }
    double max() const { return latencies.empty() ? -1 : *std::max_element(latencies.begin(), latencies.end()); }

    QTreeView &tree;
    QTimer timer;
    QElapsedTimer sent;
    bool pending = false;
    bool down = true;
    std::vector<double> latencies;
};

void BM_OrskPolling(benchmark::State &state)
{
    const int hosts = int(state.range(0));
    const int perHost = int(state.range(1));
    const int machines = std::max(hosts, 1) * perHost;
    const double speed = double(state.range(2));   // lab milliseconds per real millisecond

    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrix-no-bus");
    auto clock = std::make_shared<bench::ScaledClock>(speed);
    platform::Clock::install(clock);
    auto registry = std::make_shared<platform::MemoryRegistry>();
    registry->setString(QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick"), QStringLiteral("Version"), QStringLiteral("3.1"));
    platform::LocalRegistry::install(registry);
    SetMessageAnswerer([](const TMessageRequest &r) {
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });
    THVManagementForm::ControlPortNumber = 0;
    {
        QElapsedTimer started;
        started.start();
        OrskLab lab(hosts, perHost, clock);
        QStringList arguments{QStringLiteral("orsk")};
        for (int i = 0; i < hosts; ++i)
            arguments << QStringLiteral("CONNECTHOST(%1)").arg(hostName(i));
        QPointer<THVManagementForm> shell = new THVManagementForm(arguments);
        SetApplicationMainForm(shell);
        shell->resize(1200, 800);
        shell->show();
        auto read = [&] {
            return hvMGMMainF && hvMGMMainF->HyperV_Manager1
                   && hvMGMMainF->HyperV_Manager1->VirtualMachineCollection()->Count() >= machines;
        };
        while (!read() && started.elapsed() < 300000)
            serveFor(50);
        serveFor(qint64(10000 / speed));   // the first memory reads and refreshes
        const double startSeconds = double(started.elapsed()) / 1e3;
        if (!read()) {
            state.SkipWithError("not every machine was read");
        } else {
            ThvMGMMainF &window = *hvMGMMainF;
            window.MainTree->setFocus();
            window.MainTree->setCurrentIndex(window.TreeModel->index(0, 0));
            for (auto _ : state) {
                const ThvMGMMainF::TreeRefreshCounts before = window.TreeRefreshes;
                const orsk::SlicedRowUpdate::Counts slicesBefore = window.TreeRowSlices().counts();
                const int64_t process = cpuNs(CLOCK_PROCESS_CPUTIME_ID), gui = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                const int64_t labBefore = lab.labNow();
                const qint64 labStart = clock->monotonicMs();
                serveFor(qint64(double(kSpanLabMs) / speed));
                const double labSeconds = double(clock->monotonicMs() - labStart) / 1e3;
                const double processMs = double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - process) / 1e6;
                const double guiMs = double(cpuNs(CLOCK_THREAD_CPUTIME_ID) - gui) / 1e6;
                const double labMs = double(lab.labNow() - labBefore) / 1e6;
                const ThvMGMMainF::TreeRefreshCounts after = window.TreeRefreshes;
                const orsk::SlicedRowUpdate::Counts slicesAfter = window.TreeRowSlices().counts();
                const double slices = double(slicesAfter.slices - slicesBefore.slices);
                const double passes = double(after.passes - before.passes);
                // Processor time per second of lab time, as a share of one core.
                auto pct = [&](double ms) { return ms / (labSeconds * 1000.0) * 100.0; };
                state.counters["process_pct"] = pct(processMs - labMs);
                state.counters["gui_pct"] = pct(guiMs);
                state.counters["lab_pct"] = pct(labMs);
                state.counters["refreshes_per_s"] = passes / labSeconds;
                state.counters["refresh_ms_avg"] = passes > 0 ? double(after.nanoseconds - before.nanoseconds) / 1e6 / passes : 0;
                state.counters["slices_per_s"] = slices / labSeconds;
                state.counters["slice_ms_avg"] =
                    slices > 0 ? double(slicesAfter.nanoseconds - slicesBefore.nanoseconds) / 1e6 / slices : 0;
                state.counters["whole_readings"] = double(after.wholeReadings - before.wholeReadings);
                // Then key presses, apart, so that the pages they open do not count as idle polling.
                KeyProbe keys(*window.MainTree);
                serveFor(qint64(double(kKeysLabMs) / speed));
                state.counters["key_ms_median"] = keys.median();
                state.counters["key_ms_max"] = keys.max();
                state.counters["start_s"] = startSeconds;
            }
        }
        delete shell.data();
        for (const QPointer<QWidget> &form : ApplicationForms())
            delete form.data();
        delete SplashForm.data();
        SetApplicationMainForm(nullptr);
    }
    SetMessageAnswerer(nullptr);
    platform::LocalRegistry::install(nullptr);
    platform::Clock::install(nullptr);
}

} // namespace

BENCHMARK(BM_OrskPolling)->Args({200, 50, 1})->Args({0, 10000, 1})->ArgNames({"hosts", "machines", "speed"})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

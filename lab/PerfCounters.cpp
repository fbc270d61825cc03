#include "lab/PerfCounters.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace lab {

namespace {

using wmi::Value;

const QString kProcessorClass = QStringLiteral("Win32_PerfFormattedData_Counters_ProcessorInformation");
const QString kMemoryClass = QStringLiteral("Win32_PerfFormattedData_PerfOS_Memory");
const QString kOsProcessorClass = QStringLiteral("Win32_PerfFormattedData_PerfOS_Processor");

// What the host's own processes take besides its machines, as Win32_OperatingSystem counts it.
constexpr uint64_t kHostReserveMB = 2048;
constexpr uint64_t kPageFileMB = 8 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;

uint64_t roundedMean(const std::vector<uint64_t> &loads, size_t from, size_t count)
{
    if (count == 0)
        return 0;
    uint64_t sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += loads[i];
    return uint64_t(std::llround(double(sum) / double(count)));
}

void setLoad(wmi::ObjectData &o, uint64_t load)
{
    const uint64_t user = (load * 3 + 2) / 4;
    auto set = [&](const char *name, uint64_t v) { o.property(QLatin1String(name))->value = Value::uint64(v); };
    set("PercentProcessorTime", load);
    set("PercentIdleTime", 100 - load);
    set("PercentC1Time", 100 - load);
    set("PercentUserTime", user);
    set("PercentPrivilegedTime", load - user);
    set("PercentPrivilegedUtility", load - user);
    set("PercentProcessorUtility", load);
    set("PercentProcessorPerformance", load);
    set("PercentPriorityTime", load);
    o.property(QStringLiteral("InterruptsPersec"))->value = Value::uint32(uint32_t(600 + 12 * load));
}

struct Node {
    size_t first = 0;   // index of its first processor
    size_t count = 0;
};

std::vector<Node> nodesOf(const HostDescription &d)
{
    const int nodes = numaNodes(d);
    std::vector<Node> result;
    size_t first = 0;
    for (int k = 0; k < nodes; ++k) {
        const size_t count = size_t(d.logicalProcessors / nodes + (k < d.logicalProcessors % nodes ? 1 : 0));
        result.push_back({first, count});
        first += count;
    }
    return result;
}

PropertyValues staticProcessorValues(const QString &name)
{
    return {
        {QStringLiteral("Name"), Value::string(name)},
        {QStringLiteral("ProcessorFrequency"), Value::uint32(2600)},
        {QStringLiteral("PercentofMaximumFrequency"), Value::uint64(100)},
        {QStringLiteral("PercentPerformanceLimit"), Value::uint64(0)},
        {QStringLiteral("PercentInterruptTime"), Value::uint64(0)},
        {QStringLiteral("PercentDPCTime"), Value::uint64(0)},
        {QStringLiteral("PercentC2Time"), Value::uint64(0)},
        {QStringLiteral("PercentC3Time"), Value::uint64(0)},
        {QStringLiteral("ParkingStatus"), Value::uint64(0)},
        {QStringLiteral("DPCRate"), Value::uint32(0)},
        {QStringLiteral("ClockInterruptsPersec"), Value::uint32(64)},
    };
}

} // namespace

int numaNodes(const HostDescription &host)
{
    // As many nodes as Win32_ComputerSystem reports processor packages.
    return host.logicalProcessors >= 16 ? 2 : 1;
}

std::vector<uint64_t> processorLoads(const HostState &host, int64_t nowMono)
{
    const int processors = std::max(1, host.description().logicalProcessors);
    double busy = 0;
    for (const auto &m : host.machines())
        busy += double(m->processorLoad(nowMono)) * m->description().processors;
    const double mean = 3.0 + busy / processors;
    const int64_t second = nowMono / 1000;
    const uint32_t seed = qHash(host.computerName());
    std::vector<uint64_t> loads;
    for (int i = 0; i < processors; ++i) {
        const int noise = int(qHash(qint64(second) * 1031 + i, seed) % 9) - 4;
        loads.push_back(uint64_t(std::clamp<long>(std::lround(mean) + noise, 0, 100)));
    }
    return loads;
}

void populatePerfCounters(Repository &repo, HostState &host)
{
    const HostState *h = &host;
    if (host.description().generation != Generation::W2008) {
        auto add = [&](const QString &name, size_t from, size_t count) {
            repo.add(kProcessorClass, staticProcessorValues(name), [h, from, count](wmi::ObjectData &o) {
                setLoad(o, roundedMean(processorLoads(*h, h->nowMono()), from, count));
            });
        };
        const std::vector<Node> nodes = nodesOf(host.description());
        for (size_t k = 0; k < nodes.size(); ++k) {
            for (size_t j = 0; j < nodes[k].count; ++j)
                add(QStringLiteral("%1,%2").arg(k).arg(j), nodes[k].first + j, 1);
            add(QStringLiteral("%1,_Total").arg(k), nodes[k].first, nodes[k].count);
        }
        add(QStringLiteral("_Total"), 0, size_t(std::max(1, host.description().logicalProcessors)));
    }

    // Every release has the older Processor counter set: one instance per processor, then "_Total".
    const int processors = std::max(1, host.description().logicalProcessors);
    auto addOs = [&](const QString &name, size_t from, size_t count) {
        repo.add(kOsProcessorClass, {{QStringLiteral("Name"), Value::string(name)},
                                     {QStringLiteral("DPCRate"), Value::uint32(0)},
                                     {QStringLiteral("PercentC2Time"), Value::uint64(0)},
                                     {QStringLiteral("PercentC3Time"), Value::uint64(0)},
                                     {QStringLiteral("PercentDPCTime"), Value::uint64(0)},
                                     {QStringLiteral("PercentInterruptTime"), Value::uint64(0)}},
                 [h, from, count](wmi::ObjectData &o) {
                     const uint64_t load = roundedMean(processorLoads(*h, h->nowMono()), from, count);
                     const uint64_t user = (load * 3 + 2) / 4;
                     auto set = [&](const char *p, Value v) { o.property(QLatin1String(p))->value = std::move(v); };
                     set("PercentProcessorTime", Value::uint64(load));
                     set("PercentIdleTime", Value::uint64(100 - load));
                     set("PercentC1Time", Value::uint64(100 - load));
                     set("PercentUserTime", Value::uint64(user));
                     set("PercentPrivilegedTime", Value::uint64(load - user));
                     set("InterruptsPersec", Value::uint32(uint32_t(600 + 12 * load)));
                 });
    };
    for (int i = 0; i < processors; ++i)
        addOs(QString::number(i), size_t(i), 1);
    addOs(QStringLiteral("_Total"), 0, size_t(processors));

    const uint64_t totalMB = host.description().memoryMB;
    repo.add(kMemoryClass, {
        {QStringLiteral("CacheBytes"), Value::uint64(256 * kMiB)},
        {QStringLiteral("CacheBytesPeak"), Value::uint64(512 * kMiB)},
        {QStringLiteral("CommitLimit"), Value::uint64((totalMB + kPageFileMB) * kMiB)},
        {QStringLiteral("FreeSystemPageTableEntries"), Value::uint32(16777216)},
        {QStringLiteral("PoolNonpagedBytes"), Value::uint64(180 * kMiB)},
        {QStringLiteral("PoolPagedBytes"), Value::uint64(420 * kMiB)},
        {QStringLiteral("PoolPagedResidentBytes"), Value::uint64(400 * kMiB)},
    }, [h, totalMB](wmi::ObjectData &o) {
        uint64_t usedMB = kHostReserveMB;
        for (const auto &m : h->machines()) {
            if (m->isOn())
                usedMB += m->description().memoryMB;
        }
        const uint64_t availableMB = totalMB > usedMB ? totalMB - usedMB : 0;
        const uint64_t limitMB = totalMB + kPageFileMB;
        auto set = [&](const char *name, Value v) { o.property(QLatin1String(name))->value = std::move(v); };
        set("AvailableBytes", Value::uint64(availableMB * kMiB));
        set("AvailableKBytes", Value::uint64(availableMB * 1024));
        set("AvailableMBytes", Value::uint64(availableMB));
        set("FreeAndZeroPageListBytes", Value::uint64(availableMB / 2 * kMiB));
        set("StandbyCacheNormalPriorityBytes", Value::uint64((availableMB - availableMB / 2) * kMiB));
        set("CommittedBytes", Value::uint64(usedMB * kMiB));
        set("PercentCommittedBytesInUse", Value::uint32(uint32_t(std::llround(100.0 * double(usedMB) / double(limitMB)))));
    });
}

} // namespace lab

#include "lab/HostState.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace lab {

MachineRuntime::MachineRuntime(MachineDescription description, int64_t startMonoMs, const QDateTime &startLocal)
    : m_description(std::move(description)), m_state(m_description.state), m_markMono(startMonoMs)
{
    if (isOn()) {
        m_onTimeAtMark = m_description.upTimeSeconds * 1000;
        m_stateChanged = startLocal.addSecs(-m_description.upTimeSeconds);
    } else {
        m_stateChanged = startLocal.addSecs(-3600);
    }
}

const SnapshotDescription *MachineRuntime::snapshot(const QString &id) const
{
    for (const SnapshotDescription &s : m_description.snapshots) {
        if (s.id.compare(id, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

int64_t MachineRuntime::onTimeMs(int64_t nowMono) const
{
    return isOn() ? m_onTimeAtMark + std::max<int64_t>(0, nowMono - m_markMono) : 0;
}

uint16_t MachineRuntime::loadAt(int64_t second) const
{
    // A slow wave around the machine's mean load with a little noise, the same for every reader.
    const uint32_t seed = qHash(m_description.id);
    const double phase = double(seed % 360) * M_PI / 180.0;
    const double wave = 0.5 * m_description.cpuLoad * std::sin(2.0 * M_PI * double(second) / 120.0 + phase);
    const int noise = int(qHash(qint64(second) ^ qint64(seed)) % 7) - 3;
    const int load = int(std::lround(m_description.cpuLoad + wave)) + noise;
    return uint16_t(std::clamp(load, 0, 100));
}

uint16_t MachineRuntime::processorLoad(int64_t nowMono) const
{
    return m_state == MachineState::Running ? loadAt(nowMono / 1000) : 0;
}

std::vector<uint16_t> MachineRuntime::processorLoadHistory(int64_t nowMono) const
{
    std::vector<uint16_t> history;
    const int64_t now = nowMono / 1000;
    for (int64_t s = now - 99; s <= now; ++s)
        history.push_back(m_state == MachineState::Running ? loadAt(s) : 0);
    return history;
}

uint32_t MachineRuntime::processId() const
{
    return 1000 + qHash(m_description.id) % 60000 * 4;
}

HostState::HostState(HostDescription description, QString computerName, ClockSource clock)
    : m_description(std::move(description)), m_clock(std::move(clock))
{
    const QString name = computerName.isEmpty() ? m_description.name : computerName;
    m_computerName = netBiosName(name);
    m_dnsHostName = name.section(QLatin1Char('.'), 0, 0);
    const QDateTime start = nowLocal();
    m_bootTime = start.addSecs(-m_description.upTimeSeconds);
    const int64_t mono = nowMono();
    for (const MachineDescription &m : m_description.machines)
        m_machines.push_back(std::make_unique<MachineRuntime>(m, mono, start));
}

QDateTime HostState::nowLocal() const
{
    const QDateTime here = platform::fromDateTime(clock().now());
    return here.toUTC().toOffsetFromUtc(m_description.utcOffsetMinutes * 60);
}

MachineRuntime *HostState::machine(const QString &id) const
{
    for (const auto &m : m_machines) {
        if (m->description().id.compare(id, Qt::CaseInsensitive) == 0)
            return m.get();
    }
    return nullptr;
}

QString HostState::netBiosName(const QString &name)
{
    return name.section(QLatin1Char('.'), 0, 0).left(15).toUpper();
}

} // namespace lab

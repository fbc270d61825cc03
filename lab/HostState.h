#pragma once
// What a simulated host knows of itself and its machines while it runs: the truth behind every
// namespace it serves. Its host's mutex guards it; the lab's clock moves it.
#include "lab/LabDescription.h"

#include "platform/Clock.h"

#include <functional>
#include <memory>
#include <vector>

namespace lab {

using ClockSource = std::function<platform::Clock &()>;

class MachineRuntime {
public:
    MachineRuntime(MachineDescription description, int64_t startMonoMs, const QDateTime &startLocal);

    const MachineDescription &description() const { return m_description; }
    MachineState state() const { return m_state; }
    bool isOn() const { return m_state == MachineState::Running || m_state == MachineState::Paused; }
    const SnapshotDescription *snapshot(const QString &id) const;

    int64_t onTimeMs(int64_t nowMono) const;
    QDateTime timeOfLastStateChange() const { return m_stateChanged; }
    // Percent of its processors the machine uses in the second that nowMono falls in.
    uint16_t processorLoad(int64_t nowMono) const;
    // The last 100 one-second samples, oldest first.
    std::vector<uint16_t> processorLoadHistory(int64_t nowMono) const;
    uint32_t processId() const;

private:
    uint16_t loadAt(int64_t second) const;

    MachineDescription m_description;
    MachineState m_state;
    int64_t m_onTimeAtMark = 0;   // ms on at m_markMono
    int64_t m_markMono = 0;
    QDateTime m_stateChanged;
};

class HostState {
public:
    HostState(HostDescription description, QString computerName, ClockSource clock);

    const HostDescription &description() const { return m_description; }
    // The NetBIOS name, upper case, as __SERVER and the host's own objects carry it.
    QString computerName() const { return m_computerName; }
    QString dnsHostName() const { return m_dnsHostName; }
    platform::Clock &clock() const { return m_clock(); }
    int64_t nowMono() const { return clock().monotonicMs(); }
    QDateTime nowLocal() const;          // the host's clock, with its offset
    QDateTime lastBootUpTime() const { return m_bootTime; }

    std::vector<std::unique_ptr<MachineRuntime>> &machines() { return m_machines; }
    const std::vector<std::unique_ptr<MachineRuntime>> &machines() const { return m_machines; }
    MachineRuntime *machine(const QString &id) const;   // by Name (GUID), case-insensitive

    static QString netBiosName(const QString &name);

private:
    HostDescription m_description;
    QString m_computerName;
    QString m_dnsHostName;
    ClockSource m_clock;
    QDateTime m_bootTime;
    std::vector<std::unique_ptr<MachineRuntime>> m_machines;
};

} // namespace lab

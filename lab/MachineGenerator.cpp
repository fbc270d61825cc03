// Machines in bulk, for hosts that tests and benchmarks need at scale.
#include "lab/LabDescription.h"

#include <QUuid>

namespace lab {

namespace {

QString guidFor(const QString &hostName, const QString &what)
{
    static const QUuid space(QStringLiteral("{0b7c53e2-9d41-4a8e-b2f6-3c5d7e9f1a24}"));
    return QUuid::createUuidV5(space, hostName.toUpper() + QLatin1Char('/') + what).toString(QUuid::WithoutBraces).toUpper();
}

const char *const kGuests[] = {"Windows Server 2012 R2 Standard", "Windows Server 2012 R2 Datacenter",
                               "Windows Server 2008 R2 Enterprise", "Windows 8.1 Enterprise"};

} // namespace

std::vector<MachineDescription> generateMachines(const QString &hostName, int count, int utcOffsetMinutes)
{
    std::vector<MachineDescription> machines;
    machines.reserve(size_t(std::max(0, count)));
    const QDateTime firstCreated(QDate(2025, 1, 6), QTime(8, 0), Qt::OffsetFromUTC, utcOffsetMinutes * 60);
    for (int i = 0; i < count; ++i) {
        MachineDescription m;
        m.id = guidFor(hostName, QStringLiteral("vm/%1").arg(i));
        m.elementName = QStringLiteral("VM%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // Of twenty: fourteen running, three off, two saved, one paused.
        const int slot = i % 20;
        m.state = slot < 14 ? MachineState::Running : slot < 17 ? MachineState::Off : slot < 19 ? MachineState::Saved : MachineState::Paused;
        m.memoryMB = uint64_t(512) << (i % 4);
        m.processors = 1 + i % 4;
        m.cpuLoad = 2 + (i * 7) % 60;
        m.upTimeSeconds = 600 + int64_t(i) * 97;
        m.created = firstCreated.addSecs(int64_t(i) * 3600);
        // Every tenth runs a guest without integration services.
        if (i % 10 != 9) {
            m.guestOS = QString::fromLatin1(kGuests[i % 4]);
            m.heartbeat = 2;
        }
        // Every fifth has a chain of one to three snapshots and runs on the last.
        if (i % 5 == 0) {
            QString parent;
            for (int s = 0; s <= (i / 5) % 3; ++s) {
                SnapshotDescription snap;
                snap.id = guidFor(hostName, QStringLiteral("vm/%1/snapshot/%2").arg(i).arg(s));
                snap.elementName = QStringLiteral("%1 - snapshot %2").arg(m.elementName).arg(s + 1);
                snap.parentId = parent;
                snap.created = m.created.addDays(s + 1);
                m.snapshots.push_back(snap);
                parent = snap.id;
            }
            m.currentSnapshot = parent;
        }
        machines.push_back(std::move(m));
    }
    return machines;
}

} // namespace lab

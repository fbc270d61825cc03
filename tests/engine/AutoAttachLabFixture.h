/*
 * Builds a lab host and a manager that treats it as connected, then routes the process-wide clock,
 * local registry and local files to that host. SetUp() makes the manager, start() builds the host
 * and runs the first machine poll, addRule() writes rules into the lab's registry, and pass()
 * polls the disks and runs the rules. Tests then read the outcome from the lab's own state through
 * hostDevices() and driveHolding(). Call start() before the other helpers, because they use the
 * lab and host it creates.
 */
#pragma once
// A component over one lab host with a removable disk (volume E:, serial 5E2A1C3B, a disk file on
// it) and machines with a SCSI controller, the local registry and local files reaching that host's
// registry and file system, as when the program runs on the host.
#include "SummaryLabFixture.h"

#include "engine/core/DeviceItem.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/hostres/AutoAttachRule.h"
#include "lab/Disks.h"
#include "lab/FileSystem.h"
#include "lab/Host.h"
#include "lab/HostState.h"
#include "lab/Registry.h"
#include "platform/LocalFiles.h"
#include "platform/LocalRegistry.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

namespace autoattachtest {

using namespace summarytest;
using lab::DeviceDescription;
using lab::DeviceKind;

// Shared by the lab's E: volume and each rule from addRule(), so a rule still belongs to the
// volume after its letter changes.
const QString kSerial = QStringLiteral("5E2A1C3B");
const QString kModel = QStringLiteral("Generic USB Disk");
// The same file as addRule()'s default, which leaves out the drive: E: plus VHDs\data.vhdx. Change
// both together.
const QString kFile = QStringLiteral("E:\\VHDs\\data.vhdx");
const QString kBuild = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");   // BUILD01, running
const QString kOff = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");     // OFF01, off
const QString kTest = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000003");    // TEST01, running
// Machines made by scsiWithDrivesAt() share this controller id, so a device is looked up within
// one machine, not across the host.
const QString kScsi = QStringLiteral("22222222-0000-0000-0000-000000000001");

inline DeviceDescription device(const QString &id, DeviceKind kind, const QString &parent = QString(), int address = 0,
                                const QString &path = QString())
{
    DeviceDescription d;
    d.id = id;
    d.kind = kind;
    d.parent = parent;
    d.address = address;
    d.path = path;
    return d;
}

// A SCSI controller with drives at the given locations, each holding a disk of its own.
inline std::vector<DeviceDescription> scsiWithDrivesAt(const QString &vm, std::vector<int> locations)
{
    // The controller comes first, then a drive and its disk for each location: {0, 1, 3} gives 1 +
    // 2 * 3 = 7 devices.
    std::vector<DeviceDescription> devices{device(kScsi, DeviceKind::ScsiController)};
    int n = 0;
    for (int location : locations) {
        // The counter, not the location, makes the id: the first drive ends in 000000000001
        // wherever it sits. The disk below reuses the same n, so the pair share their ending.
        const QString drive = QStringLiteral("33333333-0000-0000-0000-%1").arg(++n, 12, 10, QLatin1Char('0'));
        devices.push_back(device(drive, DeviceKind::HardDiskDrive, kScsi, location));
        // The disk's file is named from the last two characters of the machine id and the
        // location: BUILD01 at location 3 gets C:\VMs\01-3.vhdx.
        devices.push_back(device(QStringLiteral("44444444-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')),
                                 DeviceKind::HardDisk, drive, 0,
                                 QStringLiteral("C:\\VMs\\%1-%2.vhdx").arg(vm.right(2)).arg(location)));
    }
    return devices;
}

// The host's registry as the local registry.
class LabRegistry final : public platform::LocalRegistry {
public:
    explicit LabRegistry(lab::Host &host) : m_host(host) {}
    bool openKey(const QString &key) const override
    {
        return m_host.withState([&](lab::HostState &s) { return s.registry().hasKey(key); });
    }
    QString readString(const QString &key, const QString &valueName) const override
    {
        // A missing key or value reads as an empty string, so callers cannot tell it from a value
        // that is empty.
        return m_host.withState([&](lab::HostState &s) { return s.registry().value(key, valueName).value_or(QString()); });
    }
    QStringList valueNames(const QString &key) const override
    {
        return m_host.withState([&](lab::HostState &s) { return s.registry().valueNames(key).value_or(QStringList()); });
    }

private:
    // Not owned: the lab must outlive any use of this object, which is why TearDown() uninstalls
    // it before clearing the labs.
    lab::Host &m_host;
};

// The host's files as the local files: a file is there while the host lists it; its text is kept
// here.
class LabFiles final : public platform::LocalFiles {
public:
    explicit LabFiles(lab::Host &host) : m_host(host) {}
    void put(const QString &path, const QByteArray &bytes)
    {
        // Lists the file on the host as well as keeping its text, because read() needs both.
        lab::addFile(m_host, path, uint64_t(bytes.size()));
        std::lock_guard lock(m_mutex);
        // Keys are upper-cased here and in each lookup, so paths match in any case, as on Windows.
        m_texts[path.toUpper()] = bytes;
    }
    QByteArray text(const QString &path) const
    {
        // Looks only at the kept text, so it still answers after the host has dropped the file; an
        // unknown path gives empty bytes.
        std::lock_guard lock(m_mutex);
        auto t = m_texts.find(path.toUpper());
        return t == m_texts.end() ? QByteArray() : t->second;
    }
    // Asks the lab on each call, so a file removed from the host is gone here at once.
    bool exists(const QString &path) const override { return lab::fileAt(m_host, path).has_value(); }
    std::optional<QByteArray> read(const QString &path, QString &error) const override
    {
        std::lock_guard lock(m_mutex);
        auto t = m_texts.find(path.toUpper());
        // A file the host lists but that never got a text fails too; virtual disks added through
        // the lab alone cannot be read here.
        if (!exists(path) || t == m_texts.end()) {
            error = QStringLiteral("The system cannot find the file specified.");
            return std::nullopt;
        }
        return t->second;
    }
    bool write(const QString &path, const QByteArray &bytes, QString &error) override
    {
        // Replaces the text of a listed file but never creates one. The size the host lists stays
        // as it was.
        if (!exists(path)) {
            error = QStringLiteral("The system cannot find the path specified.");
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_texts[path.toUpper()] = bytes;
        return true;
    }

private:
    lab::Host &m_host;
    mutable std::mutex m_mutex;
    std::map<QString, QByteArray> m_texts;
};

// The generation parameter decides the lab host's version and, through v2(), the WMI namespace the
// manager uses.
class AutoAttachLabTest : public ::testing::TestWithParam<lab::Generation> {
private:
    QTemporaryDir m_dataHome;
    QByteArray m_home;

protected:
    void SetUp() override
    {
        // A data folder of this test's own: the cases run in parallel processes and read the log
        // they wrote.
        m_home = qgetenv("HOME");
        qputenv("HOME", m_dataHome.path().toLocal8Bit());
        // On Unix the test-mode locations lie below HOME, so with the line above they fall inside
        // the temporary folder.
        QStandardPaths::setTestModeEnabled(true);
        platform::Clock::install(clock);
        manager = std::make_unique<THyperV_Manager>();
        // With no background polling, the inventory changes only when a test asks for it, and
        // pass() runs on the test's own thread.
        manager->SetPollingThreads(false);
        manager->SetHandleAutoAttach(true);
    }
    void TearDown() override
    {
        // The manager goes first, while the host it talks to still exists. The registry and files
        // refer to the lab host, so they are uninstalled before the labs are destroyed.
        manager.reset();
        wmi::Directory::global()->remove(hostName);
        platform::LocalRegistry::install(nullptr);
        platform::LocalFiles::install(nullptr);
        labs.clear();
        platform::Clock::install(nullptr);
        qputenv("HOME", m_home);
    }
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }

    // The name "." makes the lab host stand as the local computer. A failed assertion in here
    // leaves only this function, not the calling test.
    void start(std::vector<lab::MachineDescription> machines, const QString &name = QStringLiteral("HVAA"))
    {
        hostName = name;
        lab::HostDescription h;
        h.name = name;
        h.generation = GetParam();
        h.machines = std::move(machines);
        lab::DiskDescription system;
        system.index = 0;
        system.model = QStringLiteral("Virtual Disk");
        system.serialNumber = QStringLiteral("0001");
        system.sizeMB = 200000;
        system.volumes.push_back({QStringLiteral("C:"), QStringLiteral("1A2B3C4D"), QStringLiteral("System"),
                                  QStringLiteral("NTFS"), 199000, 100000, 0});
        lab::DiskDescription usb;
        // Tests unplug the disk by this index.
        usb.index = 1;
        usb.model = kModel;
        usb.interfaceType = QStringLiteral("USB");
        usb.serialNumber = QStringLiteral("575833314141");
        usb.sizeMB = 64000;
        usb.removable = true;
        usb.volumes.push_back({QStringLiteral("E:"), kSerial, QStringLiteral("Backup"), QStringLiteral("NTFS"), 63000, 30000, 0});
        h.disks = {system, usb};
        lab::FileDescription file;
        file.path = kFile;
        file.sizeBytes = 1 << 20;
        h.files = {file};
        labs.push_back(std::make_unique<lab::Lab>(lab::LabDescription{{h}}, lab::LabOptions{clock, QStringLiteral("labpc")}));
        // The manager reaches the host through the tap, so tests can read the method calls made
        // and alter their results.
        tap->setTarget(labs.back()->host(name));
        wmi::Directory::global()->add(name, tap);
        host = manager->HyperVServerCollection()->Add();
        {
            InventoryLock lock;
            host->FServerNameOrIP = name;
            host->StringVMIPath = v2() ? QStringLiteral("root\\virtualization\\v2") : QStringLiteral("root\\virtualization");
        }
        // No connect runs in this fixture, so version and status are set by hand.
        host->FServerVersion = versionOf(GetParam());
        host->SetStatus(ssConnected);
        // Needs the lab pushed above, since labHost() takes the last one.
        registry = std::make_shared<LabRegistry>(labHost());
        platform::LocalRegistry::install(registry);
        files = std::make_shared<LabFiles>(labHost());
        platform::LocalFiles::install(files);
        ASSERT_TRUE(manager->GetVirtualMachinesInt(nullptr, host, QString(), false));
    }
    lab::Host &labHost() const { return *labs.back()->host(hostName); }

    // The id is the value's name under the rules key, so a second rule with the same id replaces
    // the first.
    void addRule(const QString &id, const QString &vm, const QString &drive = QStringLiteral("E:"),
                 const QString &file = QStringLiteral("VHDs\\data.vhdx"))
    {
        TAutoAttachRule rule;
        rule.VolumeSerial = kSerial;
        rule.VolumeText = kModel;
        rule.DeviceID = drive;
        rule.VMName = vm;
        rule.VirtualDiskFile = file;
        lab::setRegistryValue(labHost(), TAutoAttachRule::Key(), id, rule.ToCommaText());
    }
    // A disk poll followed by a pass of the rules, as the polling thread runs them.
    void pass(bool first = false)
    {
        // Comes first so that the rules see volumes plugged, unplugged or relettered since the
        // last pass.
        manager->GetServerDisks(host, false);
        manager->DoAttachDetach(nullptr, host, first);
    }
    std::vector<DeviceDescription> hostDevices(const QString &vm)
    {
        return labHost().withState([&](lab::HostState &s) { return s.machine(vm)->devices(); });
    }
    // The drive of the machine on the host that holds the file, if any.
    std::optional<DeviceDescription> driveHolding(const QString &vm, const QString &file)
    {
        // Two steps: find the disk by its path in any case, then the drive whose id is the disk's
        // parent. A disk without its drive in the list counts as not found.
        const auto all = hostDevices(vm);
        for (const DeviceDescription &disk : all)
            if (disk.kind == DeviceKind::HardDisk && disk.path.compare(file, Qt::CaseInsensitive) == 0)
                for (const DeviceDescription &drive : all)
                    if (drive.id.compare(disk.parent, Qt::CaseInsensitive) == 0)
                        return drive;
        return std::nullopt;
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<THyperV_Manager> manager;
    std::shared_ptr<Tap> tap = std::make_shared<Tap>();
    // Held by pointer so that a lab keeps its address when the vector grows; the tap, registry and
    // files refer to its host.
    std::vector<std::unique_ptr<lab::Lab>> labs;
    std::shared_ptr<LabRegistry> registry;
    std::shared_ptr<LabFiles> files;
    QString hostName;
    THyperVServerItem *host = nullptr;
};

inline std::string generationName(const ::testing::TestParamInfo<lab::Generation> &info)
{
    return nameOf(info.param);
}

} // namespace autoattachtest

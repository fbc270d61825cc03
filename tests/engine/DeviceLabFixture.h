#pragma once
// One machine with an IDE controller (a drive with its disk, a DVD drive with an image), a SCSI
// controller with an empty drive, a second IDE controller with an empty DVD drive and a synthetic
// adapter, on a lab host of the test's generation; and what the
// host holds of the machine's devices afterwards.
#include "SummaryLabFixture.h"

#include "engine/core/DeviceItem.h"
#include "engine/core/PropertyBag.h"
#include "lab/DeviceMethods.h"
#include "lab/Host.h"
#include "lab/Processes.h"
#include "wmi/WbemScripting.h"

namespace devicetest {

using namespace summarytest;
using lab::DeviceDescription;
using lab::DeviceKind;

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
inline const char *kIde = "11111111-0000-0000-0000-000000000001";
inline const char *kDrive = "11111111-0000-0000-0000-000000000002";
inline const char *kDisk = "11111111-0000-0000-0000-000000000003";
inline const char *kDvd = "11111111-0000-0000-0000-000000000004";
inline const char *kIso = "11111111-0000-0000-0000-000000000005";
inline const char *kScsi = "11111111-0000-0000-0000-000000000006";
inline const char *kNic = "11111111-0000-0000-0000-000000000007";
inline const char *kIde2 = "11111111-0000-0000-0000-000000000008";
inline const char *kScsiDrive = "11111111-0000-0000-0000-000000000009";   // empty, at 0
inline const char *kEmptyDvd = "11111111-0000-0000-0000-00000000000A";    // empty, on kIde2 at 0

inline DeviceDescription device(const char *id, DeviceKind kind, const char *parent = "", int address = 0,
                                const char *path = "")
{
    DeviceDescription d;
    d.id = QLatin1String(id);
    d.kind = kind;
    d.parent = QLatin1String(parent);
    d.address = address;
    d.path = QLatin1String(path);
    return d;
}

inline std::vector<DeviceDescription> machineDevices()
{
    return {
        device(kIde, DeviceKind::IdeController),
        device(kDrive, DeviceKind::HardDiskDrive, kIde, 0),
        device(kDisk, DeviceKind::HardDisk, kDrive, 0, "D:\\VHD\\web.vhdx"),
        device(kDvd, DeviceKind::DvdDrive, kIde, 1),
        device(kIso, DeviceKind::DvdMedia, kDvd, 0, "D:\\ISO\\setup.iso"),
        device(kScsi, DeviceKind::ScsiController),
        device(kNic, DeviceKind::SyntheticAdapter),
        device(kIde2, DeviceKind::IdeController, "", 1),
        device(kScsiDrive, DeviceKind::HardDiskDrive, kScsi, 0),
        device(kEmptyDvd, DeviceKind::DvdDrive, kIde2, 0),
    };
}

class DeviceLabTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        startWith(machineDevices());
    }
    void startWith(std::vector<DeviceDescription> devices)
    {
        lab::MachineDescription m = machineOf(kVm, QStringLiteral("WEB"), lab::MachineState::Off);
        m.devices = std::move(devices);
        startHost(GetParam(), {m});
        manager->VirtualMachineCollection()->Add(host, versionOf(GetParam()))->SetName(kVm);
        ASSERT_TRUE(read());
    }
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }
    THyperVDeviceCollection *collection() { return machine(kVm)->HyperVDeviceCollection(); }
    THyperVDeviceItem *item(const char *id)
    {
        return collection()->ItemByInstanceID(QStringLiteral("Microsoft:%1\\%2").arg(kVm, QLatin1String(id)), true);
    }
    bool read() { return manager->GetVirtualMachineRecourcesInt(nullptr, kVm, host, nullptr); }

    // The machine's devices on the host now.
    std::vector<DeviceDescription> hostDevices()
    {
        return labHost().withState([](lab::HostState &s) { return s.machine(kVm)->devices(); });
    }
    const DeviceDescription *hostDevice(const std::vector<DeviceDescription> &all, const QString &id)
    {
        for (const DeviceDescription &d : all)
            if (d.id.compare(id, Qt::CaseInsensitive) == 0)
                return &d;
        return nullptr;
    }
    QStringList hostIds()
    {
        QStringList ids;
        for (const DeviceDescription &d : hostDevices())
            ids << d.id;
        return ids;
    }
    // The devices the host has that the fixture did not give it.
    std::vector<DeviceDescription> newHostDevices()
    {
        std::vector<DeviceDescription> fresh;
        const auto known = machineDevices();
        for (const DeviceDescription &d : hostDevices())
            if (!hostDevice(known, d.id))
                fresh.push_back(d);
        return fresh;
    }
};

inline std::string generationName(const ::testing::TestParamInfo<lab::Generation> &info)
{
    return nameOf(info.param);
}

} // namespace devicetest

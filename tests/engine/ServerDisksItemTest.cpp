#include "engine/core/ServerDisksItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Two disks of a host and three volumes, as the disk read of a host stores them.
class HostDisks : public ::testing::Test {
public:
    void SetUp() override
    {
        system = disk(0, "SCSI\\DISK&VEN_MSFT&PROD_VIRTUAL_DISK\\000000");
        data = disk(1, "USBSTOR\\DISK&VEN_WD&PROD_ELEMENTS_25A2&REV_1014\\575833314141");
        c = volume("C:", "7A3E1C05", 0);
        d = volume("D:", "D41F02B6", 1);
        e = volume("E:", "0E9C55A1", 1);
    }
    TServerPhysicalDisksItem *disk(qint32 index, const QString &pnp)
    {
        TServerPhysicalDisksItem *item = physical->Add();
        item->FDIndex = index;
        item->FPNPDeviceID = pnp;
        return item;
    }
    TServerLogicalDisksItem *volume(const QString &drive, const QString &serial, qint32 diskIndex)
    {
        TServerLogicalDisksItem *item = logical->Add();
        item->FDeviceID = drive;
        item->FVolumeSerialNumber = serial;
        item->FDiskIndex = diskIndex;
        item->SetPhysicalDisk(physical->ItemByDiskIndex(diskIndex));
        return item;
    }

    std::unique_ptr<TServerLogicalDisksCollection> logical = std::make_unique<TServerLogicalDisksCollection>();
    std::unique_ptr<TServerPhysicalDisksCollection> physical = std::make_unique<TServerPhysicalDisksCollection>();
    TServerPhysicalDisksItem *system = nullptr, *data = nullptr;
    TServerLogicalDisksItem *c = nullptr, *d = nullptr, *e = nullptr;
};

TEST_F(HostDisks, Lookups)
{
    using Lookup = std::function<TCollectionItem *()>;
    const struct {
        const char *what;
        Lookup lookup;
        TCollectionItem *expected;
    } cases[] = {
        {"disk by PNPDeviceID",
         [&] { return physical->ItemByPNPDeviceID("USBSTOR\\DISK&VEN_WD&PROD_ELEMENTS_25A2&REV_1014\\575833314141"); },
         data},
        {"PNPDeviceID is compared exactly",
         [&] { return physical->ItemByPNPDeviceID("scsi\\disk&ven_msft&prod_virtual_disk\\000000"); }, nullptr},
        {"disk by number", [&] { return physical->ItemByDiskIndex(1); }, data},
        {"a number no disk has", [&] { return physical->ItemByDiskIndex(7); }, nullptr},
        {"volume by serial number", [&] { return logical->ItemByVolumeSerialNumber("D41F02B6"); }, d},
        {"serial number is compared exactly", [&] { return logical->ItemByVolumeSerialNumber("d41f02b6"); }, nullptr},
        {"volume by drive", [&] { return logical->ItemByDeviceID("E:"); }, e},
        {"drive is compared exactly", [&] { return logical->ItemByDeviceID("e:"); }, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.lookup(), c.expected) << c.what;

    TServerLogicalDisksItem *orphan = volume("F:", "11223344", 5);
    EXPECT_EQ(orphan->PhysicalDisk(), nullptr) << "a disk number no disk has";
    EXPECT_EQ(d->PhysicalDisk(), data);
}

TEST_F(HostDisks, ARemovedDiskLeavesNoVolumePointingAtIt)
{
    const struct {
        const char *what;
        std::function<void(HostDisks &)> remove;
    } cases[] = {
        {"Delete", [](HostDisks &f) { f.physical->Delete(1); }},
        {"freeing the disk", [](HostDisks &f) { delete f.data; }},
        {"Clear", [](HostDisks &f) { f.physical->Clear(); }},
        {"freeing the collection", [](HostDisks &f) { f.physical.reset(); }},
    };
    for (const auto &c : cases) {
        logical = std::make_unique<TServerLogicalDisksCollection>();
        physical = std::make_unique<TServerPhysicalDisksCollection>();
        SetUp();
        c.remove(*this);
        EXPECT_EQ(d->PhysicalDisk(), nullptr) << c.what;
        EXPECT_EQ(e->PhysicalDisk(), nullptr) << c.what;
        if (physical && physical->Count() > 0) {
            EXPECT_EQ(this->c->PhysicalDisk(), system) << c.what << ": other disks stay";
        }
    }
}

TEST_F(HostDisks, AVolumeMovedToAnotherDiskOrFreedFirst)
{
    d->SetPhysicalDisk(system);
    delete data;
    EXPECT_EQ(d->PhysicalDisk(), system) << "moved before its old disk left";
    EXPECT_EQ(e->PhysicalDisk(), nullptr);

    delete c;   // a volume freed first: its disk must not reach back to it
    delete d;
    physical->Clear();
    EXPECT_EQ(logical->Count(), 1);
}

TEST_F(HostDisks, InsertPlacesAtTheIndex)
{
    TServerPhysicalDisksItem *front = physical->Insert(0);
    TServerLogicalDisksItem *middle = logical->Insert(1);
    EXPECT_EQ(front->Index(), 0);
    EXPECT_EQ(system->Index(), 1);
    EXPECT_EQ(middle->Index(), 1);
    EXPECT_EQ(d->Index(), 2);
    EXPECT_THROW(physical->Insert(4), std::out_of_range);
    EXPECT_THROW(logical->Insert(-1), std::out_of_range);
    EXPECT_EQ(physical->Count(), 3);
    EXPECT_EQ(logical->Count(), 4);
}

TEST_F(HostDisks, AVolumeReadWhileAnotherThreadRemovesDisks)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            InventoryLock lock;
            if (TServerPhysicalDisksItem *disk = d->PhysicalDisk()) {
                EXPECT_EQ(disk->DIndex(), 1);
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        InventoryLock lock;
        physical->Delete(physical->Count() - 1);
        d->SetPhysicalDisk(disk(1, "USBSTOR\\DISK"));
    }
    done = true;
    reader.join();
}

} // namespace

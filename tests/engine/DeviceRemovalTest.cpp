// Devices removed from a machine on lab hosts of both generations: a controller with everything
// below it, children first; a medium alone; a child whose removal fails keeps its parents; the
// host's removal job followed to its end; the filter form; and the blocking form.
#include "DeviceLabFixture.h"

namespace {

using namespace devicetest;

// Runs removals on the fixture's machine and reads from tap which device ids were sent to the
// host. Success is judged by the host's own device list, since the collection still holds what was
// read before.
class DeviceRemovalTest : public DeviceLabTest {
protected:
    bool remove(THyperVDeviceItem *device, const QString &defClass = QString(), const QString &id = QString())
    {
        return manager->RemoveDeviceInt(nullptr, host, kVm, device, defClass, id);
    }
    // Media are looked up in the storage class on the 2012 generation. The empty text on the older
    // one leaves the class to the removal's default.
    QString storageClass() const { return v2() ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString(); }
    // The device ids the removal methods named, in the order called.
    QStringList removedInOrder()
    {
        QStringList ids;
        for (const wmi::ObjectData &in : tap->methodInputs()) {
            const wmi::PropertyData *p = in.property(v2() ? QStringLiteral("ResourceSettings") : QStringLiteral("ResourceSettingData"));
            // The inputs of other methods are skipped: those without the resource list and those
            // that also name an affected configuration.
            if (!p || in.property(QStringLiteral("AffectedConfiguration")))
                continue;
            // An element is the path of a setting, with doubled backslashes. The part after the
            // last pair, cut at the closing quote, is the device id:
            // ...\\11111111-0000-0000-0000-000000000003" gives the id of kDisk.
            for (const wmi::Value &e : p->value.elements())
                ids << e.toString().section(QStringLiteral("\\\\"), -1).section(u'"', 0, 0);
        }
        return ids;
    }
};

TEST_P(DeviceRemovalTest, AControllerGoesAfterItsDrivesAndTheirMedia)
{
    tap->clearLog();
    // Set beforehand so that the check at the end can see the removal reset it.
    machine(kVm)->GotDevices = true;
    EXPECT_TRUE(remove(item(kIde)));
    const QStringList left = hostIds();
    for (const char *gone : {kIde, kDrive, kDisk, kDvd, kIso})
        EXPECT_FALSE(left.contains(QLatin1String(gone))) << gone;
    for (const char *kept : {kScsi, kScsiDrive, kNic, kIde2, kEmptyDvd})
        EXPECT_TRUE(left.contains(QLatin1String(kept))) << kept;
    const QStringList order = removedInOrder();
    // Has to stop the test on a mismatch, because last() needs a non-empty list. It also backs the
    // comparisons below, where indexOf gives -1 for a missing id and would pass as earlier.
    ASSERT_EQ(order.size(), 5);
    EXPECT_LT(order.indexOf(QLatin1String(kDisk)), order.indexOf(QLatin1String(kDrive)));
    EXPECT_LT(order.indexOf(QLatin1String(kIso)), order.indexOf(QLatin1String(kDvd)));
    EXPECT_EQ(order.last(), QLatin1String(kIde));
    EXPECT_FALSE(machine(kVm)->GotDevices);
}

TEST_P(DeviceRemovalTest, AMediumGoesAloneAndItsDriveStays)
{
    EXPECT_TRUE(remove(item(kIso), storageClass()));
    const QStringList left = hostIds();
    EXPECT_FALSE(left.contains(QLatin1String(kIso)));
    EXPECT_TRUE(left.contains(QLatin1String(kDvd)));
    // The class names the device when no item is given.
    EXPECT_TRUE(remove(nullptr, storageClass(), item(kDisk)->InstanceID()));
    EXPECT_FALSE(hostIds().contains(QLatin1String(kDisk)));
    EXPECT_TRUE(hostIds().contains(QLatin1String(kDrive)));
}

TEST_P(DeviceRemovalTest, AnAdapterIsFoundInItsOwnClassOnly)
{
    // The class decides where the device is searched, even when the item itself is given: without
    // a class the adapter is not found and stays on the host.
    EXPECT_FALSE(remove(item(kNic)));
    EXPECT_TRUE(hostIds().contains(QLatin1String(kNic)));
    EXPECT_TRUE(remove(item(kNic), QStringLiteral("Msvm_SyntheticEthernetPortSettingData")));
    EXPECT_FALSE(hostIds().contains(QLatin1String(kNic)));
}

TEST_P(DeviceRemovalTest, AChildThatWasNotRemovedKeepsItsParents)
{
    int calls = 0;
    // The second hook sees the output of each method call and rewrites only the return value of
    // the first. The test therefore checks the parents and not the child whose removal was
    // reported as failed.
    tap->setHooks({nullptr, [&](const wmi::ObjectData &, wmi::ObjectData &out) {
                       // The host's answer to the first removal: failed.
                       if (calls++ == 0)
                           out.property(QStringLiteral("ReturnValue"))->value = wmi::Value::uint32(32768);
                   }});
    EXPECT_FALSE(remove(item(kIde)));
    const QStringList left = hostIds();
    EXPECT_TRUE(left.contains(QLatin1String(kIde)));
    EXPECT_TRUE(left.contains(QLatin1String(kDrive)));
    // After the failure no further call goes out, not even for the DVD branch of the same
    // controller.
    EXPECT_EQ(calls, 1);
}

TEST_P(DeviceRemovalTest, NothingFoundNothingRefusedAndNoTextLeavesItsLiteral)
{
    tap->clearLog();
    machine(kVm)->GotDevices = true;
    // The quotes in this text would end the WQL literal and add a condition that holds for nearly
    // all devices. Kept inside the literal, it is an id that no device has.
    const QString hostile = item(kIde)->InstanceID() + QStringLiteral("\" OR InstanceID <> \"");
    EXPECT_FALSE(remove(nullptr, QString(), hostile));
    // The flag is reset even though nothing was found.
    EXPECT_FALSE(machine(kVm)->GotDevices);
    EXPECT_TRUE(tap->queries().join(u'\n').contains(QStringLiteral("InstanceID = \"") + THyperV_Manager::StringAsWQLString(hostile) + u'"'));
    // A class that is none of the device classes reaches no query.
    tap->clearLog();
    EXPECT_FALSE(remove(item(kIde), QStringLiteral("Msvm_ComputerSystem")));
    EXPECT_TRUE(tap->queries().isEmpty());
    host->SetStatus(ssOffline);
    EXPECT_FALSE(remove(item(kIde)));
    // Covers all three refusals at once: the unknown id, the foreign class and the offline host
    // leave the machine complete.
    EXPECT_EQ(hostIds().size(), machineDevices().size());
}

TEST_P(DeviceRemovalTest, TheFilterFormRemovesEveryMatchAndAnswersFalse)
{
    // An empty filter removes nothing; it does not stand for all devices.
    EXPECT_FALSE(manager->RemoveDeviceFromSetingsDataInt(nullptr, host, kVm, QString(), false));
    EXPECT_EQ(hostIds().size(), machineDevices().size());
    const QString subType = v2() ? QStringLiteral("microsoft:hyper-v:synthetic dvd drive") : QStringLiteral("microsoft synthetic dvd drive");
    // The answer is false although both DVD drives go, so the outcome can only be read from the
    // host. The leading quote stands before the property name, and the kind is given in lower
    // case.
    EXPECT_FALSE(manager->RemoveDeviceFromSetingsDataInt(nullptr, host, kVm, QStringLiteral("\"ResourceSubType=") + subType + u'"', false));
    const QStringList left = hostIds();
    EXPECT_FALSE(left.contains(QLatin1String(kDvd)));
    EXPECT_FALSE(left.contains(QLatin1String(kEmptyDvd)));
    EXPECT_TRUE(left.contains(QLatin1String(kDrive)));
}

TEST_P(DeviceRemovalTest, TheBlockingFormRemovesByTheDevicesKey)
{
    // Manager and host are made active before the blocking call. The controller's drive goes with
    // it, as in the direct form.
    manager->SetActive(true);
    host->SetActive(true);
    EXPECT_TRUE(manager->RemoveDevice(host, kVm, item(kScsi), 5000));
    EXPECT_FALSE(hostIds().contains(QLatin1String(kScsi)));
    EXPECT_FALSE(hostIds().contains(QLatin1String(kScsiDrive)));
    EXPECT_EQ(host->Status(), ssConnected);
}

INSTANTIATE_TEST_SUITE_P(Generations, DeviceRemovalTest, ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2),
                         generationName);

// A suite of its own, so that its test can be instantiated for the 2012 generation alone; the
// tests of the base class are not repeated for it.
class DeviceRemovalV2Test : public DeviceRemovalTest {};

// The 2012 host answers with a job: the removal counts once the job completed within the
// component's time-out.
TEST_P(DeviceRemovalV2Test, TheHostsJobIsFollowedWithinTheTimeOut)
{
    manager->SetWMILocatorTimeOutMilliSec(5000);
    EXPECT_TRUE(remove(item(kIso), storageClass()));
    // The same kind of removal with a shorter limit: the job is not complete in time, so the
    // answer is false. That says nothing about whether the host still finishes it, and the disk is
    // not checked.
    manager->SetWMILocatorTimeOutMilliSec(100);
    EXPECT_FALSE(remove(item(kDisk), storageClass()));
}

INSTANTIATE_TEST_SUITE_P(Generations, DeviceRemovalV2Test, ::testing::Values(lab::Generation::W2012R2), generationName);

} // namespace

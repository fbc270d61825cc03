/*
 * Checks what a device item reads out of its path texts, and how a device collection looks up,
 * adds and removes items. The text tests fill one loose item per row and compare the derived
 * names. The lookup tests share a seven-device tree that SetUp builds anew for each test, where a
 * child's Parent is the Path of its parent; hits are compared by index. The life-cycle tests
 * follow LastAdded through insertions and removals. The last test reads the collection on a second
 * thread while the first adds and deletes, each holding InventoryLock around its accesses.
 */
#include "engine/core/DeviceItem.h"

#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"
#include "wmi/ObjectPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

const QString kVm = QStringLiteral("5F1E0D3C-2B4A-4978-8A6B-1C2D3E4F5A6B");
// Both IDE controllers of the lookup tests carry this id and differ only in the number after it,
// so a search for the id alone has several candidates and the first has to win.
const QString kIde = QStringLiteral("83F8638B-8DCA-4152-9EDA-2CA8B33039B4");
const QString kNic = QStringLiteral("C2A7E0B1-96D4-4F3E-8B5A-0D1C2E3F4A5B");
const QString kSwitch = QStringLiteral("9A2DDE7C-5B7A-4C27-9A3B-8F1B0E6A1C2D");
const QString kPort = QStringLiteral("3B1C5D7E-2F40-4A6B-9C8D-7E6F5A4B3C2D");

// An object path as the host writes it into Parent, Path, Connection and HostResource.
QString HostPath(const QString &server, const QString &nameSpace, const QString &className,
                 std::vector<std::pair<QString, QString>> keys)
{
    wmi::ObjectPath path;
    path.server = server;
    path.nameSpace = nameSpace;
    path.className = className;
    for (auto &[name, value] : keys)
        path.keys.push_back({name, value, wmi::ObjectPath::KeyKind::String});
    // The text form puts string keys in quotes and doubles their backslashes, so A\B is written
    // "A\\B". The stripping test and the parent searches depend on that difference between a path
    // and a plain InstanceID.
    return path.toString();
}

QString V2SettingPath(const QString &className, const QString &instanceID)
{
    return HostPath("HOST2", "root\\virtualization\\v2", className, {{"InstanceID", instanceID}});
}

// Name holds the port and SystemName the switch, so one Connection text can answer both questions
// for the older hosts.
QString V1SwitchPortPath(const QString &port, const QString &switchName)
{
    return HostPath("HOST1", "root\\virtualization", "Msvm_SwitchPort",
                    {{"CreationClassName", "Msvm_SwitchPort"},
                     {"Name", port},
                     {"SystemCreationClassName", "Msvm_VirtualSwitch"},
                     {"SystemName", switchName}});
}

// CreationClassName also ends in Name and precedes the key that is wanted, so a reader of this
// text has to pass over the class name to get the switch.
QString V2SwitchPath(const QString &switchName)
{
    return HostPath("HOST2", "root\\virtualization\\v2", "Msvm_VirtualEthernetSwitch",
                    {{"CreationClassName", "Msvm_VirtualEthernetSwitch"}, {"Name", switchName}});
}

// Single backslashes, as an InstanceID holds them. A tail of kIde plus \0 gives Microsoft:, the
// machine id, a backslash, the controller id and \0; only the path built from it has them doubled.
QString Rasd(const QString &tail) { return "Microsoft:" + kVm + "\\" + tail; }

// Puts a manual clock in place for the life of the object and takes it out again at the end of the
// scope, also when an assertion leaves the test early. The shared pointer stays accessible so that
// the test can advance the time itself.
class ClockScope {
public:
    ClockScope() : clock(std::make_shared<platform::ManualClock>()) { platform::Clock::install(clock); }
    ~ClockScope() { platform::Clock::install(nullptr); }
    std::shared_ptr<platform::ManualClock> clock;
};

// --- the text routines ---

TEST(DeviceItemText, ParentAsStrippedString)
{
    // The value starts right after the first equals sign, loses its last character, and has runs
    // of backslashes reduced to one. The opening quote stays: X.K="A\\\B" becomes "A\B without a
    // closing quote. Because the last character is dropped, a lone quote after the equals sign
    // leaves an empty text.
    const struct {
        const char *what;
        QString parent;
        QString stripped;
    } cases[] = {
        {"a v2 drive's controller", V2SettingPath("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\0")),
         "\"" + Rasd(kIde + "\\0")},
        {"a v2 disk's drive", V2SettingPath("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\0\\0\\D")),
         "\"" + Rasd(kIde + "\\0\\0\\D")},
        {"relative path", "Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:A\\\\B\\\\0\"",
         "\"Microsoft:A\\B\\0"},
        {"a run of three backslashes keeps one", "X.K=\"A\\\\\\B\"", "\"A\\B"},
        {"copies from the first equals sign only", "X.A=\"1\",B=\"2\"", "\"1\",B=\"2"},
        {"no equals sign", "\\\\HOST2\\root\\virtualization\\v2:Msvm_Memory", ""},
        {"nothing after the equals sign", "X.K=", ""},
        {"one character after it is the dropped last one", "X.K=\"", ""},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        // The item belongs to no collection; FParent is all that a row gives it.
        THyperVDeviceItem device(nullptr);
        device.FParent = c.parent;
        EXPECT_EQ(device.ParentAsStrippedString(), c.stripped) << c.what;
    }
}

TEST(DeviceItemText, ConnectionAsSwitchAndPortName)
{
    const QString v1Port = V1SwitchPortPath(kPort, kSwitch);
    const QString otherPort = V1SwitchPortPath("P-OTHER", "S-OTHER");
    const QString v2Switch = V2SwitchPath(kSwitch);
    // The version decides where the switch name comes from: Connection up to 2008 R2 SP1, the
    // first element of HostResource from 2012 on. The port name comes from Connection in either
    // case, hence P-OTHER beside kSwitch in one 2012 row. A value runs from its opening quote to
    // the next quote or to the end of the text: ,Name="P9,SystemName="S9 gives the port
    // P9,SystemName= and the switch S9.
    const struct {
        const char *what;
        TWMIVersionType version;
        QString connection, hostResource;
        QString switchName, portName;
    } cases[] = {
        {"2008 adapter on a port", wmi2008, v1Port, "", kSwitch, kPort},
        {"2008 R2 SP1 adapter ignores HostResource", wmi2008R2sp1, v1Port, V2SwitchPath("S-OTHER"), kSwitch, kPort},
        {"2008 R2 adapter without connection", wmi2008R2, "", v2Switch, "", ""},
        {"2012 R2 connection on a switch", wmi2012R2, "", v2Switch, kSwitch, ""},
        {"2012 ignores Connection", wmi2012, otherPort, v2Switch, kSwitch, "P-OTHER"},
        {"2012 unconnected", wmi2012, "", "", "", ""},
        {"array text: first element counts", wmi2012R2, "", v2Switch + "|" + V2SwitchPath("S-SECOND"), kSwitch, ""},
        {"no closing quote: to the end", wmi2008, ",Name=\"P9,SystemName=\"S9", "", "S9", "P9,SystemName="},
        {"marker needs its quote", wmi2008, "Msvm_SwitchPort.Name=P1,SystemName=S1", "", "", ""},
        {"NULL value text", wmi2012R2, "NULL", "NULL", "", ""},
    };
    for (const auto &c : cases) {
        THyperVDeviceItem device(nullptr);
        device.FwmiVersion = c.version;
        device.FConnection = c.connection;
        device.FHostResource = c.hostResource;
        EXPECT_EQ(device.ConnectionAsSwitchName(), c.switchName) << c.what;
        EXPECT_EQ(device.ConnectionAsSwitchPortName(), c.portName) << c.what;
    }
}

// --- the lookups ---

// One 2012 R2 machine: two IDE controllers, a hard drive with its disk on the first, a DVD drive
// on the second, a network adapter with its switch connection, as the resource read stores them.
class DeviceLookups : public ::testing::Test {
protected:
    // The enumerators are positions in the collection, so their order has to match the add() calls
    // in SetUp. The tests use them both to pick devices and as the expected hits.
    enum { Ide0, Ide1, HardDrive, Vhd, Dvd, Nic, NicConnection };

    void SetUp() override
    {
        // A parent has to be added before its children, because add() reads the parent's path by
        // index. The ids show the nesting: \0 is the first controller, \0\0\D the drive on it and
        // \0\0\L the disk in that drive.
        add("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\0"), "IDE Controller 0",
            "Microsoft:Hyper-V:Emulated IDE Controller", -1);
        add("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\1"), "IDE Controller 1",
            "Microsoft:Hyper-V:Emulated IDE Controller", -1);
        add("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\0\\0\\D"), "Hard Drive",
            "Microsoft:Hyper-V:Synthetic Disk Drive", Ide0);
        add("Msvm_StorageAllocationSettingData", Rasd(kIde + "\\0\\0\\L"), "Hard Disk Image",
            "Microsoft:Hyper-V:Virtual Hard Disk", HardDrive);
        add("Msvm_ResourceAllocationSettingData", Rasd(kIde + "\\1\\0\\D"), "DVD Drive",
            "Microsoft:Hyper-V:Synthetic DVD Drive", Ide1);
        // The é lies outside a to z, which the case-folding rows of the lookup test rely on:
        // RéSEAU finds this device, RÉSEAU does not.
        add("Msvm_SyntheticEthernetPortSettingData", Rasd(kNic), QString::fromUtf8("Réseau"),
            "Microsoft:Hyper-V:Synthetic Ethernet Port", -1);
        add("Msvm_EthernetPortAllocationSettingData", Rasd(kNic + "\\C"), "Dynamic Ethernet Switch Port",
            "Microsoft:Hyper-V:Ethernet Connection", Nic);
        devices[NicConnection]->FHostResource = V2SwitchPath(kSwitch);
    }

    void add(const QString &className, const QString &instanceID, const QString &elementName,
             const QString &subType, int parent)
    {
        THyperVDeviceItem *d = devices.Add(wmi2012R2);
        d->FInstanceID = instanceID;
        d->FElementName = elementName;
        d->FResourceSubType = subType;
        // Each device gets a path. A device left without one would equal the empty Parent of a
        // controller, and GetParent would then report it as that controller's parent.
        d->FPath = V2SettingPath(className, instanceID);
        // A negative index leaves FParent empty. Otherwise it is an exact copy of the parent's
        // path, the text that the exact parent searches compare.
        if (parent >= 0)
            d->FParent = devices[parent]->FPath;
    }

    QString path(int index) const { return devices[index]->FPath; }
    // An InstanceID as it reads inside a stripped parent text.
    QString strippedKey(int index) const { return "\"" + devices[index]->FInstanceID; }

    THyperVDeviceCollection devices;
};

TEST_F(DeviceLookups, WholeScanLookups)
{
    using Lookup = std::function<THyperVDeviceItem *(const THyperVDeviceCollection &)>;
    // Exact searches compare the whole text, case included; part searches return the lowest index
    // whose text contains the part, and an empty part finds nothing. A parent part may lie in
    // either form of Parent: Ide1's InstanceID with single backslashes is in the stripped text,
    // kIde\\1 with doubled ones is in the path as written, and both lead to Dvd. Ide0's InstanceID
    // occurs in the parents of HardDrive and Vhd, so index 2 wins over 3.
    const struct {
        const char *what;
        Lookup lookup;
        int expected;   // index of the hit, -1 for none
    } cases[] = {
        {"InstanceID exact", [&](auto &c) { return c.ItemByInstanceID(Rasd(kIde + "\\1\\0\\D"), true); }, Dvd},
        {"InstanceID exact is case-sensitive",
         [&](auto &c) { return c.ItemByInstanceID(Rasd(kIde + "\\1\\0\\D").toLower(), true); }, -1},
        {"InstanceID part", [&](auto &c) { return c.ItemByInstanceID("\\1\\0\\D", false); }, Dvd},
        {"InstanceID part matches the first", [&](auto &c) { return c.ItemByInstanceID(kIde, false); }, Ide0},
        {"InstanceID empty part never matches", [&](auto &c) { return c.ItemByInstanceID("", false); }, -1},
        {"InstanceID empty exact matches no device with one", [&](auto &c) { return c.ItemByInstanceID("", true); }, -1},
        {"ElementName exact", [&](auto &c) { return c.ItemByElementName("Hard Disk Image", true); }, Vhd},
        {"ElementName exact is case-sensitive", [&](auto &c) { return c.ItemByElementName("hard drive", true); }, -1},
        {"ElementName part", [&](auto &c) { return c.ItemByElementName("Hard", false); }, HardDrive},
        {"ElementName part is case-sensitive", [&](auto &c) { return c.ItemByElementName("dvd", false); }, -1},
        {"name and kind fold a to z",
         [&](auto &c) { return c.ItemByElementNameAndResSubType("hard DRIVE", "disk drive"); }, HardDrive},
        {"name must be whole", [&](auto &c) { return c.ItemByElementNameAndResSubType("Hard", "Drive"); }, -1},
        {"kind is a part", [&](auto &c) { return c.ItemByElementNameAndResSubType("IDE CONTROLLER 1", "ide"); }, Ide1},
        {"empty kind never matches",
         [&](auto &c) { return c.ItemByElementNameAndResSubType("IDE Controller 1", ""); }, -1},
        {"only a to z fold: é stays",
         [&](auto &c) { return c.ItemByElementNameAndResSubType(QString::fromUtf8("RéSEAU"), "ethernet"); }, Nic},
        {"É is another letter",
         [&](auto &c) { return c.ItemByElementNameAndResSubType(QString::fromUtf8("RÉSEAU"), "ethernet"); }, -1},
        {"Parent exact is the parent's path", [&](auto &c) { return c.ItemByParent(path(Ide1), true); }, Dvd},
        {"Parent exact: the InstanceID alone is not it",
         [&](auto &c) { return c.ItemByParent(devices[Ide1]->FInstanceID, true); }, -1},
        {"Parent part: the InstanceID is in the stripped text",
         [&](auto &c) { return c.ItemByParent(devices[Ide1]->FInstanceID, false); }, Dvd},
        {"Parent part: a fragment of the path as written",
         [&](auto &c) { return c.ItemByParent(kIde + "\\\\1", false); }, Dvd},
        {"Parent part: a controller's key also lies in its drives' disks' parents",
         [&](auto &c) { return c.ItemByParent(devices[Ide0]->FInstanceID, false); }, HardDrive},
        {"Parent part: empty never matches", [&](auto &c) { return c.ItemByParent("", false); }, -1},
        {"InstanceID and parent exact",
         [&](auto &c) { return c.ItemByInstanceIDAndParent(Rasd(kIde + "\\0\\0\\L"), strippedKey(HardDrive), true); },
         Vhd},
        {"InstanceID and parent exact: the stripped text keeps its opening quote",
         [&](auto &c) {
             return c.ItemByInstanceIDAndParent(Rasd(kIde + "\\0\\0\\L"), devices[HardDrive]->FInstanceID, true);
         },
         -1},
        {"InstanceID and parent exact: the whole path is not the stripped text",
         [&](auto &c) { return c.ItemByInstanceIDAndParent(Rasd(kIde + "\\0\\0\\L"), path(HardDrive), true); }, -1},
        {"InstanceID and parent parts",
         [&](auto &c) { return c.ItemByInstanceIDAndParent("\\L", devices[HardDrive]->FInstanceID, false); }, Vhd},
        {"InstanceID and parent parts: a device without parent never matches",
         [&](auto &c) { return c.ItemByInstanceIDAndParent(kIde, "", false); }, -1},
        {"parent of a drive", [&](auto &c) { return c.GetParent(devices[HardDrive]); }, Ide0},
        {"parent of a disk", [&](auto &c) { return c.GetParent(devices[Vhd]); }, HardDrive},
        {"parent of the switch connection", [&](auto &c) { return c.GetParent(devices[NicConnection]); }, Nic},
        {"a controller has none", [&](auto &c) { return c.GetParent(devices[Ide0]); }, -1},
        {"no item, no parent", [&](auto &c) { return c.GetParent(nullptr); }, -1},
    };
    for (const auto &c : cases) {
        THyperVDeviceItem *hit = c.lookup(devices);
        // A hit is reduced to its index and a null result to -1, so a failing row prints two
        // positions instead of addresses.
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
    }
}

TEST_F(DeviceLookups, LookupsFromAnIndex)
{
    using Lookup = std::function<THyperVDeviceItem *(const THyperVDeviceCollection &, int &)>;
    // Shared by the first six rows, which differ only in where the search starts.
    const Lookup drives = [](auto &c, int &i) { return c.ItemByResourceSubType("Drive", i); };
    // The index is input and output: the search begins at it, a hit overwrites it with the hit's
    // position, and a miss leaves it alone, even at 99 or -1. GetChild takes an empty kind as any
    // kind, while ItemByResourceSubType finds nothing for it. GetChild also wants the direct
    // parent: from index 3 on, Ide0 has no further child, although the path in Vhd's Parent
    // contains Ide0's id.
    const struct {
        const char *what;
        Lookup lookup;
        int start;
        int expected;   // index of the hit, -1 for none
        int startAfter;
    } cases[] = {
        {"first of a kind", drives, 0, HardDrive, HardDrive},
        {"the hit itself again", drives, HardDrive, HardDrive, HardDrive},
        {"the next after the last hit", drives, HardDrive + 1, Dvd, Dvd},
        {"none after the last: index stays", drives, Dvd + 1, -1, Dvd + 1},
        {"past the end: index stays", drives, 99, -1, 99},
        {"below 0: index stays", drives, -1, -1, -1},
        {"empty kind never matches", [](auto &c, int &i) { return c.ItemByResourceSubType("", i); }, 0, -1, 0},
        {"kind is case-sensitive", [](auto &c, int &i) { return c.ItemByResourceSubType("drive", i); }, 0, -1, 0},
        {"kind and parent path",
         [&](auto &c, int &i) { return c.ItemByResourceSubTypeAndparent("Drive", path(Ide1), i); }, 0, Dvd, Dvd},
        {"kind and parent key in the stripped text",
         [&](auto &c, int &i) { return c.ItemByResourceSubTypeAndparent("Drive", devices[Ide0]->FInstanceID, i); },
         0, HardDrive, HardDrive},
        {"kind and parent: another kind",
         [&](auto &c, int &i) { return c.ItemByResourceSubTypeAndparent("Hard Disk", path(Ide1), i); }, 0, -1, 0},
        {"kind and part of the parent path",
         [&](auto &c, int &i) { return c.ItemByResourceSubTypeAndParentAsPath("Virtual", "\\\\0\\\\0\\\\D", i); }, 0,
         Vhd, Vhd},
        {"part of the parent path is not the stripped text",
         [&](auto &c, int &i) { return c.ItemByResourceSubTypeAndParentAsPath("Virtual", "\\0\\0\\D", i); }, 0, -1, 0},
        {"children of any kind",
         [&](auto &c, int &i) { return c.GetChild(devices[Ide0], i, ""); }, 0, HardDrive, HardDrive},
        {"children: the controller's disk is its drive's",
         [&](auto &c, int &i) { return c.GetChild(devices[Ide0], i, ""); }, HardDrive + 1, -1, HardDrive + 1},
        {"children of a kind", [&](auto &c, int &i) { return c.GetChild(devices[Ide1], i, "DVD"); }, 0, Dvd, Dvd},
        {"children of another kind", [&](auto &c, int &i) { return c.GetChild(devices[Ide1], i, "Disk"); }, 0, -1, 0},
        {"the switch connection of an adapter",
         [&](auto &c, int &i) { return c.GetChild(devices[Nic], i, "Ethernet Connection"); }, 0, NicConnection,
         NicConnection},
        {"no parent, no child", [](auto &c, int &i) { return c.GetChild(nullptr, i, ""); }, 0, -1, 0},
    };
    for (const auto &c : cases) {
        // A copy for each row, because the lookup writes to its index argument and the table is
        // const.
        int index = c.start;
        THyperVDeviceItem *hit = c.lookup(devices, index);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
        EXPECT_EQ(index, c.startAfter) << c.what;
    }
}

TEST_F(DeviceLookups, WalkingEveryMatchFindsBothControllers)
{
    QStringList found;
    int index = 0;
    while (THyperVDeviceItem *d = devices.ItemByResourceSubType("IDE Controller", index)) {
        found << d->FElementName;
        // The caller has to step past the hit, since a search that starts on a hit returns it
        // again and the loop would not end. Here the index goes 0, hit, 1, hit, 2, and the miss
        // from 2 ends the walk.
        ++index;
    }
    EXPECT_EQ(found, QStringList({"IDE Controller 0", "IDE Controller 1"}));
}

TEST_F(DeviceLookups, PositionAmongItsKind)
{
    // A device of a kind that the fixture also has, but owned by another collection, so that its
    // kind is known while its position is not.
    THyperVDeviceCollection elsewhere;
    THyperVDeviceItem *foreign = elsewhere.Add(wmi2012R2);
    foreign->FResourceSubType = "Microsoft:Hyper-V:Emulated IDE Controller";
    THyperVDeviceCollection empty;

    // The position counts devices of the same kind, not collection indices: Dvd is at index 4 but
    // is number 0 among the DVD drives.
    EXPECT_EQ(devices.ItemIndexByResourceSubType(devices[Ide0]), 0);
    EXPECT_EQ(devices.ItemIndexByResourceSubType(devices[Ide1]), 1);
    EXPECT_EQ(devices.ItemIndexByResourceSubType(devices[Dvd]), 0);
    // Not in the collection: the number of its kind minus one.
    EXPECT_EQ(devices.ItemIndexByResourceSubType(foreign), 1);
    // With none of its kind present the count is 0, and 0 - 1 gives -1, the same answer as for a
    // null item.
    EXPECT_EQ(empty.ItemIndexByResourceSubType(foreign), -1);
    EXPECT_EQ(devices.ItemIndexByResourceSubType(nullptr), -1);
}

TEST(DeviceCollection, ParentOfAnUnparentedDeviceIsTheFirstWithoutPath)
{
    // GetParent looks for the device whose Path equals the item's Parent, and an empty Parent is
    // compared like any other text. With only the memory device present, whose Path is filled,
    // there is no hit; once a device with an empty Path is added, that one is returned.
    THyperVDeviceCollection devices;
    THyperVDeviceItem *memory = devices.Add(wmi2008R2);
    memory->FPath = V2SettingPath("Msvm_MemorySettingData", Rasd("4764334D-E001-4176-82EE-5594EC9B530E"));
    EXPECT_EQ(devices.GetParent(memory), nullptr);
    THyperVDeviceItem *pathless = devices.Add(wmi2008R2);
    EXPECT_EQ(devices.GetParent(memory), pathless);
}

// --- life cycle ---

TEST(DeviceCollection, AddAndInsert)
{
    // Has to be in place before the first Add, because LastPoll is taken from the clock when an
    // item is created.
    ClockScope time;
    int component = 0;
    // The address of a local int serves as a recognizable manager pointer. The test only compares
    // it and must not call anything through it.
    auto *manager = reinterpret_cast<THyperV_Manager *>(&component);
    THyperVDeviceCollection devices;
    devices.MyRAVivezaz = manager;

    THyperVDeviceItem *first = devices.Add(wmi2008R2sp1);
    time.clock->advance(1000);
    THyperVDeviceItem *front = devices.Insert(0, wmi2012);
    // Index 2 equals the count at this point, so the insertion appends. The order is now front,
    // first, last, and the item added first has moved from 0 to 1.
    THyperVDeviceItem *last = devices.Insert(2, wmi2012R2);

    EXPECT_EQ(front->Index(), 0);
    EXPECT_EQ(first->Index(), 1);
    EXPECT_EQ(last->Index(), 2);
    EXPECT_EQ(devices.LastAdded, last);
    EXPECT_EQ(first->FwmiVersion, wmi2008R2sp1);
    EXPECT_EQ(front->FwmiVersion, wmi2012);
    EXPECT_EQ(front->MyRAVivezaz, manager);
    // The manual clock starts at nine o'clock on this day. The advance by 1000 milliseconds lies
    // between the two creations, so the second stamp is one second later.
    EXPECT_EQ(first->LastPoll, platform::encodeDateTime(2026, 1, 5, 9, 0, 0, 0));
    EXPECT_EQ(front->LastPoll, platform::encodeDateTime(2026, 1, 5, 9, 0, 1, 0));
    // GetNew returns the last added item and leaves its int argument as it was; the 7 would reveal
    // a write.
    int unused = 7;
    EXPECT_EQ(devices.GetNew(unused), last);
    EXPECT_EQ(unused, 7);

    // With three devices, 0 to 3 are valid insert positions, 3 being the append. The values -1 and
    // 4 are the nearest ones outside, and the throw has to come before the count or LastAdded
    // changes.
    for (int bad : {-1, 4}) {
        EXPECT_THROW(devices.Insert(bad, wmi2012), std::out_of_range) << bad;
        EXPECT_EQ(devices.Count(), 3) << bad;
        EXPECT_EQ(devices.LastAdded, last) << bad;
    }
}

TEST(DeviceCollection, RemovingTheNewestDeviceClearsLastAdded)
{
    // The three ways in which the newest device can disappear. In each of them LastAdded has to
    // become null, or it would keep pointing at a destroyed item. Deleting the item directly also
    // has to take it out of its collection, so two remain.
    const struct {
        const char *what;
        std::function<void(THyperVDeviceCollection &)> remove;
        bool othersStay;
    } cases[] = {
        {"Delete of the newest", [](auto &c) { c.Delete(2); }, true},
        {"freeing the newest", [](auto &c) { delete c.LastAdded; }, true},
        {"Clear", [](auto &c) { c.Clear(); }, false},
    };
    for (const auto &c : cases) {
        THyperVDeviceCollection devices;
        devices.Add(wmi2012R2);
        devices.Add(wmi2012R2);
        devices.Add(wmi2012R2);
        c.remove(devices);
        EXPECT_EQ(devices.LastAdded, nullptr) << c.what;
        EXPECT_EQ(devices.Count(), c.othersStay ? 2 : 0) << c.what;
    }

    THyperVDeviceCollection devices;
    devices.Add(wmi2012R2);
    THyperVDeviceItem *newest = devices.Add(wmi2012R2);
    // The newest device moves from index 1 to 0 here, but LastAdded holds the item and not its
    // position, so it stays valid.
    devices.Delete(0);
    EXPECT_EQ(devices.LastAdded, newest) << "another device's removal leaves it";
}

// --- threads ---

TEST(DeviceCollection, LookupsWhileAnotherThreadAddsAndRemoves)
{
    THyperVDeviceCollection devices;
    std::atomic<bool> done{false};
    // The reader takes the lock anew in each round, which lets the writer in between. Finding a
    // device and asking for its position happen under one lock; otherwise the writer could delete
    // the device between the two calls.
    std::thread reader([&] {
        while (!done) {
            int index = 0;
            InventoryLock lock;
            if (THyperVDeviceItem *d = devices.ItemByResourceSubType("Drive", index)) {
                // The devices are all of one kind by the time the lock is released, so the first
                // hit has to be number 0 of its kind.
                EXPECT_EQ(devices.ItemIndexByResourceSubType(d), 0);
            }
            // LastAdded is null until the writer's first round, so this also covers a null item.
            // The result is not checked; the call is there to run through the list.
            devices.GetParent(devices.LastAdded);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Held from Add until the kind is set and the surplus device is gone, so the reader does
        // not see a device without a kind or a list of four.
        InventoryLock lock;
        THyperVDeviceItem *d = devices.Add(wmi2012R2);
        d->FResourceSubType = "Microsoft:Hyper-V:Synthetic DVD Drive";
        // The fourth device pushes out the oldest, which keeps the list at three and makes nearly
        // every round both add and delete.
        if (devices.Count() > 3)
            devices.Delete(0);
    }
    done = true;
    // The thread uses devices and done by reference, so it has to end before they go out of scope.
    reader.join();
}

} // namespace

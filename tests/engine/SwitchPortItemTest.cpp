#include "engine/core/SwitchPortItem.h"

#include "wmi/ObjectPath.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

const QString kExternal = QStringLiteral("9A2DDE7C-5B7A-4C27-9A3B-8F1B0E6A1C2D");
const QString kInternal = QStringLiteral("C4F1A2B3-7D6E-4F50-8A91-2B3C4D5E6F70");

QString PortPath(const QString &name, const QString &switchName)
{
    wmi::ObjectPath path;
    path.server = "HOST1";
    path.nameSpace = "root\\virtualization";
    path.className = "Msvm_SwitchPort";
    for (auto [key, value] : {std::pair<QString, QString>{"CreationClassName", "Msvm_SwitchPort"},
                              {"Name", name},
                              {"SystemCreationClassName", "Msvm_VirtualSwitch"},
                              {"SystemName", switchName}})
        path.keys.push_back({key, value, wmi::ObjectPath::KeyKind::String});
    return path.toString();
}

// The ports of a 2008 R2 host: two on the external switch, one on the internal one between them.
class SwitchPortLookups : public ::testing::Test {
protected:
    void SetUp() override
    {
        add("a4c1e9f2-0b3d-4e5f-8a6b-7c8d9e0f1a2b", "Web01 Port", kExternal);
        add("B7D2F0A3-1C4E-4F60-9B7C-8D9E0F1A2B3C", "Internal Port", kInternal);
        add("C8E3A1B4-2D5F-4A71-8C8D-9E0F1A2B3C4D", "Db01 Port", kExternal);
    }
    void add(const QString &name, const QString &elementName, const QString &switchName)
    {
        THyperVNWSwitchPortItem *p = ports.Add(wmi2008R2);
        p->FName = name;
        p->FElementName = elementName;
        p->FSystemName = switchName;
        p->FPath = PortPath(name, switchName);
    }
    THyperVNWSwitchPortCollection ports;
};

TEST_F(SwitchPortLookups, ByKeyNameAndPath)
{
    using Lookup = std::function<THyperVNWSwitchPortItem *(const THyperVNWSwitchPortCollection &)>;
    const struct {
        const char *what;
        Lookup lookup;
        int expected;
    } cases[] = {
        {"Name in another case", [](auto &c) { return c.ItemByName("A4C1E9F2-0B3D-4E5F-8A6B-7C8D9E0F1A2B"); }, 0},
        {"Name as written", [](auto &c) { return c.ItemByName("C8E3A1B4-2D5F-4A71-8C8D-9E0F1A2B3C4D"); }, 2},
        {"Name must be whole", [](auto &c) { return c.ItemByName("C8E3A1B4"); }, -1},
        {"ElementName exact", [](auto &c) { return c.ItemByElementName("Db01 Port"); }, 2},
        {"ElementName: case counts", [](auto &c) { return c.ItemByElementName("db01 port"); }, -1},
        {"Path as the host wrote it",
         [](auto &c) { return c.ItemByPath(PortPath("B7D2F0A3-1C4E-4F60-9B7C-8D9E0F1A2B3C", kInternal)); }, 1},
        {"Path of another host",
         [](auto &c) {
             return c.ItemByPath(PortPath("B7D2F0A3-1C4E-4F60-9B7C-8D9E0F1A2B3C", kInternal).replace("HOST1", "HOST9"));
         },
         -1},
    };
    for (const auto &c : cases) {
        THyperVNWSwitchPortItem *hit = c.lookup(ports);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
    }
}

TEST_F(SwitchPortLookups, WalkingThePortsOfOneSwitch)
{
    const struct {
        const char *what;
        QString switchName;
        int start, expected, startAfter;
    } cases[] = {
        {"first port", kExternal, 0, 0, 0},
        {"next after the last hit", kExternal, 1, 2, 2},
        {"none after the last: index stays", kExternal, 3, -1, 3},
        {"past the end", kExternal, 10, -1, 10},
        {"below zero", kExternal, -1, -1, -1},
        {"SystemName is compared exactly", kExternal.toLower(), 0, -1, 0},
        {"the other switch", kInternal, 0, 1, 1},
    };
    for (const auto &c : cases) {
        int index = c.start;
        THyperVNWSwitchPortItem *hit = ports.ItemBySwitch(c.switchName, index);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
        EXPECT_EQ(index, c.startAfter) << c.what;
    }
}

TEST(SwitchPortCollection, InsertPlacesAndCopiesTheComponent)
{
    int component = 0;
    auto *manager = reinterpret_cast<THyperV_Manager *>(&component);
    THyperVNWSwitchPortCollection ports;
    ports.MyRAVivezaz = manager;
    THyperVNWSwitchPortItem *a = ports.Add(wmi2012R2);
    THyperVNWSwitchPortItem *b = ports.Insert(0, wmi2008);
    EXPECT_EQ(b->Index(), 0);
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(b->MyRAVivezaz, manager);
    EXPECT_EQ(b->wmiVersion(), wmi2008);
    EXPECT_THROW(ports.Insert(3, wmi2008), std::out_of_range);
    EXPECT_EQ(ports.Count(), 2);
}

} // namespace

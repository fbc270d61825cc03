#include "engine/core/SwitchItem.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

TEST(SwitchCollection, LookupsIgnoreTheCaseOfAToZOnly)
{
    THyperVNWSwitchCollection switches;
    const struct {
        QString name, elementName;
    } hostSwitches[] = {
        {"9a2dde7c-5b7a-4c27-9a3b-8f1b0e6a1c2d", "External LAN"},
        {"C4F1A2B3-7D6E-4F50-8A91-2B3C4D5E6F70", QString::fromUtf8("Büro intern")},
        {"5E8D3C2B-1A0F-4E9D-8C7B-6A5F4E3D2C1B", "External LAN"},
    };
    for (const auto &s : hostSwitches) {
        THyperVNWSwitchItem *item = switches.Add(wmi2012R2);
        item->FName = s.name;
        item->FElementName = s.elementName;
    }

    const struct {
        const char *what;
        QString name, elementName;   // one of them is looked up
        int expected;
    } cases[] = {
        {"Name as written", "9a2dde7c-5b7a-4c27-9a3b-8f1b0e6a1c2d", "", 0},
        {"Name in upper case", "9A2DDE7C-5B7A-4C27-9A3B-8F1B0E6A1C2D", "", 0},
        {"Name in lower case", "c4f1a2b3-7d6e-4f50-8a91-2b3c4d5e6f70", "", 1},
        {"Name must be whole", "9A2DDE7C", "", -1},
        {"empty Name", "", "", -1},
        {"ElementName: the first of two", "", "external lan", 0},
        {"ElementName: ü is not folded", "", QString::fromUtf8("BüRO INTERN"), 1},
        {"ElementName: Ü is another letter", "", QString::fromUtf8("BÜRO INTERN"), -1},
        {"ElementName must be whole", "", "External", -1},
    };
    for (const auto &c : cases) {
        THyperVNWSwitchItem *hit = c.elementName.isEmpty() ? switches.ItemByName(c.name)
                                                           : switches.ItemByElementName(c.elementName);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
    }
}

TEST(SwitchCollection, AddAndInsert)
{
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    int component = 0;
    auto *manager = reinterpret_cast<THyperV_Manager *>(&component);
    {
        THyperVNWSwitchCollection switches;
        switches.MyRAVivezaz = manager;
        THyperVNWSwitchItem *first = switches.Add(wmi2008R2);
        clock->advance(2500);
        THyperVNWSwitchItem *front = switches.Insert(0, wmi2012);

        EXPECT_EQ(front->Index(), 0);
        EXPECT_EQ(first->Index(), 1);
        EXPECT_EQ(first->wmiVersion(), wmi2008R2);
        EXPECT_EQ(front->wmiVersion(), wmi2012);
        EXPECT_EQ(front->MyRAVivezaz, manager);
        EXPECT_EQ(platform::milliSecondsBetween(first->LastPoll, front->LastPoll), 2500);
        EXPECT_THROW(switches.Insert(3, wmi2012), std::out_of_range);
        EXPECT_THROW(switches.Insert(-1, wmi2012), std::out_of_range);
        EXPECT_EQ(switches.Count(), 2);
    }
    platform::Clock::install(nullptr);
}

} // namespace

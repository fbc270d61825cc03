#include "StorageTestSupport.h"

#include "orsk/storage/WindowPlacement.h"

using namespace orsk;
using orsk::test::SettingsFolder;

TEST(WindowPlacement, PlacedOnAVisibleScreen)
{
    const QRect left(0, 0, 1920, 1040);
    const QRect right(1920, 0, 1280, 984);
    const QSize designed(1024, 768);
    struct Case {
        const char *what;
        QRect stored;
        QList<QRect> screens;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"on the first screen", {100, 50, 800, 600}, {left, right}, {100, 50, 800, 600}},
        {"on the second screen", {2000, 10, 800, 600}, {left, right}, {2000, 10, 800, 600}},
        {"zero size takes the designed size", {100, 50, 0, 0}, {left}, {100, 50, 1024, 768}},
        {"negative height takes the designed size", {100, 50, 800, -5}, {left}, {100, 50, 1024, 768}},
        {"on a screen that is gone", {2000, 10, 800, 600}, {left}, {1120, 10, 800, 600}},
        {"far off above", {100, -5000, 800, 600}, {left, right}, {100, 0, 800, 600}},
        {"title bar above the screen", {100, -20, 800, 600}, {left}, {100, 0, 800, 600}},
        {"larger than the screen", {-50, -50, 4000, 3000}, {left}, {0, 0, 1920, 1040}},
        {"mostly on the second screen", {1910, -100, 400, 300}, {left, right}, {1920, 0, 400, 300}},
        {"no screens known", {5, 5, 0, 10}, {}, {5, 5, 1024, 768}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placeOnScreens(c.stored, designed, c.screens), c.expected) << c.what;
}

TEST(WindowPlacement, KeysComeBackAndAMaximisedSaveKeepsThePosition)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    EXPECT_FALSE(readPlacement(file).Geometry.has_value());
    EXPECT_FALSE(readPlacement(file).WindowState.has_value());
    ASSERT_TRUE(writePlacement(file, true, 0, QRect(10, 20, 800, 600)));
    ASSERT_TRUE(writePlacement(file, false, 2, std::nullopt));
    SettingsFile again(folder.path());
    const WindowPlacement p = readPlacement(again);
    EXPECT_EQ(p.StartPanel, 0);
    EXPECT_EQ(p.WindowState, 2);
    EXPECT_EQ(p.Geometry, QRect(10, 20, 800, 600));
    EXPECT_EQ(again.readInteger(QStringLiteral("Settings\\WindowTop"), -1), 20);
    EXPECT_EQ(again.readInteger(QStringLiteral("Settings\\WindowLeft"), -1), 10);
}

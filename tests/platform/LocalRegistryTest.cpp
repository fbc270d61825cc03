#include "platform/LocalRegistry.h"

#include <gtest/gtest.h>

TEST(LocalRegistry, TheSystemStandInAnswersTheBuildVersionUnderTheProductKey)
{
    platform::SystemLocalRegistry registry;
    EXPECT_TRUE(registry.openKey(QStringLiteral("software\\quorvel-it\\tarnwick")));
    EXPECT_EQ(registry.readString(QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick"), QStringLiteral("version")),
              platform::buildVersion());
    EXPECT_FALSE(platform::buildVersion().isEmpty());
}

TEST(LocalRegistry, MissingKeysDoNotOpenAndMissingValuesReadEmpty)
{
    platform::MemoryRegistry registry;
    registry.addKey(QStringLiteral("SOFTWARE\\A"));
    EXPECT_FALSE(registry.openKey(QStringLiteral("SOFTWARE\\B")));
    EXPECT_TRUE(registry.openKey(QStringLiteral("SOFTWARE\\A\\")));
    EXPECT_TRUE(registry.readString(QStringLiteral("SOFTWARE\\A"), QStringLiteral("Version")).isEmpty());
    EXPECT_TRUE(registry.readString(QStringLiteral("SOFTWARE\\B"), QStringLiteral("Version")).isEmpty());
}

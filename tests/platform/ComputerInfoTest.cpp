#include "platform/ComputerInfo.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(ComputerInfo, DomainFromTheResolverConfiguration)
{
    struct Case {
        const char *resolvConf;
        const char *hostName;
        const char *domain;
    } const cases[] = {
        {"nameserver 10.0.0.1\ndomain corp.local\n", "hvadmin", "corp.local"},
        {"search corp.local lab.local\n", "hvadmin", "corp.local"},
        {"domain first.local\nsearch second.local other.local\n", "hvadmin", "second.local"},
        {"search first.local\ndomain last.local\n", "hvadmin", "last.local"},
        {"# domain commented.local\n; search also.local\nnameserver 10.0.0.1\n", "hvadmin", ""},
        {"nameserver 10.0.0.1\n", "hvadmin.from.host", "from.host"},
        {"", "hvadmin", ""},
        {"domain\tcorp.local.\n", "hvadmin", "corp.local"},
        {"   search   spaced.local  \n", "hvadmin", "spaced.local"},
        {"domain\n", "hvadmin.x", "x"},   // a keyword without a value counts for nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::dnsDomainFromResolvConf(c.resolvConf, c.hostName), QString(c.domain)) << c.resolvConf;
}

TEST(ComputerInfo, SystemGivesANameAndGuidsInRegistryForm)
{
    platform::SystemComputerInfo system;
    EXPECT_FALSE(system.computerName().isEmpty());
    static const QRegularExpression form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    const QString a = system.newGuid();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, system.newGuid());
}

TEST(ComputerInfo, InstalledStandInReplacesTheSystem)
{
    class Fixed final : public platform::ComputerInfo {
        QString computerName() const override { return "FIXED"; }
        QString dnsDomainName() const override { return "fixed.local"; }
        QString newGuid() const override { return {}; }
    };
    platform::ComputerInfo::install(std::make_shared<Fixed>());
    EXPECT_EQ(platform::ComputerInfo::current()->computerName(), "FIXED");
    platform::ComputerInfo::install(nullptr);
    EXPECT_NE(dynamic_cast<platform::SystemComputerInfo *>(platform::ComputerInfo::current().get()), nullptr);
}

} // namespace

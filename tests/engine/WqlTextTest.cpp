// The WQL text helpers and the machine-list read of a host.
#include "SummaryLabFixture.h"

#include "wmi/WbemScripting.h"

namespace {

using summarytest::machineOf;
using summarytest::SummaryLabTest;

struct TextCase {
    QString source;
    QString expected;
};

TEST(WqlTextTest, StringAsWQLStringEscapesBackslashesAndQuotesOnly)
{
    const TextCase cases[] = {
        {"", ""},
        {"\\\\", "\\\\\\\\"},
        {"\"", "\\\""},
        {"C:\\VMs\\\"new\"", "C:\\\\VMs\\\\\\\"new\\\""},
        {"Microsoft:{1A2b}'x' 09", "Microsoft:{1A2b}'x' 09"},
        {"%_[", "%_["},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(THyperV_Manager::StringAsWQLString(c.source), c.expected) << c.source.toStdString();
}

TEST(WqlTextTest, StringAsWQLLikeStringAlsoMakesWildcardsLiteral)
{
    const TextCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"50%", "50[%]"},
        {"a_b", "a[_]b"},
        {"[x]", "[[]x]"},
        {"C:\\a_\"b\"", "C:\\\\a[_]\\\"b\\\""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(THyperV_Manager::StringAsWQLLikeString(c.source), c.expected) << c.source.toStdString();
}

TEST(WqlTextTest, ExtractInstanceIDUndoesDoubledBackslashesAndDropsTheLastCharacter)
{
    const TextCase cases[] = {
        {"\\\\HV\\root\\virtualization:Msvm_X.InstanceID=\"Microsoft:A\\\\B\\\\0\"", "Microsoft:A\\B\\0"},
        {"Microsoft:ABC", "Microsoft:AB"},
        {"Microsoft:A\\\\\\\\B\"", "Microsoft:A\\B"},
        {"Microsoft:AB\\\\", "Microsoft:AB"},
        {"Msvm_X.InstanceID=\"Other:1\"", ""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(THyperV_Manager::ExtractInstanceID(c.source), c.expected) << c.source.toStdString();
}

TEST(WqlTextTest, ExtractVMIDFromInstanceIDKeepsWhatPrecedesTheFirstBackslash)
{
    const TextCase cases[] = {
        {"Microsoft:A\\B\\0", "Microsoft:A"},
        {"Microsoft:A", "Microsoft:A"},
        {"\\B", ""},
        {"", ""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(THyperV_Manager::ExtractVMIDFromInstanceID(c.source), c.expected) << c.source.toStdString();
}

class WqlOnHostTest : public SummaryLabTest {};

// A LIKE pattern built from the helper finds a text with wildcards in it only where it occurs as
// written, on a host's own WQL.
TEST_F(WqlOnHostTest, LikeStringMatchesItsTextLiterally)
{
    const QStringList names = {"web_01", "webX01", "100%", "1000", "[a]b", "ab", "C:\\vm \"q\""};
    std::vector<lab::MachineDescription> machines;
    for (int i = 0; i < names.size(); ++i)
        machines.push_back(machineOf(QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QLatin1Char('0')), names[i]));
    startHost(lab::Generation::W2012R2, machines);

    wmi::SWbemLocator locator;
    const wmi::SWbemServices services = locator.ConnectServer(summarytest::kHostName, QStringLiteral("root\\virtualization\\v2"));
    for (const QString &needle : {QStringLiteral("b_0"), QStringLiteral("0%"), QStringLiteral("[a"), QStringLiteral("\\vm \"")}) {
        QStringList found;
        const QString wql = QStringLiteral("SELECT ElementName FROM Msvm_ComputerSystem WHERE ElementName LIKE \"%")
                            + THyperV_Manager::StringAsWQLLikeString(needle) + QStringLiteral("%\"");
        for (const wmi::SWbemObject &o : services.ExecQuery(wql))
            found << wmi::VariantToText(o.Properties_().Item(QStringLiteral("ElementName")).Value());
        QStringList expected;
        for (const QString &n : names)
            if (n.contains(needle))
                expected << n;
        EXPECT_EQ(found, expected) << needle.toStdString();
    }
}

TEST_F(WqlOnHostTest, GetVirtualMachinesIntReadsEveryMachineWhateverMachineIsNamed)
{
    startHost(lab::Generation::W2012R2, {machineOf("A0000000-0000-0000-0000-000000000001", "ONE"),
                                         machineOf("A0000000-0000-0000-0000-000000000002", "TWO")});
    EXPECT_TRUE(manager->GetVirtualMachinesInt(nullptr, host, QStringLiteral("A0000000-0000-0000-0000-000000000001"), true));
    EXPECT_EQ(machineNames(), QStringList({"A0000000-0000-0000-0000-000000000001", "A0000000-0000-0000-0000-000000000002"}));
}

} // namespace

#include "engine/core/PowerShellLine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace {

// Command text comes only from string literals: no text made at run time converts to a template.
static_assert(std::is_convertible_v<const char (&)[7], PowerShellTemplate>);
static_assert(!std::is_convertible_v<const char *, PowerShellTemplate>);
static_assert(!std::is_convertible_v<QString, PowerShellTemplate>);

const QChar kLeftQuote(0x2018), kRightQuote(0x2019), kLowQuote(0x201A), kReversedQuote(0x201B);

TEST(PowerShellLineTest, LiteralsDoubleEveryKindOfSingleQuote)
{
    struct Case {
        QString text;
        QString literal;
    } const cases[] = {
        {"VM01", "'VM01'"},
        {"", "''"},
        {"O'Brien", "'O''Brien'"},
        {"x'; Remove-VM -Name * ;'", "'x''; Remove-VM -Name * ;'''"},
        {QString("a") + kLeftQuote + "b" + kRightQuote, QString("'a") + kLeftQuote + kLeftQuote + "b" + kRightQuote + kRightQuote + "'"},
        {QString(kLowQuote) + kReversedQuote, QString("'") + kLowQuote + kLowQuote + kReversedQuote + kReversedQuote + "'"},
        // Inside single quotes PowerShell expands nothing and a double quote is plain text.
        {"$(Stop-Computer) \"C:\\VMs\\\"", "'$(Stop-Computer) \"C:\\VMs\\\"'"},
        {QString(QChar(0x201C)) + "x" + QChar(0x201D), QString("'") + QChar(0x201C) + "x" + QChar(0x201D) + "'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringAsPowerShellLiteral(c.text), c.literal) << c.text.toStdString();
}

TEST(PowerShellLineTest, PipelinePutsEachValueInItsPlace)
{
    EXPECT_EQ(PowerShellPipeline("Get-VM -Name %1 | Set-VMMemory -StartupBytes %2", {"VM'1", 1073741824LL}),
              "Get-VM -Name 'VM''1' | Set-VMMemory -StartupBytes 1073741824");
    // Placeholders may repeat and come in any order; a value's own text is never read as one.
    EXPECT_EQ(PowerShellPipeline("%2 %1 %2", {"%2", "b"}), "'b' '%2' 'b'");
    // A % without a digit is PowerShell's ForEach-Object alias.
    EXPECT_EQ(PowerShellPipeline("Get-VM | % { $_.Name } | Where { $_ -like %1 }", {"V%"}),
              "Get-VM | % { $_.Name } | Where { $_ -like 'V%' }");
    EXPECT_EQ(PowerShellPipeline("Remove-VMSwitch -Name %1 -Force", {QStringList{"Ext", "It's"}}),
              "Remove-VMSwitch -Name @('Ext','It''s') -Force");
    EXPECT_EQ(PowerShellPipeline("Get-VM -Name %1", {QStringList{}}), "Get-VM -Name @()");
    EXPECT_EQ(PowerShellPipeline("%1%2%3%4%5%6%7%8%9%10", {1, 2, 3, 4, 5, 6, 7, 8, 9, -10}), "123456789-10");
    EXPECT_EQ(PowerShellPipeline("Import-Module Hyper-V"), "Import-Module Hyper-V");
}

TEST(PowerShellLineTest, PipelineRefusesAValueCountThatDoesNotMatch)
{
    EXPECT_THROW(PowerShellPipeline("Get-VM -Name %1"), std::invalid_argument);
    EXPECT_THROW(PowerShellPipeline("Get-VM -Name %1", {"a", "b"}), std::invalid_argument);
    EXPECT_THROW(PowerShellCommandLine("Get-VM", {"a"}), std::invalid_argument);
}

TEST(PowerShellLineTest, CommandLineQuotesThePipelineAsOneArgument)
{
    struct Case {
        QString value;
        QString commandLine;
    } const cases[] = {
        {"VM01", R"(powershell "Get-VM -Name 'VM01'")"},
        {R"(say "hi")", R"(powershell "Get-VM -Name 'say \"hi\"'")"},
        // Backslashes are plain unless a double quote follows them; then they are doubled too, so a
        // value cannot end the argument early.
        {R"(C:\VMs\)", R"(powershell "Get-VM -Name 'C:\VMs\'")"},
        {R"(a\"b)", R"(powershell "Get-VM -Name 'a\\\"b'")"},
        {R"(a\\"; Stop-Computer)", R"(powershell "Get-VM -Name 'a\\\\\"; Stop-Computer'")"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PowerShellCommandLine("Get-VM -Name %1", {c.value}), c.commandLine) << c.value.toStdString();

    EXPECT_EQ(PowerShellCommandLine("Import-Module Hyper-V"), R"(powershell "Import-Module Hyper-V")");
    EXPECT_EQ(PowerShellCommandLine(R"(Write-Output "done")"), R"(powershell "Write-Output \"done\"")");
    // Backslashes at the end of the pipeline are doubled, so the closing quote stays one.
    EXPECT_EQ(PowerShellCommandLine(R"(cd C:\)"), R"(powershell "cd C:\\")");
}

} // namespace

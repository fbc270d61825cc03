// How a host reads the command lines it runs: the Windows argument rules, powershell.exe's own
// parameters, and PowerShell's quoting, so that what a caller quoted arrives as one literal and
// what it failed to quote shows as the commands it turned into.
#include "CimTestSupport.h"

#include "lab/CommandLine.h"
#include "lab/PowerShell.h"
#include "lab/Processes.h"

namespace {

using labtest::call;
using labtest::connect;
using wmi::Value;

TEST(CommandLineTest, SplitsAsTheCRuntimeDoes)
{
    struct Case {
        const char *line;
        QStringList argv;
    };
    const Case cases[] = {
        {R"(powershell "Import-Module Hyper-V")", {"powershell", "Import-Module Hyper-V"}},
        {R"("C:\Program Files\x.exe" a  b)", {"C:\\Program Files\\x.exe", "a", "b"}},
        {R"(C:\dir\x.exe "C:\dir\\")", {"C:\\dir\\x.exe", "C:\\dir\\"}},
        {R"(x "a\"b" c\\d)", {"x", "a\"b", "c\\\\d"}},
        {R"(x "a\\\"b")", {"x", "a\\\"b"}},
        {R"(x "a""b")", {"x", "a\"b"}},
        {R"(x a"b c"d)", {"x", "ab cd"}},
        {"x \t ", {"x"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lab::splitCommandLine(QString::fromUtf8(c.line)), c.argv) << c.line;
}

// The commands a command line runs, in order: name, then -Name<value> / <positional> / -Switch;
// expressions as =<text>; a parse error as !<message>.
QString commandsOf(const QString &commandLine)
{
    const lab::PowerShellInvocation invocation = lab::powerShellInvocation(lab::splitCommandLine(commandLine));
    if (!invocation.error.isEmpty())
        return QLatin1Char('!') + invocation.error;
    const lab::PowerShellScript script = lab::parsePowerShell(invocation.script);
    if (!script.error.isEmpty())
        return QLatin1Char('!') + script.error;
    QStringList out;
    for (const lab::PowerShellCommand &c : script.commands) {
        if (c.isExpression) {
            out << QLatin1Char('=') + c.name;
            continue;
        }
        QString text = c.name;
        for (const lab::PowerShellArgument &a : c.arguments) {
            text += QLatin1Char(' ');
            if (!a.name.isEmpty())
                text += QLatin1Char('-') + a.name;
            if (a.hasValue())
                text += QLatin1Char('<') + a.values.join(QStringLiteral("><")) + QLatin1Char('>');
        }
        out << text;
    }
    return out.join(QStringLiteral(" ; "));
}

struct Line {
    const char *commandLine;
    const char *commands;
};

void expectCommands(const std::vector<Line> &lines)
{
    for (const Line &l : lines)
        EXPECT_EQ(commandsOf(QString::fromUtf8(l.commandLine)), QString::fromUtf8(l.commands)) << l.commandLine;
}

TEST(PowerShellTest, ReadsPowerShellsOwnParametersFirst)
{
    expectCommands({
        {R"(powershell "Enable-PSRemoting -Force")", "Enable-PSRemoting -Force"},
        {R"(powershell.exe "Import-Module Hyper-V")", "Import-Module <Hyper-V>"},
        {R"(powershell -NoProfile -Command "Import-Module FailoverClusters")", "Import-Module <FailoverClusters>"},
        {R"(PowerShell.exe -nop -noni -ExecutionPolicy Bypass -c "Get-VM")", "Get-VM"},
        {R"(powershell -Command Get-VM -Name 'a  b')", "Get-VM -Name<a b>"},
        {"powershell -EncodedCommand RwBlAHQALQBWAE0AIAAtAE4AYQBtAGUAIAAnAHgAJwA=", "Get-VM -Name<x>"},
        {R"(powershell -File C:\x.ps1)", "!The argument 'C:\\x.ps1' to the -File parameter does not exist."},
        {"powershell", ""},
    });
}

TEST(PowerShellTest, ReadsLiteralsAsPowerShellDoes)
{
    expectCommands({
        {R"(powershell "Get-VM -Name 'it''s'")", "Get-VM -Name<it's>"},
        {R"(powershell "Get-VM -Name \"a b\"")", "Get-VM -Name<a b>"},
        {R"(powershell "Get-VM -Name \"say \"\"hi\"\"\"")", "Get-VM -Name<say \"hi\">"},
        {R"(powershell "Get-VM -Name \"a`\"b`$c\"")", "Get-VM -Name<a\"b$c>"},
        {R"(powershell "Get-VM -Name \"$env:COMPUTERNAME\"")", "Get-VM -Name<$env:COMPUTERNAME>"},
        {R"(powershell "Get-Item -Path \"C:\VMs\\\"")", "Get-Item -Path<C:\\VMs\\>"},
        {R"(powershell "Get-Item -Path 'C:\VMs\'")", "Get-Item -Path<C:\\VMs\\>"},
        {"powershell \"Get-VM -Name \u2018x\u2019\u2019y\u2019\"", "Get-VM -Name<x\u2019y>"},
        {"powershell \"Get-VM -Name \u201Ca b\u201D\"", "Get-VM -Name<a b>"},
        {R"(powershell "Get-VM -Name a,'b c' -Count:3")", "Get-VM -Name<a><b c> -Count<3>"},
        {"powershell \"Set-VM \u2013Name x -Confirm:$false\"", "Set-VM -Name<x> -Confirm<$false>"},
        {R"(powershell "Get-VM x`;y")", "Get-VM <x;y>"},
        {R"(powershell "Where-Object { $_.Name -eq 'x'; Remove-VM }")", "Where-Object <{ $_.Name -eq 'x'; Remove-VM }>"},
    });
}

TEST(PowerShellTest, SeparatesStatementsPipelinesAndComments)
{
    expectCommands({
        {R"(powershell "Get-VM -Name 'a' | Stop-VM -Force; Start-VM 'b'")", "Get-VM -Name<a> ; Stop-VM -Force ; Start-VM <b>"},
        {R"(powershell "Get-VM # ; Remove-VM")", "Get-VM"},
        {R"(powershell "$vm = Get-VM 'a'; $vm.Name")", "=$vm = ; Get-VM <a> ; =$vm.Name"},
        {R"(powershell "Get-VM -Name x > $null 2>&1; Out-Null")", "Get-VM -Name<x> ; Out-Null"},
        {R"(powershell "& 'Get-VM' -Name x")", "Get-VM -Name<x>"},
        {R"(powershell "Get-VM |")", "!An empty pipe element is not allowed."},
        {R"(powershell "Get-VM -Name 'x")", "!The string is missing the terminator: '."},
        {R"(powershell "Get-VM -Name (Get-Item")", "!Missing closing ')' in expression."},
        {R"(powershell "Get-VM && Remove-VM")", "!The token '&&' is not a valid statement separator in this version."},
    });
}

TEST(PowerShellTest, InjectionIsOneLiteralOnlyWhenEveryQuoteIsDoubled)
{
    // The machine name x'; Remove-VM -Name * ;' in the pipeline Get-VM -Name <literal>.
    expectCommands({
        // single-quoted with its quotes doubled: one literal, nothing else runs
        {R"(powershell "Get-VM -Name 'x''; Remove-VM -Name * ;'''")", "Get-VM -Name<x'; Remove-VM -Name * ;'>"},
        // quoted but not doubled
        {R"(powershell "Get-VM -Name 'x'; Remove-VM -Name * ;''")", "Get-VM -Name<x> ; Remove-VM -Name<*> ; =''"},
        // not quoted at all
        {R"(powershell "Get-VM -Name x'; Remove-VM -Name * ;'")", "Get-VM -Name<x; Remove-VM -Name * ;>"},
        // in double quotes, $(...) runs
        {R"(powershell "Get-VM -Name \"$(Remove-VM -Name *)\"")", "Remove-VM -Name<*> ; Get-VM -Name<$(Remove-VM -Name *)>"},
        {R"(powershell "Get-VM -Name '$(Remove-VM -Name *)'")", "Get-VM -Name<$(Remove-VM -Name *)>"},
        // a typographic quote ends a single-quoted literal as ' does; doubled, it is one character
        {"powershell \"Get-VM -Name 'x\u2019; Remove-VM -Name * ;\u2019'\"", "Get-VM -Name<x> ; Remove-VM -Name<*> ; =\u2019'"},
        {"powershell \"Get-VM -Name 'x\u2019\u2019; Remove-VM -Name * ;\u2019\u2019'\"", "Get-VM -Name<x\u2019; Remove-VM -Name * ;\u2019>"},
        // a double quote inside the literal must reach PowerShell as \" on the command line
        {R"(powershell "Get-VM -Name 'a\"; Remove-VM; \"b'")", "Get-VM -Name<a\"; Remove-VM; \"b>"},
        {R"(powershell "Get-VM -Name 'a"; Remove-VM; "b'")", "Get-VM -Name<a; Remove-VM; b>"},
    });
}

TEST(PowerShellTest, AHostReceivesAQuotedNameAsOneLiteral)
{
    auto lab = labtest::makeLab(R"({"hosts": [{"name": "HV1", "generation": "2012"}]})");
    auto session = connect(*lab->host("HV1"), "root\\cimv2");
    const QString line = QStringLiteral(R"(powershell "Get-VM -Name 'x''; Remove-VM -Name * ;'''")");
    call(*session, "Win32_Process", "Create", {{"CommandLine", Value::string(line)}});
    const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(*lab->host("HV1"));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, "Get-VM");
    EXPECT_EQ(commands[0].parameter("name"), QString("x'; Remove-VM -Name * ;'"));
    EXPECT_EQ(lab::commandLines(*lab->host("HV1")), QStringList{line});
}

} // namespace

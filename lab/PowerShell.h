#pragma once
// PowerShell as a host reads what it is given: powershell.exe's own parameters, then the script,
// parsed the way PowerShell parses it before anything runs. Statements are separated by ";" and
// line ends, pipelines by "|"; a command is a name with -Parameter values and positional
// arguments; literals in single quotes ('' inside is one quote), in double quotes (`x escapes, ""
// is one quote, $(...) runs), bare words, lists a,b. The typographic quotes U+2018-U+201B and
// U+201C-U+201E count as single and double quotes, and the dashes U+2013-U+2015 as "-", as they do
// for PowerShell. Script blocks are read, not run.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace lab {

struct PowerShellArgument {
    QString name;          // the parameter name as written, without its dash; empty: positional
    QStringList values;    // the literal values, several for a list a,b; empty for a switch
    bool hasValue() const { return !values.isEmpty(); }
    QString text() const { return values.join(QLatin1Char(',')); }
};

enum class CommandOutcome { Pending, Succeeded, Failed, NotRun };

struct PowerShellCommand {
    QString name;              // the command as written; for an expression, the expression's text
    bool isExpression = false; // a statement that is no command: 'text', $x = ..., [type]::Call()
    std::vector<PowerShellArgument> arguments;   // in the order written
    uint32_t processId = 0;    // the process that carried the command
    int pipeline = 0;          // which pipeline of the script it belongs to (numbered as they begin)
    int position = 0;          // its place in that pipeline: 0 reads no objects from before it
    CommandOutcome outcome = CommandOutcome::Pending;
    QString error;             // why it failed, as PowerShell would say

    // A named parameter's value (case-insensitive; "" for a switch); nullopt when absent.
    std::optional<QString> parameter(const QString &name) const;
    QStringList positional() const;
};

struct PowerShellScript {
    std::vector<PowerShellCommand> commands;   // in the order they run (inner $(...) first)
    QString error;                              // a parse error; then nothing runs
};

PowerShellScript parsePowerShell(const QString &script);

// What a powershell.exe command line runs: the text after -Command (or from the first argument
// that is none of powershell.exe's parameters), or the decoded -EncodedCommand.
struct PowerShellInvocation {
    QString script;   // empty: nothing runs
    QString error;    // powershell.exe refused its arguments
};
PowerShellInvocation powerShellInvocation(const QStringList &argv);   // argv[0] is the program

} // namespace lab

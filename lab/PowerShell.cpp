/*
 * Turns powershell.exe arguments into script text, and script text into a flat list of commands,
 * without running anything. powerShellInvocation finds the script; parsePowerShell reads it by
 * recursive descent: statements calls pipeline, pipeline calls element for each stage, and element
 * reads a command or an expression, whose words may hold groups that lead back to statements.
 * These methods share one cursor, m_i, and a few counters that tell record where a command stands
 * and whether it runs. A command is recorded after its arguments are read, which puts nested
 * commands first. A syntax error discards the whole list.
 */
#include "lab/PowerShell.h"

#include "lab/Cmdlets.h"

#include <QByteArray>

namespace lab {

// The first match wins, and the full name is needed: an argument written -Comp is not found under
// ComputerName. Positional arguments have an empty name and are skipped, so asking for an empty
// name finds nothing.
std::optional<QString> PowerShellCommand::parameter(const QString &wanted) const
{
    for (const PowerShellArgument &a : arguments) {
        if (!a.name.isEmpty() && a.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return a.text();
    }
    return std::nullopt;
}

// A list counts as one entry: a,b c gives "a,b" and "c".
QStringList PowerShellCommand::positional() const
{
    QStringList out;
    for (const PowerShellArgument &a : arguments) {
        if (a.name.isEmpty())
            out << a.text();
    }
    return out;
}

namespace {

// Any of these characters closes a string opened by any other, because the parser asks only
// whether a character is a single quote, not which one.
bool isSingleQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || (u >= 0x2018 && u <= 0x201B);
}

bool isDoubleQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'"' || (u >= 0x201C && u <= 0x201E);
}

bool isDash(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'-' || (u >= 0x2013 && u <= 0x2015);
}

bool isNewline(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Line ends are left out on purpose: they end a statement, so skipSpace must stop at them.
bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x00A0) || c == QLatin1Char('\f')
        || c == QLatin1Char('\v');
}

// The question mark is included so that -? reads as a parameter name, in step with atParameter.
bool isIdentifier(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('?');
}

// Characters that end a bare word in a command's arguments.
bool endsWord(QChar c)
{
    return isSpace(c) || isNewline(c) || QStringView(u";|&(){}<>,").contains(c);
}

// Takes the character after a backtick. One without a special meaning stands for itself, which is
// how a backtick puts a quote or a dollar sign into a string.
QChar escaped(QChar c)
{
    switch (c.unicode()) {
    case u'0': return QChar(0);
    case u'a': return QChar(7);
    case u'b': return QChar(8);
    case u'f': return QChar(12);
    case u'n': return QChar(10);
    case u'r': return QChar(13);
    case u't': return QChar(9);
    case u'v': return QChar(11);
    default: return c;
    }
}

// Thrown by Parser::fail from any depth and caught in parsePowerShell, so it does not reach
// callers.
struct ParseError {
    QString message;
};

// A value as a command receives it.
struct Word {
    QString text;
    bool isParameter = false;
    QString parameterName;
    bool colon = false;   // -Name:value
};

// Holds the state of one parse. After a ParseError the counters are not wound back, so a parser
// that has failed must be dropped, not reused.
class Parser {
public:
    explicit Parser(const QString &text) : m_s(text) {}

    std::vector<PowerShellCommand> parse()
    {
        // Ends at the end of the text; a stray ) or } at this level is an error. The list is moved
        // out, so a parser serves for one call.
        statements(End::Script);
        return std::move(m_out);
    }

private:
    // What closes the statement list being read: the end of the text, a ) or a }.
    enum class End { Script, Paren, Brace };

    // Past the end this gives a null character, which equals none of the characters tested for, so
    // callers may look ahead without checking the length.
    QChar peek(qsizetype k = 0) const { return m_i + k < m_s.size() ? m_s[m_i + k] : QChar(); }
    bool atEnd() const { return m_i >= m_s.size(); }
    [[noreturn]] void fail(const QString &message) const { throw ParseError{message}; }

    // A closing ) or } ends the statement but is not consumed here; statements checks it against
    // the opening it expects.
    bool atStatementEnd() const
    {
        const QChar c = peek();
        return atEnd() || isNewline(c) || c == QLatin1Char(';') || c == QLatin1Char(')') || c == QLatin1Char('}');
    }

    // A letter, _ or ? must follow the dash, so -5 is read as a value and not as a parameter.
    bool atParameter() const
    {
        return isDash(peek()) && (peek(1).isLetter() || peek(1) == QLatin1Char('_') || peek(1) == QLatin1Char('?'));
    }

    // Covers >, 2> and *>. The command loop asks this before reading a word, or the 2 of 2>&1
    // would become an argument.
    bool atRedirection() const
    {
        const QChar c = peek();
        return c == QLatin1Char('>') || ((c.isDigit() || c == QLatin1Char('*')) && peek(1) == QLatin1Char('>'));
    }

    // Blanks, comments and line continuations; line ends stay (they end statements).
    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (isSpace(c)) {
                ++m_i;
            } else if (c == QLatin1Char('`') && isNewline(peek(1))) {
                // Steps over the backtick and the whole line end: three characters for CR LF, two
                // for a single one.
                m_i += (peek(1) == QLatin1Char('\r') && peek(2) == QLatin1Char('\n')) ? 3 : 2;
            } else if (c == QLatin1Char('<') && peek(1) == QLatin1Char('#')) {
                const qsizetype close = m_s.indexOf(QLatin1String("#>"), m_i + 2);
                if (close < 0)
                    fail(QStringLiteral("Missing the terminator '#>' in the block comment."));
                // Resumes after the closing mark, so line ends inside a block comment do not end
                // the statement.
                m_i = close + 2;
            } else if (c == QLatin1Char('#')) {
                // Stops before the line end, which still has to end the statement.
                while (!atEnd() && !isNewline(peek()))
                    ++m_i;
            } else {
                break;
            }
        }
    }

    // Stamps the command with the pipeline and position current at this moment, which pipeline has
    // put back if nested groups were read in between. Commands inside a script block are dropped
    // here, after full parsing, so a syntax error in a block still fails the script.
    void record(PowerShellCommand command)
    {
        command.pipeline = m_pipeline;
        command.position = m_position;
        if (m_suppressed == 0)
            m_out.push_back(std::move(command));
    }

    // Bounds recursion, so that deeply nested input gives a parse error and not a stack overflow.
    // It sits in statements because groups and blocks all pass through there. The script itself
    // counts as one level, so 199 nested groups pass and the 200th fails.
    struct Depth {
        explicit Depth(Parser &p) : parser(p)
        {
            if (++parser.m_depth > 200)
                parser.fail(QStringLiteral("The script is nested too deeply."));
        }
        ~Depth() { --parser.m_depth; }
        Parser &parser;
    };

    // Reads statements up to the closing mark that end names and consumes that mark; the caller
    // has already consumed the opening one. Running out of text is an error except at script
    // level.
    void statements(End end)
    {
        Depth depth(*this);
        for (;;) {
            skipSpace();
            if (atEnd()) {
                if (end == End::Paren)
                    fail(QStringLiteral("Missing closing ')' in expression."));
                if (end == End::Brace)
                    fail(QStringLiteral("Missing closing '}' in statement block or type definition."));
                return;
            }
            const QChar c = peek();
            // Empty statements are allowed, so ;; and blank lines are passed over.
            if (isNewline(c) || c == QLatin1Char(';')) {
                ++m_i;
                continue;
            }
            if (c == QLatin1Char(')') || c == QLatin1Char('}')) {
                if ((c == QLatin1Char(')') && end == End::Paren) || (c == QLatin1Char('}') && end == End::Brace)) {
                    ++m_i;
                    return;
                }
                fail(QStringLiteral("Unexpected token '%1' in expression or statement.").arg(c));
            }
            pipeline();
        }
    }

    // Numbers are given out as pipelines begin, while commands are recorded as they end. In a (b)
    // | c, a and c get pipeline 0 with positions 0 and 1, b gets pipeline 1, and the list reads b,
    // a, c. Pipelines inside script blocks use up numbers too, so the recorded ones may have gaps.
    void pipeline()
    {
        const int outerPipeline = m_pipeline;
        const int outerPosition = m_position;
        const int self = m_pipelines++;
        for (int position = 0;; ++position) {
            skipSpace();
            if (atStatementEnd() || peek() == QLatin1Char('|'))
                fail(QStringLiteral("An empty pipe element is not allowed."));
            // Set again for each stage and put back after it. A nested pipeline thereby returns
            // with the outer values in place, and the enclosing command, recorded later, still
            // gets its own number.
            m_pipeline = self;
            m_position = position;
            element();
            m_pipeline = outerPipeline;
            m_position = outerPosition;
            skipSpace();
            if (peek() == QLatin1Char('&') && peek(1) == QLatin1Char('&'))
                fail(QStringLiteral("The token '&&' is not a valid statement separator in this version."));
            if (peek() != QLatin1Char('|'))
                return;
            if (peek(1) == QLatin1Char('|'))
                fail(QStringLiteral("The token '||' is not a valid statement separator in this version."));
            ++m_i;
        }
    }

    // The dot needs a blank after it to be the call operator; .\tool is a path and goes to
    // atCommandName.
    bool atInvocation() const
    {
        return peek() == QLatin1Char('&') || (peek() == QLatin1Char('.') && isSpace(peek(1)));
    }

    bool atCommandName() const
    {
        const QChar c = peek();
        return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('\\')
            || (c == QLatin1Char('.') && (peek(1) == QLatin1Char('\\') || peek(1) == QLatin1Char('/')));
    }

    // The first character decides: an operator or a name starts a command, and anything else, such
    // as a quote, $, [ or a digit, starts an expression. A quoted name therefore runs only after
    // an operator: & 'Get-VM' is a command, 'Get-VM' alone is a value.
    void element()
    {
        if (atInvocation()) {
            const QChar op = peek();
            ++m_i;
            skipSpace();
            if (atStatementEnd() || peek() == QLatin1Char('|'))
                fail(QStringLiteral("Missing expression after '%1' in pipeline element.").arg(op));
            command(word().text);
        } else if (atCommandName()) {
            command(word().text);
        } else {
            expression();
        }
    }

    void command(const QString &name)
    {
        PowerShellCommand cmd;
        cmd.name = name;
        // The cmdlet's definition settles whether a named parameter takes the next word. For a
        // known switch, -Force x leaves x positional; for a command that is not known, x becomes
        // the value of -Force.
        const Cmdlet *known = findCmdlet(name);
        for (;;) {
            skipSpace();
            if (atStatementEnd() || peek() == QLatin1Char('|') || (peek() == QLatin1Char('&') && peek(1) == QLatin1Char('&')))
                break;
            if (peek() == QLatin1Char('<'))
                fail(QStringLiteral("The '<' operator is reserved for future use."));
            if (atRedirection()) {
                redirection();
                continue;
            }
            Word w = word();
            PowerShellArgument argument;
            if (!w.isParameter) {
                argument.values = list(w.text);
                cmd.arguments.push_back(std::move(argument));
                continue;
            }
            argument.name = w.parameterName;
            // With a colon the value belongs to the parameter even if it is a switch, as in
            // -Confirm:$false, and leaving it out is a parse error.
            if (w.colon) {
                skipSpace();
                if (atStatementEnd() || peek() == QLatin1Char('|'))
                    fail(QStringLiteral("Missing an argument for parameter '%1'.").arg(w.parameterName));
                argument.values = list(word().text);
            } else if (!(known && isSwitchParameter(*known, w.parameterName))) {
                skipSpace();
                // Another parameter or a redirection is not taken as the value, so in -A -B 1 only
                // B gets one.
                const bool value = !(atStatementEnd() || peek() == QLatin1Char('|') || atParameter() || atRedirection());
                if (value)
                    argument.values = list(word().text);
                else if (known && cmd.error.isEmpty())
                    cmd.error = QStringLiteral("Missing an argument for parameter '%1'.").arg(w.parameterName);
            }
            cmd.arguments.push_back(std::move(argument));
        }
        // Comes last, after commands nested in the arguments have been recorded.
        record(std::move(cmd));
    }

    // A value and, after commas, the further elements of its list.
    QStringList list(const QString &first)
    {
        QStringList values{first};
        for (;;) {
            // Blanks are skipped only to look for a comma. If none follows, the cursor goes back
            // to where the value ended.
            const qsizetype mark = m_i;
            skipSpace();
            if (peek() != QLatin1Char(',')) {
                m_i = mark;
                return values;
            }
            ++m_i;
            // After a comma the list may go on over line ends, which would otherwise end the
            // statement.
            while (skipSpace(), isNewline(peek()))
                ++m_i;
            if (atStatementEnd() || peek() == QLatin1Char('|'))
                fail(QStringLiteral("Missing expression after ','."));
            values << word().text;
        }
    }

    // Reads past forms such as >file, 2>>file and 2>&1 and keeps nothing of them as an argument.
    void redirection()
    {
        if (peek() != QLatin1Char('>'))
            ++m_i;   // the stream number
        ++m_i;
        if (peek() == QLatin1Char('>'))
            ++m_i;
        if (peek() == QLatin1Char('&') && peek(1).isDigit()) {
            // Merging into another stream, as in 2>&1, has no file name, so the & and the digit
            // finish it.
            m_i += 2;
            return;
        }
        skipSpace();
        if (atStatementEnd() || peek() == QLatin1Char('|'))
            fail(QStringLiteral("Missing file name after redirection operator."));
        // The target's text is dropped, but commands in a $(...) within it are still recorded.
        word();
    }

    // One argument: a string, a variable, $(...), (...), {...}, or a bare word (which may hold
    // quoted parts and -Parameter names).
    Word word()
    {
        Word w;
        const qsizetype start = m_i;
        const QChar c = peek();
        if (isSingleQuote(c)) {
            w.text = singleQuoted();
        } else if (isDoubleQuote(c)) {
            w.text = doubleQuoted();
        } else if ((c == QLatin1Char('$') || c == QLatin1Char('@')) && peek(1) == QLatin1Char('(')) {
            w.text = subexpression();
        } else if (c == QLatin1Char('@') && peek(1) == QLatin1Char('{')) {
            ++m_i;
            w.text = QLatin1Char('@') + block();
        } else if (c == QLatin1Char('(')) {
            // The text is cut from the source with its parentheses, because the group yields
            // commands and no value.
            group(1);
            w.text = m_s.mid(start, m_i - start);
        } else if (c == QLatin1Char('{')) {
            w.text = block();
        } else if (c == QLatin1Char('$')) {
            w.text = variable();
        } else if (atParameter()) {
            ++m_i;
            qsizetype end = m_i;
            while (end < m_s.size() && isIdentifier(m_s[end]))
                ++end;
            const QChar after = end < m_s.size() ? m_s[end] : QChar();
            // The name must run up to a colon, the end of the text or a character that ends a
            // word. -Name:x gives the parameter Name with a colon, while -foo.bar fails the test
            // and is read again from its dash as a bare word.
            if (after == QLatin1Char(':') || end >= m_s.size() || endsWord(after)) {
                w.isParameter = true;
                w.parameterName = m_s.mid(m_i, end - m_i);
                w.colon = after == QLatin1Char(':');
                m_i = end + (w.colon ? 1 : 0);
                w.text = m_s.mid(start, m_i - start);
                return w;
            }
            m_i = start;
            w.text = bareWord();
        } else {
            w.text = bareWord();
        }
        return w;
    }

    // Quoted parts join the text around them without their quotes: a'b c'd gives ab cd. A # inside
    // a word is kept, since comments are looked for only between words.
    QString bareWord()
    {
        QString text;
        while (!atEnd() && !endsWord(peek())) {
            const QChar c = peek();
            if (c == QLatin1Char('`')) {
                // A backtick before a line end is a continuation, left for skipSpace to consume.
                if (isNewline(peek(1)) || m_i + 1 >= m_s.size())
                    break;
                text += escaped(peek(1));
                m_i += 2;
            } else if (isSingleQuote(c)) {
                text += singleQuoted();
            } else if (isDoubleQuote(c)) {
                text += doubleQuoted();
            } else if (c == QLatin1Char('$') && peek(1) == QLatin1Char('(')) {
                text += subexpression();
            } else {
                text += c;
                ++m_i;
            }
        }
        return text;
    }

    // Starts on the opening quote and ends after the closing one. Backticks and $ have no meaning
    // here; 'it''s' gives it's.
    QString singleQuoted()
    {
        QString text;
        ++m_i;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("The string is missing the terminator: '."));
            const QChar c = peek();
            if (isSingleQuote(c)) {
                // A quote directly followed by another is a literal one, so the next character is
                // checked before the string is closed.
                if (isSingleQuote(peek(1))) {
                    text += c;
                    m_i += 2;
                    continue;
                }
                ++m_i;
                return text;
            }
            text += c;
            ++m_i;
        }
    }

    // Variables stay as written; $(...) runs.
    QString doubleQuoted()
    {
        QString text;
        ++m_i;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("The string is missing the terminator: \"."));
            const QChar c = peek();
            if (isDoubleQuote(c)) {
                if (isDoubleQuote(peek(1))) {
                    text += c;
                    m_i += 2;
                    continue;
                }
                ++m_i;
                return text;
            }
            // The escape is taken before quotes are looked at again, so an escaped quote does not
            // close the string.
            if (c == QLatin1Char('`') && m_i + 1 < m_s.size()) {
                text += escaped(peek(1));
                m_i += 2;
            } else if (c == QLatin1Char('$') && peek(1) == QLatin1Char('(')) {
                // The commands are recorded, but their output is unknown at this point, so the
                // string keeps the source text of the $(...).
                text += subexpression();
            } else {
                text += c;
                ++m_i;
            }
        }
    }

    // $(...) or @(...): its statements run; the text is kept as written.
    QString subexpression()
    {
        const qsizetype start = m_i;
        group(2);
        return m_s.mid(start, m_i - start);
    }

    // The statements of a group whose opening is `opening` characters long, up to its ")". Only
    // the commands in it are recorded: its values are the enclosing statement's business.
    void group(int opening)
    {
        // The opening is 1 character for ( and 2 for $( or @(; statements consumes the closing
        // one.
        m_i += opening;
        ++m_grouped;
        statements(End::Paren);
        --m_grouped;
    }

    // {...}: read so that its quotes and braces pair up, and kept as text; nothing in it runs.
    QString block()
    {
        const qsizetype start = m_i;
        ++m_i;
        // A counter and not a flag, because blocks nest: the end of an inner block must not switch
        // recording back on for the outer one.
        ++m_suppressed;
        statements(End::Brace);
        --m_suppressed;
        return m_s.mid(start, m_i - start);
    }

    // Returns the name as written, with its $. The colon is accepted for scopes and drives, as in
    // $env:PATH, and the braced form runs to the first }.
    QString variable()
    {
        const qsizetype start = m_i;
        ++m_i;
        if (peek() == QLatin1Char('{')) {
            const qsizetype close = m_s.indexOf(QLatin1Char('}'), m_i);
            if (close < 0)
                fail(QStringLiteral("Missing closing '}' in statement block or type definition."));
            m_i = close + 1;
        } else {
            while (!atEnd() && (isIdentifier(peek()) || peek() == QLatin1Char(':') || peek() == QLatin1Char('$')))
                ++m_i;
        }
        // Member access stays with its variable: $vm.Name
        while (peek() == QLatin1Char('.') && isIdentifier(peek(1))) {
            ++m_i;
            while (!atEnd() && isIdentifier(peek()))
                ++m_i;
        }
        return m_s.mid(start, m_i - start);
    }

    // A statement that starts with a value rather than a command name. Its strings, groups and
    // blocks are read as such (so that $(...) runs); an assignment's right side is a pipeline.
    void expression()
    {
        const qsizetype start = m_i;
        int brackets = 0;
        for (;;) {
            skipSpace();
            if (atEnd() || isNewline(peek()) || peek() == QLatin1Char(';') || peek() == QLatin1Char('}'))
                break;
            // Inside square brackets | and ) do not end the expression; line ends, ; and } still
            // do, and then the bracket counts as unclosed.
            if (brackets == 0 && (peek() == QLatin1Char('|') || peek() == QLatin1Char(')')))
                break;
            const QChar c = peek();
            if (isSingleQuote(c)) {
                singleQuoted();
            } else if (isDoubleQuote(c)) {
                doubleQuoted();
            } else if ((c == QLatin1Char('$') || c == QLatin1Char('@')) && peek(1) == QLatin1Char('(')) {
                subexpression();
            } else if (c == QLatin1Char('(')) {
                group(1);
            } else if (c == QLatin1Char('{')) {
                block();
            } else if (c == QLatin1Char('[')) {
                ++brackets;
                ++m_i;
            } else if (c == QLatin1Char(']')) {
                brackets = std::max(0, brackets - 1);
                ++m_i;
            } else if (c == QLatin1Char('`')) {
                m_i += 2;
            } else if (c == QLatin1Char('=') && brackets == 0) {
                // Outside brackets = is an assignment. For $x = Get-VM, the text "$x =" is
                // recorded as an expression and Get-VM after it as a command, both with the same
                // pipeline and position. A right side that starts with a value, as in $x = 5,
                // stays part of the one expression.
                ++m_i;
                skipSpace();
                if (atStatementEnd() || peek() == QLatin1Char('|'))
                    fail(QStringLiteral("You must provide a value expression following the '=' operator."));
                if (atInvocation() || atCommandName()) {   // $x = Get-VM ...
                    recordExpression(m_s.mid(start, m_i - start));
                    element();
                    return;
                }
            } else {
                ++m_i;
            }
        }
        if (brackets > 0)
            fail(QStringLiteral("Missing ']' after array index expression."));
        recordExpression(m_s.mid(start, m_i - start));
    }

    // Expressions in a group are left out, as in Get-VM ('a'), where 'a' is already part of the
    // argument text.
    void recordExpression(const QString &text)
    {
        if (m_grouped > 0)
            return;
        PowerShellCommand e;
        e.isExpression = true;
        e.name = text.trimmed();
        record(std::move(e));
    }

    // A reference, not a copy: the script text must outlive the parser.
    const QString &m_s;
    // The cursor moves forward except in list and word, which set it back after looking ahead.
    qsizetype m_i = 0;
    int m_depth = 0;
    int m_suppressed = 0;   // inside a script block: read, not run
    int m_grouped = 0;      // inside (...) or $(...)
    int m_pipelines = 0;    // pipelines begun so far
    int m_pipeline = 0;     // the one being read, and the element's place in it
    int m_position = 0;
    std::vector<PowerShellCommand> m_out;
};

} // namespace

// All or nothing: with an error set, the command list is empty, even if earlier statements were
// well formed.
PowerShellScript parsePowerShell(const QString &script)
{
    PowerShellScript result;
    try {
        result.commands = Parser(script).parse();
    } catch (const ParseError &e) {
        result.error = e.message;
        result.commands.clear();
    }
    return result;
}

// Walks the arguments until one settles the script: -Command, -EncodedCommand, -File or the first
// that is no parameter. Whatever follows belongs to that one, so -NoProfile after -Command is
// script text. If none comes, the script stays empty.
PowerShellInvocation powerShellInvocation(const QStringList &argv)
{
    enum Kind { Command, Encoded, File, Value, Flag };
    // In the order powershell.exe resolves a shortened name.
    static const struct {
        const char *name;
        Kind kind;
    } parameters[] = {
        {"Command", Command}, {"EncodedCommand", Encoded}, {"ExecutionPolicy", Value}, {"File", File},
        {"InputFormat", Value}, {"Mta", Flag}, {"NoExit", Flag}, {"NoLogo", Flag}, {"NonInteractive", Flag},
        {"NoProfile", Flag}, {"OutputFormat", Value}, {"PSConsoleFile", Value}, {"Sta", Flag}, {"Version", Value},
        {"WindowStyle", Value}, {"ConfigurationName", Value},
    };
    // A parameter may be cut to any prefix, and the first table entry that fits wins, so the order
    // matters: -c is Command, -con is ConfigurationName, -e is EncodedCommand and -ex is
    // ExecutionPolicy. The short forms ec and ep are prefixes of no entry and need their own
    // tests.
    auto kindOf = [](const QString &written) -> std::optional<Kind> {
        if (written.compare(QLatin1String("ec"), Qt::CaseInsensitive) == 0)
            return Encoded;
        if (written.compare(QLatin1String("ep"), Qt::CaseInsensitive) == 0)
            return Value;
        for (const auto &p : parameters) {
            if (QLatin1String(p.name).startsWith(written, Qt::CaseInsensitive))
                return p.kind;
        }
        return std::nullopt;
    };

    PowerShellInvocation result;
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString &a = argv[i];
        // The length check keeps a lone dash out of kindOf, where the empty name would be a prefix
        // of the first entry.
        const std::optional<Kind> kind = a.size() > 1 && isDash(a[0]) ? kindOf(a.mid(1)) : std::nullopt;
        if (!kind) {   // the command starts here
            result.script = argv.mid(i).join(QLatin1Char(' '));
            return result;
        }
        switch (*kind) {
        case Command:
            result.script = argv.mid(i + 1).join(QLatin1Char(' '));
            if (result.script == QLatin1String("-"))
                result.script.clear();   // read from standard input, which is empty
            return result;
        case Encoded: {
            if (i + 1 >= argv.size()) {
                result.error = QStringLiteral("Cannot process the command because -EncodedCommand requires an argument.");
                return result;
            }
            // Base64 of the script's UTF-16LE bytes.
            const QByteArray bytes = QByteArray::fromBase64(argv[i + 1].toLatin1());
            // Pairs of bytes are joined low byte first: 0x64 0x00 gives U+0064, the letter d. An
            // odd last byte is dropped. The casts to uint8_t matter because a signed char of 0x80
            // or more would set the upper bits.
            for (qsizetype b = 0; b + 1 < bytes.size(); b += 2)
                result.script += QChar(char16_t(uint8_t(bytes[b]) | (uint8_t(bytes[b + 1]) << 8)));
            return result;
        }
        case File:
            // The lab's hosts hold no script files.
            result.error = i + 1 < argv.size()
                ? QStringLiteral("The argument '%1' to the -File parameter does not exist.").arg(argv[i + 1])
                : QStringLiteral("Missing the argument to the -File parameter.");
            return result;
        case Value:
            // Steps over the parameter's value, which would otherwise be taken as the start of the
            // script, like Bypass in -ep Bypass.
            ++i;
            break;
        case Flag:
            break;
        }
    }
    return result;
}

} // namespace lab

#pragma once
// PowerShell command lines for a host: `powershell "<pipeline>"`, started through
// Win32_Process.Create. A pipeline is composed from a template written in the code and values put
// in as PowerShell literals, so a name or a path that comes from a host, a file or the user can
// never change what the command does. Build every PowerShell command line here.
//
//     PowerShellCommandLine("Get-VM -Name %1 | Stop-VM -Force", {machineName})
//
// %1..%99 stand for the values in order; a % not followed by a digit is PowerShell's own
// (the ForEach-Object alias).
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

// The single-quoted PowerShell literal of a text: every quote character PowerShell reads as a
// single quote (' and the typographic U+2018, U+2019, U+201A, U+201B) is doubled, so the literal
// reads back as exactly the text.
QString StringAsPowerShellLiteral(const QString &AText);

// The fixed text of a pipeline. Only a string literal makes one (the constructor runs at compile
// time), so no text from outside the program becomes command text; a malformed placeholder (%0,
// or numbers with a gap) does not compile.
class PowerShellTemplate {
public:
    template <std::size_t N>
    consteval PowerShellTemplate(const char (&text)[N]) : m_text(text), m_size(N - 1), m_count(countPlaceholders(text, N - 1))
    {
    }

    QString text() const { return QString::fromUtf8(m_text, qsizetype(m_size)); }
    int placeholderCount() const { return m_count; }

private:
    static consteval int countPlaceholders(const char *text, std::size_t size)
    {
        bool seen[100] = {};
        int highest = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] == '\0')
                throw "a pipeline template holds no NUL";
            if (text[i] != '%' || i + 1 >= size || text[i + 1] < '0' || text[i + 1] > '9')
                continue;
            int n = text[++i] - '0';
            if (i + 1 < size && text[i + 1] >= '0' && text[i + 1] <= '9')
                n = n * 10 + (text[++i] - '0');
            if (n == 0)
                throw "placeholders count from %1";
            seen[n] = true;
            highest = n > highest ? n : highest;
        }
        for (int n = 1; n <= highest; ++n)
            if (!seen[n])
                throw "placeholders %1..%n leave none out";
        return highest;
    }

    const char *m_text;
    std::size_t m_size;
    int m_count;
};

// One value of a pipeline: a text goes in as its literal, a list of texts as an array of literals
// (@('a','b')), an integer as its decimal digits.
class PowerShellValue {
public:
    PowerShellValue(const QString &text) : m_code(StringAsPowerShellLiteral(text)) {}
    PowerShellValue(const char *text) : PowerShellValue(QString::fromUtf8(text)) {}
    PowerShellValue(const QStringList &texts);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    PowerShellValue(T n) : m_code(QString::number(n))
    {
    }

    // The value as it stands in the pipeline.
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// The template with each placeholder replaced by its value. std::invalid_argument when the number
// of values is not the template's number of placeholders.
QString PowerShellPipeline(const PowerShellTemplate &APipeline, std::initializer_list<PowerShellValue> AValues = {});

// `powershell "<pipeline>"`: the pipeline as one command-line argument. A double quote inside it is
// written as \" (and backslashes before one are doubled), so the host reads back the pipeline as it
// was composed.
QString PowerShellCommandLine(const PowerShellTemplate &APipeline, std::initializer_list<PowerShellValue> AValues = {});

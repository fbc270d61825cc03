#pragma once
// Splits a WQL text into words, literals, operators and object paths.
#include <QString>

#include <vector>

namespace lab::wql {

enum class TokenKind {
    Word,        // a keyword or a name: letters, digits and underscores, not starting with a digit
    Number,      // as written: decimal, negative, 0x hexadecimal, with an optional fraction or exponent
    String,      // the value of a quoted literal, escapes resolved
    Path,        // the text between { and }, trimmed
    Operator,    // = <> != < > <= >=
    Star,
    Comma,
    LeftParen,
    RightParen,
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    QString text;

    bool isWord(const char *keyword) const
    {
        return kind == TokenKind::Word && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    }
};

// Throws wmi::WbemError::invalidQuery() on an unterminated string or path, an unknown escape or
// character, or a malformed number. The last token is always End.
std::vector<Token> tokenize(const QString &text);

} // namespace lab::wql

#include "lab/wql/Tokenizer.h"

#include "lab/wql/Literal.h"
#include "wmi/WbemError.h"

namespace lab::wql {

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordPart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        for (;;) {
            while (m_pos < m_text.size() && m_text[m_pos].isSpace())
                ++m_pos;
            if (m_pos >= m_text.size())
                break;
            tokens.push_back(next());
        }
        tokens.push_back(Token{TokenKind::End, QString()});
        return tokens;
    }

private:
    QChar peek(qsizetype ahead = 0) const
    {
        const qsizetype at = m_pos + ahead;
        return at < m_text.size() ? m_text[at] : QChar();
    }

    Token next()
    {
        const QChar c = peek();
        if (isWordStart(c))
            return word();
        if (isDigit(c) || (c == QLatin1Char('-') && isDigit(peek(1))))
            return number();
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            return string();
        if (c == QLatin1Char('{'))
            return path();
        switch (c.unicode()) {
        case '*': return single(TokenKind::Star);
        case ',': return single(TokenKind::Comma);
        case '(': return single(TokenKind::LeftParen);
        case ')': return single(TokenKind::RightParen);
        case '=': return single(TokenKind::Operator);
        case '<':
            if (peek(1) == QLatin1Char('=') || peek(1) == QLatin1Char('>'))
                return pair();
            return single(TokenKind::Operator);
        case '>':
            if (peek(1) == QLatin1Char('='))
                return pair();
            return single(TokenKind::Operator);
        case '!':
            if (peek(1) == QLatin1Char('='))
                return pair();
            break;
        default:
            break;
        }
        throw wmi::WbemError::invalidQuery();
    }

    Token single(TokenKind kind)
    {
        return Token{kind, QString(m_text[m_pos++])};
    }

    Token pair()
    {
        Token t{TokenKind::Operator, m_text.mid(m_pos, 2)};
        m_pos += 2;
        return t;
    }

    Token word()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isWordPart(m_text[m_pos]))
            ++m_pos;
        return Token{TokenKind::Word, m_text.mid(start, m_pos - start)};
    }

    // Takes the whole run of number-like characters, so "12abc" or "1.2.3" is refused as one
    // malformed number instead of splitting into tokens that might parse.
    Token number()
    {
        const qsizetype start = m_pos;
        if (peek() == QLatin1Char('-'))
            ++m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (isWordPart(c) || c == QLatin1Char('.')) {
                ++m_pos;
            } else if ((c == QLatin1Char('+') || c == QLatin1Char('-'))
                       && (m_text[m_pos - 1] == QLatin1Char('e') || m_text[m_pos - 1] == QLatin1Char('E'))
                       && !m_text.mid(start, m_pos - start).contains(QLatin1Char('x'), Qt::CaseInsensitive)) {
                ++m_pos;
            } else {
                break;
            }
        }
        const QString text = m_text.mid(start, m_pos - start);
        if (!parseNumber(text))
            throw wmi::WbemError::invalidQuery();
        return Token{TokenKind::Number, text};
    }

    Token string()
    {
        const QChar quote = m_text[m_pos++];
        QString value;
        for (;;) {
            if (m_pos >= m_text.size())
                throw wmi::WbemError::invalidQuery();
            const QChar c = m_text[m_pos++];
            if (c == quote)
                return Token{TokenKind::String, value};
            // A backslash escapes only a backslash or a quote; before anything else Windows
            // keeps it as it is ("%\Default" is a backslash and a D).
            if (c == QLatin1Char('\\')) {
                const QChar escaped = peek();
                if (escaped == QLatin1Char('\\') || escaped == QLatin1Char('"') || escaped == QLatin1Char('\'')) {
                    value += escaped;
                    ++m_pos;
                    continue;
                }
            }
            value += c;
        }
    }

    // An object path runs to the first closing brace outside its quoted key values; inside
    // those, a backslash protects the next character (an escaped quote or backslash).
    Token path()
    {
        const qsizetype start = ++m_pos;
        QChar quote;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (!quote.isNull()) {
                if (c == QLatin1Char('\\'))
                    ++m_pos;
                else if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('}')) {
                const QString inside = m_text.mid(start, m_pos - start).trimmed();
                ++m_pos;
                return Token{TokenKind::Path, inside};
            }
            ++m_pos;
        }
        throw wmi::WbemError::invalidQuery();
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::vector<Token> tokenize(const QString &text)
{
    return Scanner(text).run();
}

} // namespace lab::wql

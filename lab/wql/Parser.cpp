// One recursive-descent parser for the three statements:
//   SELECT (* | name {, name}) FROM class [WHERE condition]
//   ASSOCIATORS OF {path} [WHERE keyword...]
//   REFERENCES OF {path} [WHERE keyword...]
// condition := term {OR term}; term := factor {AND factor};
// factor := NOT factor | ( condition ) | operand op operand | name IS [NOT] NULL
#include "lab/wql/Condition.h"
#include "lab/wql/Tokenizer.h"
#include "lab/wql/Wql.h"
#include "wmi/WbemError.h"

namespace lab::wql {

namespace {

[[noreturn]] void refuse()
{
    throw wmi::WbemError::invalidQuery();
}

bool isReserved(const Token &t)
{
    static const char *const kReserved[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IS",
                                            "NULL", "LIKE", "TRUE", "FALSE"};
    for (const char *word : kReserved)
        if (t.isWord(word))
            return true;
    return false;
}

bool isName(const Token &t)
{
    return t.kind == TokenKind::Word && !isReserved(t);
}

CompareOp operatorOf(const Token &t)
{
    if (t.isWord("LIKE"))
        return CompareOp::Like;
    if (t.text == QLatin1String("="))
        return CompareOp::Equal;
    if (t.text == QLatin1String("<>") || t.text == QLatin1String("!="))
        return CompareOp::NotEqual;
    if (t.text == QLatin1String("<"))
        return CompareOp::Less;
    if (t.text == QLatin1String(">"))
        return CompareOp::Greater;
    if (t.text == QLatin1String("<="))
        return CompareOp::LessOrEqual;
    return CompareOp::GreaterOrEqual;
}

// "5 < Prop" is "Prop > 5".
CompareOp mirrored(CompareOp op)
{
    switch (op) {
    case CompareOp::Less: return CompareOp::Greater;
    case CompareOp::Greater: return CompareOp::Less;
    case CompareOp::LessOrEqual: return CompareOp::GreaterOrEqual;
    case CompareOp::GreaterOrEqual: return CompareOp::LessOrEqual;
    default: return op;
    }
}

class Parser {
public:
    explicit Parser(const QString &text) : m_tokens(tokenize(text)) {}

    Query statement()
    {
        Query q;
        if (take("SELECT"))
            q = select();
        else if (take("ASSOCIATORS"))
            q = associators();
        else if (take("REFERENCES"))
            q = references();
        else
            refuse();
        if (peek().kind != TokenKind::End)
            refuse();
        return q;
    }

private:
    const Token &peek() const { return m_tokens[m_pos]; }

    const Token &advance()
    {
        const Token &t = m_tokens[m_pos];
        if (t.kind != TokenKind::End)
            ++m_pos;
        return t;
    }

    bool take(const char *keyword)
    {
        if (!peek().isWord(keyword))
            return false;
        ++m_pos;
        return true;
    }

    bool take(TokenKind kind)
    {
        if (peek().kind != kind)
            return false;
        ++m_pos;
        return true;
    }

    void expect(const char *keyword)
    {
        if (!take(keyword))
            refuse();
    }

    QString name()
    {
        if (!isName(peek()))
            refuse();
        return advance().text;
    }

    SelectQuery select()
    {
        SelectQuery q;
        if (!take(TokenKind::Star)) {
            q.properties.append(name());
            while (take(TokenKind::Comma))
                q.properties.append(name());
        }
        expect("FROM");
        q.className = name();
        if (take("WHERE"))
            q.where = std::make_shared<const Condition>(disjunction());
        return q;
    }

    Condition disjunction()
    {
        Condition left = conjunction();
        while (take("OR"))
            left = combined(Condition::Kind::Or, std::move(left), conjunction());
        return left;
    }

    Condition conjunction()
    {
        Condition left = factor();
        while (take("AND"))
            left = combined(Condition::Kind::And, std::move(left), factor());
        return left;
    }

    static Condition combined(Condition::Kind kind, Condition left, Condition right)
    {
        Condition c;
        c.kind = kind;
        c.operands.push_back(std::move(left));
        c.operands.push_back(std::move(right));
        return c;
    }

    Condition factor()
    {
        if (take("NOT")) {
            Condition c;
            c.kind = Condition::Kind::Not;
            c.operands.push_back(factor());
            return c;
        }
        if (take(TokenKind::LeftParen)) {
            Condition inner = disjunction();
            if (!take(TokenKind::RightParen))
                refuse();
            return inner;
        }
        return comparison();
    }

    // A property or a constant; exactly one side of a comparison is a property.
    struct Operand {
        bool isProperty = false;
        QString property;
        Literal literal;
    };

    Operand operand()
    {
        Operand o;
        const Token &t = advance();
        if (isName(t)) {
            o.isProperty = true;
            o.property = t.text;
        } else if (t.kind == TokenKind::String) {
            o.literal.kind = Literal::Kind::String;
            o.literal.text = t.text;
        } else if (t.kind == TokenKind::Number) {
            o.literal.kind = Literal::Kind::Number;
            o.literal.number = *parseNumber(t.text);
        } else if (t.isWord("TRUE") || t.isWord("FALSE")) {
            o.literal.kind = Literal::Kind::Boolean;
            o.literal.boolean = t.isWord("TRUE");
        } else if (t.isWord("NULL")) {
            o.literal.kind = Literal::Kind::Null;
        } else {
            refuse();
        }
        return o;
    }

    Condition comparison()
    {
        const Operand left = operand();
        Condition c;
        if (take("IS")) {
            // IS and IS NOT take nothing but NULL.
            c.kind = take("NOT") ? Condition::Kind::IsNotNull : Condition::Kind::IsNull;
            if (!left.isProperty || !take("NULL"))
                refuse();
            c.property = left.property;
            return c;
        }
        const Token &opToken = advance();
        if (opToken.kind != TokenKind::Operator && !opToken.isWord("LIKE"))
            refuse();
        const CompareOp op = operatorOf(opToken);
        const Operand right = operand();
        if (left.isProperty == right.isProperty)
            refuse();
        const Operand &prop = left.isProperty ? left : right;
        const Operand &constant = left.isProperty ? right : left;
        c.property = prop.property;

        if (constant.literal.kind == Literal::Kind::Null) {
            // "= NULL" and "<> NULL" test for null, as a host reads them.
            if (op == CompareOp::Equal)
                c.kind = Condition::Kind::IsNull;
            else if (op == CompareOp::NotEqual)
                c.kind = Condition::Kind::IsNotNull;
            else
                refuse();
            return c;
        }
        c.kind = Condition::Kind::Compare;
        c.op = left.isProperty ? op : mirrored(op);
        c.literal = constant.literal;
        if (op == CompareOp::Like) {
            if (c.literal.kind != Literal::Kind::String)
                refuse();
            c.pattern.emplace(c.literal.text);
        }
        return c;
    }

    QString objectPath()
    {
        expect("OF");
        const Token &t = advance();
        if (t.kind != TokenKind::Path || t.text.isEmpty())
            refuse();
        return t.text;
    }

    // The WHERE of ASSOCIATORS OF and REFERENCES OF: keywords separated by blanks, each either
    // alone (a flag) or followed by = and a class, role or qualifier name without quotes.
    template<typename Keyword>
    void associationWhere(Keyword keyword)
    {
        if (!take("WHERE"))
            return;
        if (peek().kind == TokenKind::End)
            refuse();
        QStringList seen;
        while (peek().kind != TokenKind::End) {
            const Token &t = advance();
            if (t.kind != TokenKind::Word || seen.contains(t.text, Qt::CaseInsensitive))
                refuse();
            seen.append(t.text);
            bool *flag = nullptr;
            QString *value = nullptr;
            keyword(t, flag, value);
            if (flag) {
                *flag = true;
            } else if (value) {
                const Token &eq = advance();
                if (eq.kind != TokenKind::Operator || eq.text != QLatin1String("="))
                    refuse();
                const Token &v = advance();
                if (v.kind != TokenKind::Word)
                    refuse();
                *value = v.text;
            } else {
                refuse();
            }
        }
    }

    AssociatorsQuery associators()
    {
        AssociatorsQuery q;
        q.objectPath = objectPath();
        associationWhere([&q](const Token &t, bool *&flag, QString *&value) {
            if (t.isWord("AssocClass")) value = &q.assocClass;
            else if (t.isWord("ResultClass")) value = &q.resultClass;
            else if (t.isWord("ResultRole")) value = &q.resultRole;
            else if (t.isWord("Role")) value = &q.role;
            else if (t.isWord("RequiredQualifier")) value = &q.requiredQualifier;
            else if (t.isWord("RequiredAssocQualifier")) value = &q.requiredAssocQualifier;
            else if (t.isWord("ClassDefsOnly")) flag = &q.classDefsOnly;
            else if (t.isWord("SchemaOnly")) flag = &q.schemaOnly;
        });
        // Class definitions of the endpoints cannot be narrowed to one result class, and a
        // schema query returns classes already.
        if (q.classDefsOnly && (q.schemaOnly || !q.resultClass.isEmpty()))
            refuse();
        return q;
    }

    ReferencesQuery references()
    {
        ReferencesQuery q;
        q.objectPath = objectPath();
        associationWhere([&q](const Token &t, bool *&flag, QString *&value) {
            if (t.isWord("ResultClass")) value = &q.resultClass;
            else if (t.isWord("Role")) value = &q.role;
            else if (t.isWord("RequiredQualifier")) value = &q.requiredQualifier;
            else if (t.isWord("ClassDefsOnly")) flag = &q.classDefsOnly;
            else if (t.isWord("SchemaOnly")) flag = &q.schemaOnly;
        });
        if (q.classDefsOnly && q.schemaOnly)
            refuse();
        return q;
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
};

} // namespace

Query parse(const QString &text)
{
    return Parser(text).statement();
}

} // namespace lab::wql

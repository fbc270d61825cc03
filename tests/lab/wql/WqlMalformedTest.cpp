// Texts a host refuses with "Invalid query".
#include "WqlTestSupport.h"

namespace lab::wql::test {
namespace {

class WqlMalformed : public ::testing::TestWithParam<const char *> {};

TEST_P(WqlMalformed, IsRefused)
{
    EXPECT_TRUE(refusedAsInvalidQuery([] { parse(QString::fromUtf8(GetParam())); }));
}

INSTANTIATE_TEST_SUITE_P(Statements, WqlMalformed, ::testing::Values(
    "",
    "   \t\n ",
    "SELEC * FROM X",
    "UPDATE X SET A = 1",
    "SELECT * X",                          // no FROM
    "SELECT *",
    "SELECT * FROM",
    "SELECT FROM X",
    "SELECT A, FROM X",
    "SELECT A B FROM X",
    "SELECT *, A FROM X",
    "SELECT * FROM X Y",                   // trailing garbage
    "SELECT * FROM X;",
    "SELECT * FROM WHERE",
    "SELECT * FROM X WHERE",
    "SELECT * FROM X ORDER BY A",
    "SELECT * FROM X.Y",
    "SELECT * FROM {X}"));

INSTANTIATE_TEST_SUITE_P(Conditions, WqlMalformed, ::testing::Values(
    "SELECT * FROM X WHERE A",
    "SELECT * FROM X WHERE A =",           // dangling operator
    "SELECT * FROM X WHERE = 1",
    "SELECT * FROM X WHERE A = 1 AND",
    "SELECT * FROM X WHERE A = 1 OR OR B = 2",
    "SELECT * FROM X WHERE AND A = 1",
    "SELECT * FROM X WHERE NOT",
    "SELECT * FROM X WHERE A == 1",
    "SELECT * FROM X WHERE A ! 1",
    "SELECT * FROM X WHERE A =< 1",
    "SELECT * FROM X WHERE A = B",         // a property on both sides
    "SELECT * FROM X WHERE 1 = 1",         // a constant on both sides
    "SELECT * FROM X WHERE A = 1 B = 2",
    "SELECT * FROM X WHERE A < (4 + 7)",   // no arithmetic
    "SELECT * FROM X WHERE A = 1 + 2",
    "SELECT * FROM X WHERE (A = 1",        // unbalanced parentheses
    "SELECT * FROM X WHERE A = 1)",
    "SELECT * FROM X WHERE ((A = 1)",
    "SELECT * FROM X WHERE ()",
    "SELECT * FROM X WHERE A IS 5",        // IS takes only NULL
    "SELECT * FROM X WHERE A IS NOT \"NTFS\"",
    "SELECT * FROM X WHERE A IS",
    "SELECT * FROM X WHERE NULL IS NULL",
    "SELECT * FROM X WHERE A < NULL",
    "SELECT * FROM X WHERE A LIKE NULL",
    "SELECT * FROM X WHERE A LIKE 5",
    "SELECT * FROM X WHERE A LIKE \"[abc\"",   // an unclosed set
    "SELECT * FROM X WHERE A ISA \"Y\"",
    "SELECT * FROM X WHERE A = \"open",     // unterminated string
    "SELECT * FROM X WHERE A = 'open\"",
    "SELECT * FROM X WHERE A = \"ends in a backslash\\\"",
    "SELECT * FROM X WHERE A = 'C:\\'",          // the backslash escapes the closing quote
    "SELECT * FROM X WHERE A = 12abc",
    "SELECT * FROM X WHERE A = 1.2.3",
    "SELECT * FROM X WHERE A = 0x",
    "SELECT * FROM X WHERE A = 0xG1",
    "SELECT * FROM X WHERE A = 0x10000000000000000",
    "SELECT * FROM X WHERE A = -",
    "SELECT * FROM X WHERE A = #1",
    "SELECT * FROM X WHERE WHERE = 1",     // keywords are no property names
    "SELECT * FROM X WHERE A = 1 AND (B = 2 OR)"));

INSTANTIATE_TEST_SUITE_P(Associations, WqlMalformed, ::testing::Values(
    "ASSOCIATORS {X.Name=\"a\"}",                       // no OF
    "ASSOCIATORS OF",
    "ASSOCIATORS OF X.Name=\"a\"",                      // no braces
    "ASSOCIATORS OF {X.Name=\"a\"",                     // unclosed brace
    "ASSOCIATORS OF {X.Name=\"a}\"",                    // the brace is inside the quotes
    "ASSOCIATORS OF {}",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE",
    "ASSOCIATORS OF {X.Name=\"a\"} trailing",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE AssocClass = A AND ResultClass = B",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE AssocClass = \"A\"",   // names go without quotes
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE AssocClass =",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE AssocClass A",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE AssocClass <> A",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE ResultClass = A, Role = B",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE Colour = Red",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE ClassDefsOnly = A",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE ClassDefsOnly ResultClass = A",
    "ASSOCIATORS OF {X} WHERE ClassDefsOnly SchemaOnly",
    "ASSOCIATORS OF {X.Name=\"a\"} WHERE Role = A Role = B",
    "REFERENCES OF {X.Name=\"a\"} WHERE AssocClass = A",    // not a REFERENCES keyword
    "REFERENCES OF {X.Name=\"a\"} WHERE ResultRole = A",
    "REFERENCES OF {X.Name=\"a\"} WHERE RequiredAssocQualifier = A",
    "REFERENCES OF {X.Name=\"a\"} WHERE ResultClass = A OR Role = B",
    "REFERENCES OF {X} WHERE ClassDefsOnly SchemaOnly",
    "REFERENCES {X.Name=\"a\"}",
    "SELECT * FROM X WHERE ClassDefsOnly"));

} // namespace
} // namespace lab::wql::test

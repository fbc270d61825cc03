// LIKE patterns: %, _, sets, ranges and negated sets, case-insensitive.
#include "WqlTestSupport.h"

#include "lab/wql/Like.h"

namespace lab::wql::test {
namespace {

struct Row {
    const char *pattern;
    const char *text;
    bool matches;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << '"' << row.text << "\" LIKE \"" << row.pattern << '"';
}

class WqlLike : public ::testing::TestWithParam<Row> {};

TEST_P(WqlLike, Matches)
{
    const Row &row = GetParam();
    EXPECT_EQ(LikePattern(QString::fromUtf8(row.pattern)).matches(QString::fromUtf8(row.text)), row.matches);
}

INSTANTIATE_TEST_SUITE_P(Wildcards, WqlLike, ::testing::Values(
    Row{"abc", "abc", true},
    Row{"abc", "ABC", true},
    Row{"abc", "abcd", false},
    Row{"abc", "ab", false},
    Row{"", "", true},
    Row{"", "a", false},
    Row{"%", "", true},
    Row{"%", "anything", true},
    Row{"%%", "x", true},
    Row{"a%", "a", true},
    Row{"a%", "ba", false},
    Row{"%Win32%", "Win32_Process", true},
    Row{"%win32%", "CIM_WIN32X", true},
    Row{"%Default%", "Microsoft:Definition", false},
    Row{"%b%c", "abxbxc", true},          // a later % takes over after a false start
    Row{"%abc", "ababc", true},
    Row{"a%b%c%d", "aXbYbZcWd", true},
    Row{"a%b%c%d", "aXbYbZcW", false},
    Row{"_", "x", true},
    Row{"_", "", false},
    Row{"_", "xy", false},
    Row{"a_c", "abc", true},
    Row{"a_c", "ac", false},
    Row{"%_%", "", false},
    Row{"%_%", "z", true},
    Row{"%\\%", "C:\\", true},             // a backslash is an ordinary character here
    Row{"%AAA%", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true}));

INSTANTIATE_TEST_SUITE_P(Sets, WqlLike, ::testing::Values(
    Row{"[abc]", "b", true},
    Row{"[abc]", "B", true},
    Row{"[abc]", "d", false},
    Row{"[abc]", "", false},
    Row{"[abc]", "ab", false},
    Row{"[a-f]", "c", true},
    Row{"[a-f]", "F", true},
    Row{"[A-F]x", "dx", true},
    Row{"[a-f]", "g", false},
    Row{"[^abc]", "d", true},
    Row{"[^abc]", "A", false},
    Row{"[^a-f]", "z", true},
    Row{"[^a-f]", "e", false},
    Row{"[^a]", "", false},
    Row{"%[_][_]%", "x__y", true},         // the documented way to match an underscore
    Row{"%[_][_]%", "x_y_", false},
    Row{"[%]", "%", true},
    Row{"[%]", "x", false},
    Row{"[a-]", "-", true},
    Row{"[-a]", "-", true},
    Row{"[]]", "]", true},
    Row{"[^]]", "]", false},
    Row{"[[]", "[", true},
    Row{"Disk [0-9]", "disk 7", true},
    Row{"Disk [0-9]", "Disk X", false}));

TEST(WqlLikePattern, RefusesAnUnclosedSet)
{
    for (const char *p : {"[", "[abc", "[^", "a[b-", "[]"})
        EXPECT_TRUE(refusedAsInvalidQuery([p] { LikePattern{QString::fromUtf8(p)}; })) << p;
}

} // namespace
} // namespace lab::wql::test

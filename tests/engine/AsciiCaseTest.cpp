/*
 * Checks the text helpers SameTextAZ, AnsiUpperAZ and ContainsText against tables of inputs and
 * expected answers. Each loop uses EXPECT and prints the row's text, so one run reports every
 * failing row.
 */
#include "engine/core/AsciiCase.h"

#include <gtest/gtest.h>

namespace {

struct FoldCase {
    QString a;
    QString b;
    bool same;
};

TEST(AsciiCase, FoldsOnlyAToZ)
{
    // In the bracket and @ rows the characters differ by 0x20, just as A and a do ([ is 0x5B, { is
    // 0x7B), so folding by that bit without a range check would fail here.
    const FoldCase cases[] = {
        {"vm-01", "VM-01", true},
        {"HV1.corp.local", "hv1.CORP.LOCAL", true},
        {"", "", true},
        {"abc", "abcd", false},
        {QString::fromUtf8("müller"), QString::fromUtf8("MüLLER"), true},   // ü is left as it is
        {QString::fromUtf8("müller"), QString::fromUtf8("MÜLLER"), false},
        {QString::fromUtf8("straße"), "STRASSE", false},
        {"[a]", "{A}", false},   // neighbours of the letter ranges are not folded
        {"@", "`", false},
    };
    for (const FoldCase &c : cases)
        EXPECT_EQ(SameTextAZ(c.a, c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();
    // In the third row the first lower-case letter is at index 10, after a long stretch that needs
    // no change.
    const struct {
        QString text;
        QString upper;
    } uppers[] = {
        {QString::fromUtf8("abz-äé{}"), QString::fromUtf8("ABZ-äé{}")},
        {"6A4B0C2D-AB12", "6A4B0C2D-AB12"},   // nothing to fold
        {"6A4B0C2D-Ab12", "6A4B0C2D-AB12"},   // the first a..z late in the text
        {"", ""},
    };
    for (const auto &u : uppers)
        EXPECT_EQ(AnsiUpperAZ(u.text), u.upper) << u.text.toStdString();
}

// QString::contains answers true for an empty part, so the empty rows pin down a deliberate
// difference.
TEST(AsciiCase, ContainmentIsCaseSensitiveAndEmptyNeverMatches)
{
    struct Case {
        QString text;
        QString part;
        bool contained;
    } const cases[] = {
        {"Microsoft:GUID\\Snap1", "GUID", true},
        {"Microsoft:GUID\\Snap1", "guid", false},
        {"anything", "", false},
        {"", "", false},
        {"", "x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ContainsText(c.text, c.part), c.contained) << c.text.toStdString() << " / " << c.part.toStdString();
}

} // namespace

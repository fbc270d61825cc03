/*
 * Checks the two text helpers for switches: one cuts the values at commas, the other takes the
 * text after the opening parenthesis.
 */
#include "orsk/SwitchArgs.h"

#include <gtest/gtest.h>

TEST(SwitchArgs, ValuesAreCutAtEveryCommaAndKeptAsTyped)
{
    struct Case {
        const char *text;
        QStringList values;
    } cases[] = {
        {"", {QString()}},
        {"HV1", {"HV1"}},
        {"HV1,,", {"HV1", "", ""}},
        {" HV1 , LAB\\Admin ,pw", {" HV1 ", " LAB\\Admin ", "pw"}},
    };
    for (const Case &c : cases) {
        // The old element shows that the list is replaced, not appended to.
        QStringList values{QStringLiteral("left over")};
        SplitSwitchArgs(QString::fromLatin1(c.text), values);
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(SwitchArgs, OnlyAClosingParenthesisIsDropped)
{
    struct Case {
        const char *switchText;
        const char *body;
    } cases[] = {
        {"CONNECTHOST(HV1,user,pw)", "HV1,user,pw"},
        {"CONNECTHOST(HV1,user,pw", "HV1,user,pw"},
        {"CONNECTHOST()", ""},
        {"CONNECTHOST(", ""},
        {"CONNECTHOST(a))", "a)"},
    };
    // 12 is the length of "CONNECTHOST(", so the body starts right after the parenthesis.
    for (const Case &c : cases)
        EXPECT_EQ(SwitchBody(QString::fromLatin1(c.switchText), 12), QString::fromLatin1(c.body)) << c.switchText;
}

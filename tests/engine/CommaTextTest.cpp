#include "engine/core/CommaText.h"

#include <gtest/gtest.h>

namespace {

TEST(CommaText, QuotesEntriesWithBlanksControlsCommasOrQuotes)
{
    struct Case {
        QStringList list;
        QString text;
    } const cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"CD/DVD", "IDE"}, "CD/DVD,IDE"},
        {{"Network (Emulated)"}, "\"Network (Emulated)\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{QString("x") + QChar(1)}, QString("\"x") + QChar(1) + "\""},
        {{QString::fromUtf8("Größe")}, QString::fromUtf8("Größe")},   // letters above ' ' need no quotes
        {{QString("a") + QChar(0) + " b"}, QString("a") + QChar(0) + " b"},   // the scan ends at #0
    };
    for (const Case &c : cases)
        EXPECT_EQ(CommaText(c.list), c.text) << c.list.join('|').toStdString();
}

TEST(CommaText, ReadsItemsSeparatedByCommasOrBlanks)
{
    struct Case {
        QString text;
        QStringList list;
    } const cases[] = {
        {"", {}},
        {"0,1,2,3", {"0", "1", "2", "3"}},
        {"0,1,2,3,4,5,100", {"0", "1", "2", "3", "4", "5", "100"}},
        {"a b  c", {"a", "b", "c"}},
        {"  a , b ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"Taking Snapshot\",Restoring,\"Adding Resource\",\"Removing Resource\"",
         {"Taking Snapshot", "Restoring", "Adding Resource", "Removing Resource"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CommaTextToList(c.text), c.list) << c.text.toStdString();
}

TEST(CommaText, WrittenTextReadsBack)
{
    const QStringList lists[] = {
        {"CD/DVD", "IDE", "Network (Emulated)", "Floppy"},
        {"a,b", "say \"hi\"", "plain"},
    };
    for (const QStringList &list : lists)
        EXPECT_EQ(CommaTextToList(CommaText(list)), list);
}

} // namespace

// The rule record's text and the snapshot configuration edit.
#include "engine/hostres/AutoAttachRule.h"
#include "engine/hostres/SnapshotConfig.h"

#include <gtest/gtest.h>

namespace {

// Covers writing a rule as comma text, reading it back, and joining its file to whichever drive
// letter the volume has now.
TEST(AutoAttachRuleTest, TheEntriesGoInTheirOrderQuotedWhereNeededAndReadBackByName)
{
    TAutoAttachRule rule;
    rule.VolumeSerial = QStringLiteral("5E2A1C3B");
    rule.VolumeText = QStringLiteral("Generic USB Disk");
    rule.DeviceID = QStringLiteral("E:");
    rule.VMElementName = QStringLiteral("Build01");
    rule.VMName = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");
    rule.VirtualDiskFile = QStringLiteral("Backups\\disk1.vhdx");
    // An entry with a space is quoted as a whole, name and value together, as with VolumeText; the
    // others stay bare.
    EXPECT_EQ(rule.ToCommaText(), QStringLiteral("VolumeSerial=5E2A1C3B,\"VolumeText=Generic USB Disk\",DeviceID=E:,"
                                                 "VMElementName=Build01,VMName=BBBBBBBB-0000-0000-0000-000000000001,"
                                                 "VirtualDiskFile=Backups\\disk1.vhdx"));
    // VolumeText is the entry that was quoted, so this shows the quotes come off again on reading.
    const TAutoAttachRule back = TAutoAttachRule::FromCommaText(rule.ToCommaText());
    EXPECT_EQ(back.VolumeText, rule.VolumeText);
    EXPECT_EQ(back.VirtualDiskFile, rule.VirtualDiskFile);

    // Either form of the file, with or without its leading backslash, and entries in any order.
    const TAutoAttachRule other = TAutoAttachRule::FromCommaText(
        QStringLiteral("VMName=X,VirtualDiskFile=\\VHDs\\a.vhdx,VolumeSerial=1"));
    // FileOn() puts exactly one backslash between letter and file: \VHDs\a.vhdx and
    // Backups\disk1.vhdx both come out well formed.
    EXPECT_EQ(other.FileOn(QStringLiteral("F:")), QStringLiteral("F:\\VHDs\\a.vhdx"));
    EXPECT_EQ(rule.FileOn(QStringLiteral("F:")), QStringLiteral("F:\\Backups\\disk1.vhdx"));
    EXPECT_TRUE(other.DeviceID.isEmpty());
    // A rule with no field set writes no entries at all, not a row of empty ones.
    EXPECT_TRUE(TAutoAttachRule().ToCommaText().isEmpty());
}

TEST(AutoAttachRuleTest, PathsLoseTheirDriveOrShareAndMachineNamesThatCouldBreakOutAreRefused)
{
    // What goes is a drive with its backslash, a server and share, or a lone leading backslash. A
    // relative path is left alone, and a bare drive leaves nothing.
    const struct {
        const char *path, *rest;
    } paths[] = {{"E:\\VHDs\\a.vhdx", "VHDs\\a.vhdx"}, {"\\\\srv\\share\\x\\a.vhd", "x\\a.vhd"},
                 {"\\VHDs\\a.vhd", "VHDs\\a.vhd"}, {"VHDs\\a.vhd", "VHDs\\a.vhd"}, {"e:", ""}};
    for (const auto &p : paths)
        EXPECT_EQ(WithoutDrive(QLatin1String(p.path)), QLatin1String(p.rest)) << p.path;
    // The function returns a description of the problem, so an empty result means the name is
    // accepted.
    for (const char *bad : {"Build\"01", "Build'01", "a..b", "Build\n01", "x`y"})
        EXPECT_FALSE(ElementNameProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    // Spaces, parentheses and a single dot pass; it is the double dot in the list above that is
    // refused.
    EXPECT_TRUE(ElementNameProblem(QStringLiteral("Build 01 (test).v2")).isEmpty());
}

TEST(SnapshotConfigTest, OnlyTheDiskEntryChangesAndABrokenDocumentIsRefused)
{
    // Two drives of the same shape, so a change that reached too far would show in drive1.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<configuration>\n  <drive0>\n"
                           "    <pathname type=\"string\">E:\\VHDs\\data.vhdx</pathname>\n"
                           "    <type type=\"string\">VHD</type>\n  </drive0>\n"
                           "  <drive1>\n    <pathname type=\"string\">C:\\other.vhdx</pathname>\n"
                           "    <type type=\"string\">VHD</type>\n  </drive1>\n</configuration>\n";
    int changed = 0;
    QString error;
    const std::optional<QByteArray> out = WithoutDiskEntry(xml, QStringLiteral("\\VHDs\\data.vhdx"), changed, error);
    ASSERT_TRUE(out) << error.toStdString();
    EXPECT_EQ(changed, 1);
    // The comparison includes the line break and indentation, so the edit must leave the layout as
    // it was while it empties the path and turns VHD into NONE.
    EXPECT_TRUE(out->contains("<pathname type=\"string\"></pathname>\n    <type type=\"string\">NONE</type>"));
    EXPECT_TRUE(out->contains("C:\\other.vhdx</pathname>\n    <type type=\"string\">VHD</type>"));

    // An entry is edited only when the path has its type beside it under the same parent and no
    // third element among them. Otherwise the whole document is refused.
    const struct {
        const char *name;
        QByteArray text;
    } refused[] = {
        {"not well-formed", "<configuration><pathname>E:\\VHDs\\data.vhdx</pathname>"},
        {"no type beside", "<c><d><pathname>E:\\VHDs\\data.vhdx</pathname></d><type>VHD</type></c>"},
        {"other element beside", "<d><pathname>E:\\VHDs\\data.vhdx</pathname><size>1</size><type>VHD</type></d>"},
    };
    for (const auto &r : refused) {
        // Cleared so that each case has to set its own message.
        error.clear();
        EXPECT_FALSE(WithoutDiskEntry(r.text, QStringLiteral("\\VHDs\\data.vhdx"), changed, error)) << r.name;
        EXPECT_FALSE(error.isEmpty()) << r.name;
    }
    // Only in the exact case of the search text.
    ASSERT_TRUE(WithoutDiskEntry(xml, QStringLiteral("\\vhds\\DATA.vhdx"), changed, error));
    // Finding nothing is not a failure: a document still comes back and only the count is 0, so a
    // caller must check both.
    EXPECT_EQ(changed, 0);
}

} // namespace

/*
 * Checks the settings file as an XML document whose elements are addressed by paths with
 * backslashes. A single write is saved at once, while writes between beginUpdate and endUpdate go
 * to the disk together. A save that fails returns false, leaves the old file untouched and keeps
 * the changes pending for flush, and takeProblem tells what went wrong. Most tests open a second
 * SettingsFile on the same path, since only that shows what was really stored.
 */
#include "StorageTestSupport.h"

#include <QFileInfo>
#include <QLockFile>

using namespace orsk;
using orsk::test::SettingsFolder;
using orsk::test::utf16;

TEST(SettingsFile, ValuesComeBackFromTheUtf16Document)
{
    SettingsFolder folder;
    // The values are awkward for XML: markup characters, outer blanks, control characters such as
    // U+0001 that XML 1.0 forbids, and a carriage return that a parser would turn into a line
    // feed. Each must come back unchanged.
    const std::vector<std::pair<QString, QString>> values = {
        {QStringLiteral("Settings\\CtrlAltDelKey"), QStringLiteral("CTRL+ALT+END")},
        {QStringLiteral("RegisteredServers\\Server0\\Description"), QStringLiteral("Prüfstand Ω <&> \"x\"")},
        {QStringLiteral("RegisteredServers\\Server0\\Password"), QString::fromUtf16(u"\x01\x1F\x7F tab\tcr\rz\x0")},
        {QStringLiteral("RegisteredServers\\Server0\\UserName"), QStringLiteral("  spaced  ")},
        {QStringLiteral("Settings\\Empty"), QString()},
    };
    {
        SettingsFile file(folder.path());
        file.beginUpdate();
        for (const auto &[path, value] : values)
            file.writeString(path, value);
        file.writeInteger(QStringLiteral("Settings\\WindowTop"), -12);
        ASSERT_TRUE(file.endUpdate()) << file.takeProblem().toStdString();
    }
    const QByteArray bytes = folder.bytes();
    // FF FE is the byte order mark of little-endian UTF-16.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and counts in 16-bit units: 102 bytes, for example, are 50
    // units of text.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<Configuration>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<CtrlAltDelKey>CTRL+ALT+END</CtrlAltDelKey>")));

    SettingsFile again(folder.path());
    // The default "missing" tells a stored empty value from an absent one; Settings\Empty has to
    // come back as empty.
    for (const auto &[path, value] : values)
        EXPECT_EQ(again.readString(path, QStringLiteral("missing")), value) << path.toStdString();
    EXPECT_EQ(again.readInteger(QStringLiteral("Settings\\WindowTop"), 0), -12);
    // An element that only holds other elements counts as an existing path too.
    EXPECT_TRUE(again.pathExists(QStringLiteral("RegisteredServers\\Server0")));
    EXPECT_FALSE(again.pathExists(QStringLiteral("RegisteredServers\\Server1")));
    // The file can hold enciphered passwords, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(folder.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(SettingsFile, ReadsAFileOfTheExistingFormatAsItStands)
{
    SettingsFolder folder;
    // Plain texts that look like base64 stay what they are; only the marked form is decoded.
    folder.put(utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Configuration>\n"
                                    "  <Settings><smartsizing>0</smartsizing><Note>QUJD</Note></Settings>\n"
                                    "  <RegisteredServers><Count>x</Count></RegisteredServers>\n"
                                    "</Configuration>\n")));
    SettingsFile file(folder.path());
    EXPECT_EQ(file.readString(QStringLiteral("Settings\\smartsizing")), QStringLiteral("0"));
    EXPECT_EQ(file.readString(QStringLiteral("Settings\\Note")), QStringLiteral("QUJD"));
    // A text that is no number gives the caller's default, as a missing key would.
    EXPECT_EQ(file.readInteger(QStringLiteral("RegisteredServers\\Count"), 7), 7);
    // An element with children reads as empty; the texts below it are not joined together.
    EXPECT_EQ(file.readString(QStringLiteral("Settings")), QString());
    EXPECT_TRUE(file.takeProblem().isEmpty());
}

// The blank in "My Keys" and the leading digit in "1st key" are each replaced, not prefixed, so
// the second becomes "_st_key". Different names can therefore end up as the same element.
TEST(SettingsFile, NamesThatElementsCannotHoldBecomeUnderscores)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    ASSERT_TRUE(file.writeString(QStringLiteral("My Keys\\1st key"), QStringLiteral("v")));
    EXPECT_EQ(SettingsFile(folder.path()).readString(QStringLiteral("My_Keys\\_st_key")), QStringLiteral("v"));
}

TEST(SettingsFile, DeletingASubTreeKeepsItsSiblings)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    file.beginUpdate();
    file.writeString(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP"), QStringLiteral("h1"));
    file.writeString(QStringLiteral("Settings\\StartPanel"), QStringLiteral("1"));
    // The deletion also covers what was written earlier in the same batch and is not on the disk
    // yet; Server0 goes with its parent.
    file.deletePath(QStringLiteral("RegisteredServers"));
    ASSERT_TRUE(file.endUpdate());
    SettingsFile again(folder.path());
    EXPECT_FALSE(again.pathExists(QStringLiteral("RegisteredServers")));
    EXPECT_EQ(again.readString(QStringLiteral("Settings\\StartPanel")), QStringLiteral("1"));
}

TEST(SettingsFile, AnUnreadableFileIsKeptAsideAndReported)
{
    const QString good = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Configuration><Settings><StartPanel>1</StartPanel></Settings></Configuration>");
    // The second row needs its explicit length, because the content starts with a zero byte at
    // which QByteArray would otherwise stop. The last row is a file of no bytes, which counts as
    // damaged, unlike a file that does not exist.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"truncated", utf16(good.left(good.size() / 2))},
        {"not XML", QByteArray("\x00\x01garbage\xFF", 11)},
        {"another root", utf16(QStringLiteral("<Other><A>1</A></Other>"))},
        {"bad base64", utf16(QStringLiteral("<Configuration><A encoding=\"base64\">!!</A></Configuration>"))},
        {"empty", QByteArray()},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        SettingsFolder folder;
        folder.put(content);
        SettingsFile file(folder.path());
        EXPECT_FALSE(file.reload());
        const QString problem = file.takeProblem();
        // The name of the kept copy is needed below and must also appear in the message, so the
        // user can find the file.
        ASSERT_FALSE(file.keptAsideAs().isEmpty());
        EXPECT_TRUE(problem.contains(file.keptAsideAs())) << problem.toStdString();
        QFile kept(file.keptAsideAs());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        // Nothing is taken over from a damaged file, not even from the readable first half of the
        // truncated one.
        EXPECT_FALSE(file.pathExists(QStringLiteral("Settings\\StartPanel")));

        // What this run holds is written fresh; the kept file stays as it was.
        ASSERT_TRUE(file.writeString(QStringLiteral("Settings\\StartPanel"), QStringLiteral("0")));
        EXPECT_EQ(SettingsFile(folder.path()).readString(QStringLiteral("Settings\\StartPanel")), QStringLiteral("0"));
        // The first readAll left the position at the end, so without going back this read would
        // return nothing.
        kept.seek(0);
        EXPECT_EQ(kept.readAll(), content);
    }
}

TEST(SettingsFile, AnInterruptedSaveLeavesTheOldFileWhole)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    ASSERT_TRUE(file.writeString(QStringLiteral("RegisteredServers\\Count"), QStringLiteral("1")));
    // The bytes and the folder's entries are noted before the failing save, as the measure for
    // "nothing changed".
    const QByteArray before = folder.bytes();
    const QStringList entriesBefore = folder.entries();

    // The hook runs just before the new file takes the place of the old one; returning false
    // breaks the save off at that point.
    file.beforeReplace = [] { return false; };
    file.beginUpdate();
    // Deleting and rewriting in one batch means that a half-finished save could leave no servers
    // at all. The old Count of 1 must still be there.
    file.deletePath(QStringLiteral("RegisteredServers"));
    file.writeString(QStringLiteral("RegisteredServers\\Count"), QStringLiteral("2"));
    EXPECT_FALSE(file.endUpdate());
    EXPECT_FALSE(file.takeProblem().isEmpty());
    EXPECT_EQ(folder.bytes(), before);
    EXPECT_EQ(folder.entries(), entriesBefore);   // no temporary file left behind
    EXPECT_EQ(SettingsFile(folder.path()).readString(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("1"));

    // The changes stay pending and go with the next commit that succeeds.
    file.beforeReplace = nullptr;
    EXPECT_TRUE(file.hasPendingChanges());
    // Needs no new batch: flush saves the deletion and the Count of 2 that the failed endUpdate
    // left behind.
    EXPECT_TRUE(file.flush());
    EXPECT_EQ(SettingsFile(folder.path()).readString(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("2"));
}

TEST(SettingsFile, TwoWritersKeepEachOthersChanges)
{
    SettingsFolder folder;
    SettingsFile first(folder.path());
    SettingsFile second(folder.path());
    ASSERT_TRUE(first.writeString(QStringLiteral("Settings\\smartsizing"), QStringLiteral("0")));
    // The second object was opened before this value existed, so reading has to notice that the
    // file has changed since.
    EXPECT_EQ(second.readString(QStringLiteral("Settings\\smartsizing")), QStringLiteral("0"));
    ASSERT_TRUE(first.writeString(QStringLiteral("Settings\\CtrlAltDelKey"), QStringLiteral("CTRL+ALT+HOME")));
    // A batch that another writer overtakes still lands on top of what that writer saved.
    second.beginUpdate();
    second.writeString(QStringLiteral("Settings\\StartPanel"), QStringLiteral("1"));
    // Saved between the other writer's change and its endUpdate. If that batch wrote back its
    // earlier copy of the document, WindowState would be lost.
    ASSERT_TRUE(first.writeString(QStringLiteral("Settings\\WindowState"), QStringLiteral("2")));
    ASSERT_TRUE(second.endUpdate());

    SettingsFile reader(folder.path());
    EXPECT_EQ(reader.readString(QStringLiteral("Settings\\smartsizing")), QStringLiteral("0"));
    EXPECT_EQ(reader.readString(QStringLiteral("Settings\\CtrlAltDelKey")), QStringLiteral("CTRL+ALT+HOME"));
    EXPECT_EQ(reader.readString(QStringLiteral("Settings\\StartPanel")), QStringLiteral("1"));
    EXPECT_EQ(reader.readString(QStringLiteral("Settings\\WindowState")), QStringLiteral("2"));
    // The first writer sees the other's batch as well, without an explicit reload.
    EXPECT_EQ(first.readString(QStringLiteral("Settings\\StartPanel")), QStringLiteral("1"));
}

TEST(SettingsFile, ALockHeldElsewhereFailsTheSaveAndChangesNothing)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    ASSERT_TRUE(file.writeString(QStringLiteral("Settings\\StartPanel"), QStringLiteral("1")));
    const QByteArray before = folder.bytes();

    // Takes the lock under the name the settings file uses, its own path plus ".lock". QLockFile
    // also keeps out a second holder in the same process, so no other program is needed.
    QLockFile other(folder.path() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock(0));
    // Gives up at once instead of waiting for a lock that this test itself holds.
    file.lockWaitMs = 0;
    EXPECT_FALSE(file.writeString(QStringLiteral("Settings\\StartPanel"), QStringLiteral("0")));
    EXPECT_TRUE(file.takeProblem().contains(QStringLiteral("locked")));
    EXPECT_EQ(folder.bytes(), before);
    other.unlock();
    // With the lock released, the refused value 0 is still pending and is saved now.
    EXPECT_TRUE(file.flush());
    EXPECT_EQ(SettingsFile(folder.path()).readString(QStringLiteral("Settings\\StartPanel")), QStringLiteral("0"));
}

TEST(SettingsFile, AMissingFileReadsAsDefaults)
{
    SettingsFolder folder;
    SettingsFile file(folder.path());
    // A file that does not exist is a normal first start, so reload succeeds and each read gives
    // the caller's default.
    EXPECT_TRUE(file.reload());
    EXPECT_EQ(file.readInteger(QStringLiteral("RegisteredServers\\Count"), 0), 0);
    EXPECT_EQ(file.readString(QStringLiteral("Settings\\CtrlAltDelKey"), QStringLiteral("d")), QStringLiteral("d"));
    // Reading alone leaves nothing behind, neither a settings file nor a lock file.
    EXPECT_TRUE(folder.entries().isEmpty());
}

TEST(SettingsFile, AFirstStartWithoutItsFolderReadsDefaultsAndSaves)
{
    SettingsFolder folder;
    // The folder "orsk" does not exist yet inside the test's directory. Reading has to cope with
    // that, and the first save has to create it.
    const QString path = folder.dir.filePath(QStringLiteral("orsk/orsk-setttings.xml"));
    SettingsFile file(path);
    EXPECT_TRUE(file.reload());
    EXPECT_TRUE(file.takeProblem().isEmpty());
    // The default 7 differs from the 1 written next, so it cannot be taken for a stored value.
    EXPECT_EQ(file.readInteger(QStringLiteral("RegisteredServers\\Count"), 7), 7);
    EXPECT_TRUE(file.writeInteger(QStringLiteral("RegisteredServers\\Count"), 1));
    EXPECT_TRUE(QFile::exists(path));
}

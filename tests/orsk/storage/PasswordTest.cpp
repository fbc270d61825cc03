/*
 * Follows a password from plain text to its stored form and back, first through the cipher alone,
 * then through the store that chooses between keyring and file. The cipher holds one key at a
 * time, so SkrambleKey has to run with the entry's name before each encipher or decipher of that
 * entry. The store's save returns the text meant for the settings file, which is empty when the
 * keyring took the password, and load needs that text again. What keyringRun reports about the
 * environment decides which store tests run and which warnings they expect.
 */
#include "StorageTestSupport.h"

#include "orsk/storage/PasswordCipher.h"
#include "orsk/storage/PasswordStore.h"

using namespace orsk;
using orsk::test::keyringRun;
using orsk::test::SettingsFolder;

// Each byte is raised by the key byte at its place, the key repeating and the sum wrapping at 256.
// "ABC" under 1, 2 gives A+1, B+2, C+1 = "BDD", and 0xFF + 2 wraps to 0x01. An empty key changes
// nothing.
TEST(PasswordCipher, VigenereOverBytes)
{
    struct Case {
        QByteArray data, key, enciphered;
    };
    const std::vector<Case> cases = {
        {"ABC", "\x01\x02", "BDD"},
        {QByteArray("\xFF\xFE", 2), QByteArray("\x02\x03", 2), QByteArray("\x01\x01", 2)},
        {"abc", "", "abc"},
        {"", "key", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vigenereEncode(c.data, c.key), c.enciphered);
        EXPECT_EQ(vigenereDecode(c.enciphered, c.key), c.data);
    }
}

TEST(PasswordCipher, TheEntryKeyIsTheNameEncipheredUnderTheBaseKey)
{
    const QString base = PasswordCipher::defaultBaseKey();
    // Length and range pin the default key. Passwords in existing files can be read only while it
    // stays the same.
    EXPECT_EQ(base.size(), 27);
    for (const QChar c : base)
        EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7F);

    // A short base key of its own keeps the expected entry key easy to compute with
    // vigenereEncode.
    PasswordCipher cipher(QStringLiteral("AB"));
    cipher.SkrambleKey(QStringLiteral("hyp"));
    EXPECT_EQ(cipher.key(), vigenereEncode("hyp", "AB"));
    // An entry without a name still gets a key: the base key.
    cipher.SkrambleKey(QString());
    EXPECT_EQ(cipher.key(), QByteArray("AB"));
    EXPECT_NE(cipher.encipher(QStringLiteral("secret")), QStringLiteral("secret"));
}

TEST(PasswordCipher, PasswordsComeBackThroughTheSettingsFile)
{
    struct Case {
        QString name, password;
    };
    // "G" under "h" enciphers to the zero byte with the default key, which XML cannot carry.
    const std::vector<Case> cases = {
        {QStringLiteral("hv01.lab.local"), QStringLiteral("P@ssw0rd!")},
        {QStringLiteral("h"), QStringLiteral("G")},
        {QStringLiteral("сервер"), QStringLiteral("пароль€ü")},
        {QString(), QStringLiteral("no name")},
        {QStringLiteral("x"), QString()},
    };
    // Makes sure that the row with "h" and "G" still produces a zero character. With another
    // default key the row would pass without testing that case.
    PasswordCipher probe;
    probe.SkrambleKey(QStringLiteral("h"));
    ASSERT_TRUE(probe.encipher(QStringLiteral("G")).contains(QChar(0)));

    SettingsFolder folder;
    {
        SettingsFile file(folder.path());
        PasswordCipher cipher;
        file.beginUpdate();
        for (size_t i = 0; i < cases.size(); ++i) {
            // The key belongs to the entry, so it changes with every round of the loop; the
            // reading loop below has to set the same names in the same order.
            cipher.SkrambleKey(cases[i].name);
            file.writeString(QStringLiteral("P\\E%1").arg(i), cipher.encipher(cases[i].password));
        }
        ASSERT_TRUE(file.endUpdate());
    }
    // A second file object and a second cipher, so the values can come only from the disk.
    SettingsFile file(folder.path());
    PasswordCipher cipher;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        cipher.SkrambleKey(cases[i].name);
        const QString stored = file.readString(QStringLiteral("P\\E%1").arg(i));
        // An empty password has no bytes to encipher, so its stored form may equal it.
        if (!cases[i].password.isEmpty()) {
            EXPECT_NE(stored, cases[i].password);
        }
        QString back;
        ASSERT_TRUE(cipher.decipher(stored, back));
        EXPECT_EQ(back, cases[i].password);
    }
}

TEST(PasswordCipher, ReadsPasswordsThatWindowsWroteInItsCodePage)
{
    // Windows enciphers the Windows-1252 bytes of the password and writes them back through it.
    QByteArray ansi;
    // In Windows-1252 each of these characters is a single byte, the euro sign being 0x80.
    ASSERT_TRUE(textAsBytes(QStringLiteral("Päss€"), ansi));
    PasswordCipher cipher;
    cipher.SkrambleKey(QStringLiteral("HV01"));
    // Put together by hand instead of with encipher, so decipher is measured against the Windows
    // form and not against its own counterpart.
    const QString stored = bytesAsText(vigenereEncode(ansi, cipher.key()));
    QString back;
    ASSERT_TRUE(cipher.decipher(stored, back));
    EXPECT_EQ(back, QStringLiteral("Päss€"));
    // A text with characters outside the code page is nothing the cipher wrote.
    EXPECT_FALSE(cipher.decipher(QStringLiteral("Жx"), back));
}

TEST(PasswordStore, WithoutAKeyringThePasswordIsEncipheredIntoTheFile)
{
    PasswordStore store;
    // Where no keyring exists the store is left to find that out itself; in the other runs it is
    // told not to use one. Both ways must end in the cipher, but only the first gives a warning.
    if (keyringRun() != QLatin1String("absent"))
        store.setKeyringDisabled(true);
    const QString stored = store.save(QStringLiteral("RegisteredServers"), QStringLiteral("hv01"), QStringLiteral("admin"),
                                      QStringLiteral("geheim"));
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_NE(stored, QStringLiteral("geheim"));
    EXPECT_FALSE(store.keyringAnswers());
    QString back;
    // Section, host and user are the same as for the save, and the stored text is handed back in.
    ASSERT_TRUE(store.load(QStringLiteral("RegisteredServers"), QStringLiteral("hv01"), QStringLiteral("admin"), stored, back));
    EXPECT_EQ(back, QStringLiteral("geheim"));
    if (keyringRun() == QLatin1String("absent")) {
        EXPECT_TRUE(store.takeWarning().contains(QStringLiteral("keyring")));
        // A second save meets the same missing keyring but must not bring the warning up again.
        store.save(QStringLiteral("RegisteredServers"), QStringLiteral("hv02"), QString(), QStringLiteral("x"));
        EXPECT_TRUE(store.takeWarning().isEmpty());   // once
    } else {
        EXPECT_TRUE(store.takeWarning().isEmpty());   // chosen, not met
    }
}

TEST(PasswordStore, WithAKeyringTheFileHoldsNoPassword)
{
    if (keyringRun() != QLatin1String("present"))
        GTEST_SKIP() << "runs against the Secret Service of with-secret-service.sh";
    const QString servers = QStringLiteral("RegisteredServers");
    {
        // This store is gone before the next one reads, so the passwords have to come from the
        // keyring and not from memory.
        PasswordStore store(PasswordCipher::defaultBaseKey(), QStringLiteral("Vantrix Orsk test"));
        store.beginSaveRound();
        // The empty result is what goes into the settings file in place of the password.
        EXPECT_EQ(store.save(servers, QStringLiteral("hv01"), QStringLiteral("LAB\\admin"), QStringLiteral("пароль")), QString());
        EXPECT_EQ(store.save(servers, QStringLiteral("hv02"), QStringLiteral("admin"), QStringLiteral("two")), QString());
        store.endSaveRound();
        EXPECT_TRUE(store.keyringAnswers());
        EXPECT_TRUE(store.takeWarning().isEmpty());
    }
    PasswordStore store(PasswordCipher::defaultBaseKey(), QStringLiteral("Vantrix Orsk test"));
    QString back;
    ASSERT_TRUE(store.load(servers, QStringLiteral("hv01"), QStringLiteral("LAB\\admin"), QString(), back));
    EXPECT_EQ(back, QStringLiteral("пароль"));
    ASSERT_TRUE(store.load(servers, QStringLiteral("hv02"), QStringLiteral("admin"), QString(), back));
    EXPECT_EQ(back, QStringLiteral("two"));
    // Another user on the same host is another item.
    ASSERT_TRUE(store.load(servers, QStringLiteral("hv01"), QStringLiteral("other"), QString(), back));
    EXPECT_EQ(back, QString());

    // A round that no longer saves hv02 removes its item.
    store.beginSaveRound();
    store.save(servers, QStringLiteral("hv01"), QStringLiteral("LAB\\admin"), QStringLiteral("пароль"));
    store.endSaveRound();
    // Another new store, so that the removal is seen in the keyring itself and not in what the
    // saving store remembers.
    PasswordStore later(PasswordCipher::defaultBaseKey(), QStringLiteral("Vantrix Orsk test"));
    ASSERT_TRUE(later.load(servers, QStringLiteral("hv02"), QStringLiteral("admin"), QString(), back));
    EXPECT_EQ(back, QString());
    ASSERT_TRUE(later.load(servers, QStringLiteral("hv01"), QStringLiteral("LAB\\admin"), QString(), back));
    EXPECT_EQ(back, QStringLiteral("пароль"));
}

TEST(PasswordStore, AKeyringThatDoesNotAnswerIsFoundAtOnce)
{
    if (keyringRun() != QLatin1String("absent"))
        GTEST_SKIP() << "runs without a session bus";
    PasswordStore store;
    // Filled beforehand to show that load overwrites it with an empty text even when no keyring
    // answers.
    QString back = QStringLiteral("unchanged");
    ASSERT_TRUE(store.load(QStringLiteral("RegisteredServers"), QStringLiteral("hv01"), QString(), QString(), back));
    EXPECT_EQ(back, QString());
    EXPECT_FALSE(store.keyringAnswers());
    EXPECT_FALSE(store.takeWarning().isEmpty());
}

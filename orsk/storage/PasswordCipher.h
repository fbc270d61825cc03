#pragma once
// The Vigenère cipher of stored passwords, for where no keyring answers.
//
// The cipher works on bytes: the 8-bit form of a text is its UTF-8 form, and enciphered bytes are
// written as text through Windows-1252 (every byte to one character, and back), as files written
// on Windows hold them. A deciphered 8-bit form that is no UTF-8 is read as Windows-1252, so that
// such files' passwords outside ASCII come back too.
#include <QByteArray>
#include <QString>

namespace orsk {

// (byte + key[i mod L]) mod 256, and the way back; an empty key leaves the bytes as they are.
QByteArray vigenereEncode(const QByteArray &data, const QByteArray &key);
QByteArray vigenereDecode(const QByteArray &data, const QByteArray &key);

// Windows-1252, every byte to one character: the five bytes the code page leaves out map to the
// control character of the same number.
QString bytesAsText(const QByteArray &bytes);
// The way back; false (and nothing in bytes) for a text with a character outside the code page.
bool textAsBytes(const QString &text, QByteArray &bytes);

class PasswordCipher {
public:
    // 27 printable ASCII characters.
    static QString defaultBaseKey();

    explicit PasswordCipher(const QString &baseKey = defaultBaseKey());
    QString baseKey() const { return m_baseKey; }

    // The key of the entry named AStr: its 8-bit form enciphered under the base key. An entry
    // without a name takes the base key itself, so its password is enciphered all the same.
    void SkrambleKey(const QString &AStr);
    QByteArray key() const { return m_key; }

    QString encipher(const QString &password) const;
    // False for a stored text outside the code page (it was not written by the cipher).
    bool decipher(const QString &stored, QString &password) const;

private:
    QString m_baseKey;
    QByteArray m_key;
};

} // namespace orsk

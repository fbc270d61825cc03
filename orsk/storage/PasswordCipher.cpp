/*
 * Turns passwords into storable text and back. encipher goes from text to UTF-8 bytes, adds the
 * key and writes the result as Windows-1252 characters; decipher takes the same steps in reverse.
 * Both use the current m_key, so SkrambleKey must be called with the same entry name before each
 * of them.
 */
#include "orsk/storage/PasswordCipher.h"

#include <QHash>
#include <QStringDecoder>

#include <array>

namespace orsk {

namespace {

// Windows-1252 from 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The reverse of kHigh, built on first use: 0x20AC leads back to 0x80.
const QHash<char16_t, uchar> &highBytes()
{
    static const QHash<char16_t, uchar> table = [] {
        QHash<char16_t, uchar> t;
        for (int i = 0; i < 32; ++i)
            t.insert(kHigh[size_t(i)], uchar(0x80 + i));
        return t;
    }();
    return table;
}

QByteArray eightBit(const QString &text)
{
    return text.toUtf8();
}

QString fromEightBit(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. A lone byte 0xE9 therefore takes the Windows-1252 path and becomes "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return bytesAsText(bytes);
}

QByteArray toBytes(const QString &s)
{
    QByteArray b;
    textAsBytes(s, b);
    return b;
}

} // namespace

QByteArray vigenereEncode(const QByteArray &data, const QByteArray &key)
{
    if (key.isEmpty())
        return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    // The conversion to char drops the carry: 0xF0 + 0x20 = 0x110 is kept as 0x10, and decoding
    // takes 0x10 - 0x20 back to 0xF0.
    for (qsizetype i = 0; i < data.size(); ++i)
        out[i] = char(uchar(data[i]) + uchar(key[i % key.size()]));
    return out;
}

QByteArray vigenereDecode(const QByteArray &data, const QByteArray &key)
{
    if (key.isEmpty())
        return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        out[i] = char(uchar(data[i]) - uchar(key[i % key.size()]));
    return out;
}

QString bytesAsText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kHigh[b - 0x80]) : QChar(b));
    }
    return text;
}

bool textAsBytes(const QString &text, QByteArray &bytes)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // These characters equal their byte. Those from 0x80 to 0x9F go through the table, which
        // holds 0x81 but not 0x80.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out.append(char(u));
        } else {
            const auto it = highBytes().constFind(u);
            if (it == highBytes().constEnd())
                return false;
            out.append(char(*it));
        }
    }
    // Assigned only after the whole text was converted, so a failure leaves the caller's bytes
    // untouched.
    bytes = out;
    return true;
}

QString PasswordCipher::defaultBaseKey()
{
    return QStringLiteral("Qz7#Lm2!Rt9&Kp4@Ws6*Hd1%Vf8");
}

PasswordCipher::PasswordCipher(const QString &baseKey) : m_baseKey(baseKey), m_key(toBytes(baseKey)) {}

// Starts from the base key each time, not from the current key, so calls for several entries do
// not build on each other. The key is as long as the name's UTF-8 form.
void PasswordCipher::SkrambleKey(const QString &AStr)
{
    const QByteArray base = eightBit(m_baseKey);
    const QByteArray name = eightBit(AStr);
    m_key = name.isEmpty() ? base : vigenereEncode(name, base);
}

QString PasswordCipher::encipher(const QString &password) const
{
    return bytesAsText(vigenereEncode(eightBit(password), m_key));
}

// True means only that the text could be turned into bytes; a key of another entry is not noticed.
// On false the password argument keeps its value.
bool PasswordCipher::decipher(const QString &stored, QString &password) const
{
    QByteArray bytes;
    if (!textAsBytes(stored, bytes))
        return false;
    password = fromEightBit(vigenereDecode(bytes, m_key));
    return true;
}

} // namespace orsk

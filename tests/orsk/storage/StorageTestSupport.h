#pragma once
#include "orsk/storage/SettingsFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orsk::test {

// A fresh folder with the settings file's path in it.
struct SettingsFolder {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("orsk-setttings.xml")); }
    QByteArray bytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void put(const QByteArray &content) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// A document as another writer would have saved it: UTF-16 with a byte-order mark.
inline QByteArray utf16(const QString &xml)
{
    QByteArray b("\xFF\xFE", 2);
    for (const QChar c : xml)
        b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

// Which run this is: against a Secret Service ("present"), without a session bus ("absent"), or
// started by hand (empty).
inline QString keyringRun()
{
    return qEnvironmentVariable("VANTRIX_TEST_KEYRING");
}

} // namespace orsk::test

/*
 * Keeps a settings tree in memory in step with an XML file that several processes may share. Reads
 * first call refresh(), which loads the file again when its stamp has changed. Writes apply a
 * change to the tree, queue it in m_pending and commit at once unless an update is open. commit()
 * works under a lock file, puts the queued changes on top of a newer file if there is one, and
 * replaces the file as a whole. Failures return false and leave a text for takeProblem().
 */
#include "orsk/storage/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace orsk {

namespace {

// Held while a process reads or replaces the file.
class FileLock {
public:
    // The lock is a separate file because the settings file itself is replaced on each save. It is
    // released when this object goes out of scope.
    FileLock(const QString &fileName, int waitMs) : m_lock(fileName + QStringLiteral(".lock"))
    {
        m_locked = m_lock.tryLock(waitMs);
    }
    bool locked() const { return m_locked; }

private:
    QLockFile m_lock;
    bool m_locked = false;
};

} // namespace

SettingsFile::SettingsFile(QString fileName) : m_fileName(fileName.isEmpty() ? defaultFileName() : std::move(fileName)) {}

QString SettingsFile::defaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/orsk-setttings.xml");
}

// A change is noticed by existence, size or modification time, without reading the content.
SettingsFile::Stamp SettingsFile::diskStamp() const
{
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

// The caller must hold the lock. On false the document is empty, so a caller that wants to keep
// its tree has to save it first.
bool SettingsFile::loadLocked()
{
    m_loaded = diskStamp();
    m_everLoaded = true;
    m_writeBlocked = false;
    m_document.clear();
    if (!m_loaded.exists)
        return true;
    QFile file(m_fileName);
    QString reason;
    if (file.open(QIODevice::ReadOnly)) {
        try {
            m_document = SettingsDocument::fromXml(file.readAll());
            return true;
        } catch (const std::runtime_error &e) {
            reason = QString::fromStdString(e.what());
        }
        // Closed before the rename below, since Windows refuses to rename a file that is open this
        // way.
        file.close();
    } else {
        // A file we may not read is left where it is; nothing will be written over it either.
        m_writeBlocked = true;
        m_problem = QStringLiteral("The settings file %1 could not be read: %2").arg(m_fileName, file.errorString());
        return false;
    }
    const QString aside = m_fileName + QStringLiteral(".unreadable-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    if (!QFile::rename(m_fileName, aside)) {
        m_writeBlocked = true;
        m_problem = QStringLiteral("The settings file %1 could not be read (%2) and could not be kept aside.")
                        .arg(m_fileName, reason);
        return false;
    }
    m_keptAside = aside;
    // The file is gone now. Without a new stamp the next refresh() would take that for a change
    // and load again.
    m_loaded = diskStamp();
    m_problem = QStringLiteral("The settings file %1 could not be read (%2). It was kept as %3; "
                               "the registered hosts start empty.")
                    .arg(m_fileName, reason, aside);
    return false;
}

bool SettingsFile::reload()
{
    // The lock lies beside the file: on a first start its folder does not exist yet.
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    FileLock lock(m_fileName, lockWaitMs);
    if (!lock.locked()) {
        m_problem = QStringLiteral("The settings file %1 is locked by another program.").arg(m_fileName);
        return false;
    }
    const bool ok = loadLocked();
    // Changes not yet on disk are put back on the fresh tree; otherwise a reload during an open
    // update would lose them.
    for (const Change &c : m_pending)
        apply(c);
    return ok;
}

void SettingsFile::refresh()
{
    if (!m_everLoaded || diskStamp() != m_loaded)
        reload();
}

QString SettingsFile::takeProblem()
{
    return std::exchange(m_problem, QString());
}

bool SettingsFile::pathExists(const QString &path)
{
    refresh();
    return m_document.exists(path);
}

QString SettingsFile::readString(const QString &path, const QString &defaultValue)
{
    refresh();
    const QString *v = m_document.value(path);
    return v ? *v : defaultValue;
}

// A missing key, text that is no number and a number too large for int all give the default.
int SettingsFile::readInteger(const QString &path, int defaultValue)
{
    bool ok = false;
    const int v = readString(path).trimmed().toInt(&ok);
    return ok ? v : defaultValue;
}

void SettingsFile::apply(const Change &c)
{
    if (c.value)
        m_document.setValue(c.path, *c.value);
    else
        m_document.remove(c.path);
}

// The change is applied to the newest tree and also queued, so that it can be repeated on another
// process's file. While an update is open, true means only that it was queued.
bool SettingsFile::change(Change c)
{
    refresh();
    apply(c);
    m_pending.push_back(std::move(c));
    return m_updateDepth > 0 || commit();
}

bool SettingsFile::writeString(const QString &path, const QString &value)
{
    return change({path, value});
}

bool SettingsFile::writeInteger(const QString &path, int value)
{
    return change({path, QString::number(value)});
}

bool SettingsFile::deletePath(const QString &path)
{
    return change({path, std::nullopt});
}

void SettingsFile::beginUpdate()
{
    ++m_updateDepth;
}

// Only the outermost call commits: after two beginUpdate() calls the first endUpdate() just
// returns true. Without an open update it acts like flush().
bool SettingsFile::endUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth > 0)
        return true;
    return commit();
}

bool SettingsFile::flush()
{
    return commit();
}

bool SettingsFile::commit()
{
    if (m_pending.empty())
        return true;
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    FileLock lock(m_fileName, lockWaitMs);
    if (!lock.locked()) {
        m_problem = QStringLiteral("The settings could not be saved: the file %1 is locked by another program.").arg(m_fileName);
        return false;
    }
    // Compared under the lock, so another process using the same lock cannot save between this
    // check and the replacement. If it stored X and this run has Y queued, the file ends up with
    // both; for the same path the queued value wins.
    if (!m_everLoaded || diskStamp() != m_loaded) {
        // Another process saved meanwhile: start from its file and apply our changes on top. A
        // file that turns out unreadable has been kept aside by now; what this run holds stays.
        SettingsDocument held = m_document;
        // reload() would not do here, as it would wait for the lock this call already holds.
        if (loadLocked()) {
            for (const Change &c : m_pending)
                apply(c);
        } else {
            // The held tree already contains the queued changes, since change() applied them.
            m_document = std::move(held);
        }
    }
    if (m_writeBlocked) {
        m_problem = QStringLiteral("The settings were not saved: the file %1 could not be read and is left as it is.").arg(m_fileName);
        return false;
    }
    // Writes to a temporary file that takes the place of the old one only in commit(), so a
    // failure before that leaves the old content intact.
    QSaveFile file(m_fileName);
    const QByteArray bytes = m_document.toXml();
    // m_pending is left alone on failure, so a later commit tries the same changes again.
    const auto failed = [&](const QString &why) {
        file.cancelWriting();
        m_problem = QStringLiteral("The settings could not be saved to %1: %2").arg(m_fileName, why);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // Set before the first byte is written, since the content may include enciphered passwords.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The flush brings out write errors, such as a full disk, while the old file is still in
    // place.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return failed(file.errorString());
    if (beforeReplace && !beforeReplace())
        return failed(QStringLiteral("the save was interrupted"));
    if (!file.commit())
        return failed(file.errorString());
    // Without the new stamp the next read would take this save for another process's and load the
    // file again.
    m_loaded = diskStamp();
    m_pending.clear();
    return true;
}

} // namespace orsk

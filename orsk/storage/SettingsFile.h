#pragma once
// Orsk's per-user settings file "orsk-setttings.xml": key paths over a SettingsDocument.
//
// Every change is committed at once, the whole document in one go (a temporary file, flushed,
// then renamed over the old one), so the file on disk is always one complete save; inside
// beginUpdate()/endUpdate() the changes are committed together at the end. A QLockFile beside
// the file serialises the commits and re-reads of all processes; a commit first takes in what
// another process committed since this one last read, then applies its own changes on top.
// Reads re-read the file when another process has changed it.
//
// A file that cannot be read is moved aside (its name with ".unreadable-" and a time stamp) and
// reported through takeProblem(); the settings then start empty, and nothing overwrites the file
// that was kept. The file is readable by its owner only. GUI thread only.
#include "orsk/storage/SettingsDocument.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QSaveFile;

namespace orsk {

class SettingsFile {
public:
    // fileName empty: defaultFileName().
    explicit SettingsFile(QString fileName = QString());
    // "orsk-setttings.xml" in the user's configuration folder of the application.
    static QString defaultFileName();
    QString fileName() const { return m_fileName; }

    // Re-reads the file now. False when it could not be read (see takeProblem()).
    bool reload();
    // What went wrong reading or committing the file, for the user; empty when nothing did. The
    // next call gives the empty text until something else goes wrong.
    QString takeProblem();
    // Where the last unreadable file was kept; empty when none was.
    QString keptAsideAs() const { return m_keptAside; }

    bool pathExists(const QString &path);
    QString readString(const QString &path, const QString &defaultValue = QString());
    // The value read as a decimal integer; defaultValue when missing or not a number.
    int readInteger(const QString &path, int defaultValue);

    // Outside an update each of these commits at once and answers whether the commit succeeded.
    bool writeString(const QString &path, const QString &value);
    bool writeInteger(const QString &path, int value);
    bool deletePath(const QString &path);

    void beginUpdate();
    // Commits the changes of the outermost update; false (and takeProblem()) when that failed,
    // in which case the file keeps what it held and the changes stay pending for a later commit.
    bool endUpdate();
    // Commits whatever is pending.
    bool flush();
    bool hasPendingChanges() const { return !m_pending.empty(); }

    // For tests: runs after the new document is written to the temporary file and before it
    // replaces the old one; false makes the commit fail there.
    std::function<bool()> beforeReplace;
    // How long a read or commit waits for another process's lock.
    int lockWaitMs = 10000;

private:
    struct Change {
        QString path;
        std::optional<QString> value;   // none: delete the path
    };
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const Stamp &) const = default;
    };
    Stamp diskStamp() const;
    void refresh();
    bool change(Change c);
    bool commit();
    // Under the lock: reads the file into m_document, or keeps an unreadable one aside.
    bool loadLocked();
    void apply(const Change &c);

    QString m_fileName;
    SettingsDocument m_document;
    std::vector<Change> m_pending;   // applied to m_document, not yet committed
    Stamp m_loaded;
    bool m_everLoaded = false;
    int m_updateDepth = 0;
    QString m_problem;
    QString m_keptAside;
    bool m_writeBlocked = false;   // a file we could not read stays as it is
};

} // namespace orsk

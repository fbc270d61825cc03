#pragma once
// The files and folders of one simulated host, as root\CIMV2 lists them (CIM_DataFile,
// Win32_Directory) and as its file methods and `cmd /C MD` change them. Paths are full Windows
// paths ("C:\ISO\Windows.iso"); like Windows, every look-up ignores case and a name keeps the
// case it was made with. A drive's files are seen only while the host has a volume of that
// letter; the root of a drive always exists then.
//
// Other parts of the lab use it under the host's lock, through HostState::files():
//     host.withState([&](lab::HostState &s) { s.files().addFile(path, bytes, s.nowLocal()); });
// and tests through the free functions at the end (addFile, fileAt), which take the lock.
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace lab {

class Host;
class HostState;
class Repository;

struct FileEntry {
    QString path;                 // as made, e.g. "C:\ISO\Windows.iso"
    bool folder = false;
    uint64_t size = 0;            // files only
    QDateTime created, modified;  // host-local
    bool accessDenied = false;    // Delete, Rename, Copy of it and writes into it answer 2
    uint64_t version = 0;         // moves whenever the entry changes
};

// The return codes CIM_DataFile's and CIM_Directory's methods document.
enum : uint32_t {
    kFileSuccess = 0,
    kFileAccessDenied = 2,
    kFileUnspecifiedFailure = 8,
    kFileInvalidObject = 9,
    kFileAlreadyExists = 10,
    kFileNotSameDrive = 13,
    kFileDirectoryNotEmpty = 14,
    kFileSharingViolation = 15,
    kFileInvalidStartFile = 16,
    kFileInvalidParameter = 21,
};

class FileSystem {
public:
    // The canonical form of a full path ("C:\A\b.txt": an upper-case drive letter, single
    // backslashes, no trailing one except the root "C:\"; "/" counts as "\"), or none when it is
    // no full local path or a name in it is one Windows refuses (<>:"/\|?* or control
    // characters, a trailing blank or dot, a device name such as CON).
    static std::optional<QString> canonical(const QString &path);
    static QString parentOf(const QString &canonicalPath);   // "C:\A" for "C:\A\b"; "" for a root
    static QString nameOf(const QString &canonicalPath);     // "b" for "C:\A\b"

    // The drives whose files are seen ("C:", "E:", ...).
    void setDrives(const QStringList &drives);
    bool hasDrive(const QString &drive) const;

    // Adds a file or a folder with the folders above it (on any drive, seen once the drive is).
    // A file already there takes the new size and time. False for a bad path or one whose
    // place a file or folder of the other kind holds.
    bool addFile(const QString &path, uint64_t size, const QDateTime &at, bool accessDenied = false);
    bool addFolder(const QString &path, const QDateTime &at, bool accessDenied = false);
    // The entry of a path on a drive that is seen; nullptr when none. A root gives a folder entry.
    std::optional<FileEntry> entry(const QString &path) const;
    // The files and folders directly in a folder, folders first, each by name.
    std::vector<FileEntry> children(const QString &folder) const;
    // Every entry seen, in path order (roots excluded).
    std::vector<FileEntry> visibleEntries() const;
    bool setAccessDenied(const QString &path, bool denied);

    // The methods, with their documented codes. stopFile: where a failed copy stopped.
    uint32_t copy(const QString &from, const QString &to, bool recursive, const QDateTime &at,
                  QString *stopFile = nullptr);
    uint32_t rename(const QString &from, const QString &to, const QDateTime &at);
    uint32_t remove(const QString &path);
    // MD with command extensions: makes the folder and those above it; false when the path is
    // bad or already exists.
    bool makeFolder(const QString &path, const QDateTime &at);

    uint64_t revision() const { return m_revision; }

    // Keeps the repository's CIM_DataFile and Win32_Directory instances in step (the drives seen
    // are the volumes the repository lists as fixed or removable disks).
    // Nothing is listed until a client first names a file class (want()): a host with thousands
    // of machines pays for its files only when they are asked for.
    void syncInstances(Repository &repository, const HostState &host);
    void forgetInstances();
    void want() { m_wanted = true; }
    static bool isFileClass(const QString &className);

private:
    static QString key(const QString &canonicalPath) { return canonicalPath.toUpper(); }
    bool visible(const QString &canonicalPath) const;
    bool exists(const QString &canonicalPath) const;   // seen, a root included
    void put(FileEntry entry);
    bool ensureFolder(const QString &canonicalPath, const QDateTime &at);   // made when missing, else left as it is
    void changed() { ++m_revision; }
    std::vector<QString> subtreeKeys(const QString &canonicalPath) const;   // the entry and all below it

    QMap<QString, FileEntry> m_entries;   // by upper-case canonical path
    QSet<QString> m_drives;                // upper case "C:"
    uint64_t m_revision = 1;
    uint64_t m_nextVersion = 1;

    // What the repository holds (see syncInstances).
    const Repository *m_synced = nullptr;
    uint64_t m_syncedRevision = 0;
    bool m_wanted = false;
    QHash<QString, std::pair<size_t, uint64_t>> m_instances;   // key -> InstanceId, version
};

// What a host seeds its file system with: the lab file's files, the machines' disks and
// configuration files, the service's default folders, a Windows folder tree and, on Hyper-V
// hosts, C:\Windows\System32\vmguest.iso.
void seedFileSystem(FileSystem &files, const HostState &host);

// For tests and other parts of the lab, under the host's lock. False / none as above.
bool addFile(Host &host, const QString &path, uint64_t size);
bool addFolder(Host &host, const QString &path);
std::optional<FileEntry> fileAt(Host &host, const QString &path);
bool setFileAccessDenied(Host &host, const QString &path, bool denied);

} // namespace lab

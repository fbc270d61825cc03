#include "lab/FileSystem.h"

#include "lab/FileMethods.h"
#include "lab/Host.h"
#include "lab/HostState.h"
#include "lab/Processes.h"
#include "lab/Repository.h"

#include <QRegularExpression>

namespace lab {

namespace {

bool validName(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return !device.match(name).hasMatch();
}

bool isRoot(const QString &canonicalPath)
{
    return canonicalPath.size() == 3;
}

QString driveOf(const QString &canonicalPath)
{
    return canonicalPath.left(2).toUpper();
}

// canonicalPath lies in (or is) the folder.
bool within(const QString &canonicalPath, const QString &folder)
{
    if (canonicalPath.compare(folder, Qt::CaseInsensitive) == 0)
        return true;
    const QString prefix = isRoot(folder) ? folder : folder + QLatin1Char('\\');
    return canonicalPath.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

std::optional<QString> FileSystem::canonical(const QString &path)
{
    QString p = path.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (p.size() < 3 || !p.at(0).isLetter() || p.at(0).unicode() > 127 || p.at(1) != QLatin1Char(':')
        || p.at(2) != QLatin1Char('\\'))
        return std::nullopt;
    QString result = p.left(2).toUpper() + QLatin1Char('\\');
    QStringList parts = p.mid(3).split(QLatin1Char('\\'));
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();   // a trailing backslash
    for (const QString &part : std::as_const(parts)) {
        if (!validName(part))
            return std::nullopt;
    }
    result += parts.join(QLatin1Char('\\'));
    return result;
}

QString FileSystem::parentOf(const QString &canonicalPath)
{
    if (isRoot(canonicalPath))
        return QString();
    const qsizetype at = canonicalPath.lastIndexOf(QLatin1Char('\\'));
    return at == 2 ? canonicalPath.left(3) : canonicalPath.left(at);
}

QString FileSystem::nameOf(const QString &canonicalPath)
{
    return isRoot(canonicalPath) ? QString() : canonicalPath.section(QLatin1Char('\\'), -1);
}

void FileSystem::setDrives(const QStringList &drives)
{
    QSet<QString> now;
    for (const QString &d : drives)
        now.insert(d.left(2).toUpper());
    if (now != m_drives) {
        m_drives = now;
        changed();
    }
}

bool FileSystem::hasDrive(const QString &drive) const
{
    return m_drives.contains(drive.left(2).toUpper());
}

bool FileSystem::visible(const QString &canonicalPath) const
{
    return m_drives.contains(driveOf(canonicalPath));
}

bool FileSystem::exists(const QString &canonicalPath) const
{
    if (!visible(canonicalPath))
        return false;
    return isRoot(canonicalPath) || m_entries.contains(key(canonicalPath));
}

void FileSystem::put(FileEntry entry)
{
    entry.version = m_nextVersion++;
    const QString k = key(entry.path);
    m_entries.insert(k, std::move(entry));
    changed();
}

bool FileSystem::addFolder(const QString &path, const QDateTime &at, bool accessDenied)
{
    const std::optional<QString> p = canonical(path);
    if (!p)
        return false;
    if (isRoot(*p))
        return true;
    const auto it = m_entries.constFind(key(*p));
    if (it != m_entries.constEnd()) {
        if (!it->folder)
            return false;
        if (it->accessDenied != accessDenied)
            setAccessDenied(*p, accessDenied);
        return true;
    }
    if (!ensureFolder(parentOf(*p), at))
        return false;
    FileEntry e;
    e.path = *p;
    e.folder = true;
    e.created = e.modified = at;
    e.accessDenied = accessDenied;
    put(std::move(e));
    return true;
}

bool FileSystem::addFile(const QString &path, uint64_t size, const QDateTime &at, bool accessDenied)
{
    const std::optional<QString> p = canonical(path);
    if (!p || isRoot(*p))
        return false;
    const auto it = m_entries.constFind(key(*p));
    if (it != m_entries.constEnd() && it->folder)
        return false;
    if (!ensureFolder(parentOf(*p), at))
        return false;
    FileEntry e = it != m_entries.constEnd() ? *it : FileEntry{};
    if (it == m_entries.constEnd()) {
        e.path = *p;
        e.created = at;
    }
    e.size = size;
    e.modified = at;
    e.accessDenied = accessDenied;
    put(std::move(e));
    return true;
}

bool FileSystem::ensureFolder(const QString &canonicalPath, const QDateTime &at)
{
    if (isRoot(canonicalPath))
        return true;
    const auto it = m_entries.constFind(key(canonicalPath));
    if (it != m_entries.constEnd())
        return it->folder;
    return addFolder(canonicalPath, at);
}

std::optional<FileEntry> FileSystem::entry(const QString &path) const
{
    const std::optional<QString> p = canonical(path);
    if (!p || !visible(*p))
        return std::nullopt;
    if (isRoot(*p)) {
        FileEntry root;
        root.path = *p;
        root.folder = true;
        return root;
    }
    const auto it = m_entries.constFind(key(*p));
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

std::vector<FileEntry> FileSystem::children(const QString &folder) const
{
    std::vector<FileEntry> folders, files;
    const std::optional<QString> p = canonical(folder);
    if (!p || !exists(*p))
        return {};
    const QString prefix = key(isRoot(*p) ? *p : *p + QLatin1Char('\\'));
    for (auto it = m_entries.lowerBound(prefix); it != m_entries.constEnd() && it.key().startsWith(prefix); ++it) {
        if (it.key().indexOf(QLatin1Char('\\'), prefix.size()) >= 0)
            continue;   // deeper down
        (it->folder ? folders : files).push_back(*it);
    }
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::vector<FileEntry> FileSystem::visibleEntries() const
{
    std::vector<FileEntry> result;
    for (const FileEntry &e : m_entries) {
        if (visible(e.path))
            result.push_back(e);
    }
    return result;
}

bool FileSystem::setAccessDenied(const QString &path, bool denied)
{
    const std::optional<QString> p = canonical(path);
    if (!p)
        return false;
    const auto it = m_entries.find(key(*p));
    if (it == m_entries.end())
        return false;
    FileEntry e = *it;
    e.accessDenied = denied;
    put(std::move(e));
    return true;
}

std::vector<QString> FileSystem::subtreeKeys(const QString &canonicalPath) const
{
    std::vector<QString> keys;
    const QString k = key(canonicalPath);
    if (m_entries.contains(k))
        keys.push_back(k);
    const QString prefix = k + QLatin1Char('\\');
    for (auto it = m_entries.lowerBound(prefix); it != m_entries.constEnd() && it.key().startsWith(prefix); ++it)
        keys.push_back(it.key());
    return keys;
}

uint32_t FileSystem::copy(const QString &from, const QString &to, bool recursive, const QDateTime &at, QString *stopFile)
{
    const std::optional<QString> source = canonical(from);
    const std::optional<QString> target = canonical(to);
    if (!source || !exists(*source))
        return kFileInvalidObject;
    if (!target || isRoot(*target) || isRoot(*source))
        return kFileInvalidParameter;
    if (exists(*target))
        return kFileAlreadyExists;
    const QString targetFolder = parentOf(*target);
    if (!exists(targetFolder))
        return kFileInvalidObject;
    if (within(*target, *source))
        return kFileInvalidParameter;   // into itself
    const std::optional<FileEntry> parent = entry(targetFolder);
    if (parent && parent->accessDenied)
        return kFileAccessDenied;

    // Everything below the source that goes, in path order, so that folders come before what
    // they hold; without recursion a folder takes only the files directly in it.
    std::vector<FileEntry> copies;
    QString stop;
    for (const QString &k : subtreeKeys(*source)) {
        const FileEntry &e = m_entries[k];
        const QString rest = e.path.mid(source->size());
        if (!recursive && e.path.size() > source->size() && (e.folder || rest.count(QLatin1Char('\\')) > 1))
            continue;
        if (e.accessDenied) {
            stop = e.path;
            break;   // what was copied before stays, as on Windows
        }
        FileEntry c = e;
        c.path = *target + rest;
        c.created = at;
        c.accessDenied = false;
        copies.push_back(std::move(c));
    }
    for (FileEntry &c : copies)
        put(std::move(c));
    if (stop.isEmpty())
        return kFileSuccess;
    if (stopFile)
        *stopFile = stop;
    return kFileAccessDenied;
}

uint32_t FileSystem::rename(const QString &from, const QString &to, const QDateTime &at)
{
    const std::optional<QString> source = canonical(from);
    const std::optional<QString> target = canonical(to);
    if (!source || !exists(*source))
        return kFileInvalidObject;
    if (!target || isRoot(*target) || isRoot(*source))
        return kFileInvalidParameter;
    if (driveOf(*source) != driveOf(*target))
        return kFileNotSameDrive;
    if (source->compare(*target, Qt::CaseInsensitive) != 0 && exists(*target))
        return kFileAlreadyExists;
    if (!exists(parentOf(*target)))
        return kFileInvalidObject;
    if (within(*target, *source) && source->compare(*target, Qt::CaseInsensitive) != 0)
        return kFileInvalidParameter;
    const std::vector<QString> keys = subtreeKeys(*source);
    for (const QString &k : keys) {
        if (m_entries[k].accessDenied)
            return kFileAccessDenied;
    }
    const std::optional<FileEntry> parent = entry(parentOf(*target));
    if (parent && parent->accessDenied)
        return kFileAccessDenied;
    std::vector<FileEntry> moved;
    for (const QString &k : keys) {
        FileEntry e = m_entries.take(k);
        e.path = *target + e.path.mid(source->size());
        if (k == keys.front())
            e.modified = at;
        moved.push_back(std::move(e));
    }
    for (FileEntry &e : moved)
        put(std::move(e));
    return kFileSuccess;
}

uint32_t FileSystem::remove(const QString &path)
{
    const std::optional<QString> p = canonical(path);
    if (!p || !exists(*p))
        return kFileInvalidObject;
    if (isRoot(*p))
        return kFileAccessDenied;
    const FileEntry &e = m_entries[key(*p)];
    if (e.accessDenied)
        return kFileAccessDenied;
    if (e.folder && !children(*p).empty())
        return kFileDirectoryNotEmpty;
    m_entries.remove(key(*p));
    changed();
    return kFileSuccess;
}

bool FileSystem::makeFolder(const QString &path, const QDateTime &at)
{
    const std::optional<QString> p = canonical(path);
    if (!p || isRoot(*p) || !visible(*p) || m_entries.contains(key(*p)))
        return false;
    // The nearest folder that exists must take writes.
    QString up = parentOf(*p);
    while (!isRoot(up) && !m_entries.contains(key(up)))
        up = parentOf(up);
    const std::optional<FileEntry> base = entry(up);
    if (!base || !base->folder || base->accessDenied)
        return false;
    return ensureFolder(*p, at);
}

void FileSystem::forgetInstances()
{
    m_synced = nullptr;
    m_instances.clear();
}

void FileSystem::syncInstances(Repository &repo, const HostState &host)
{
    QStringList drives;
    for (const InstanceId id : repo.instancesOf(QStringLiteral("Win32_LogicalDisk"))) {
        const wmi::ObjectData &d = repo.stored(id);
        const wmi::PropertyData *type = d.property(QStringLiteral("DriveType"));
        const wmi::PropertyData *device = d.property(QStringLiteral("DeviceID"));
        if (type && device && (type->value.toUInt64() == 2 || type->value.toUInt64() == 3))
            drives << device->value.toString();
    }
    setDrives(drives);
    if (!m_wanted)
        return;
    if (m_synced != &repo) {
        m_instances.clear();
        m_synced = &repo;
        m_syncedRevision = 0;
    }
    if (m_syncedRevision == m_revision)
        return;
    QSet<QString> seen;
    for (const FileEntry &e : visibleEntries()) {
        const QString k = key(e.path);
        seen.insert(k);
        const auto known = m_instances.constFind(k);
        if (known != m_instances.constEnd() && known->second == e.version)
            continue;
        if (known != m_instances.constEnd())
            repo.remove(known->first);
        m_instances.insert(k, {repo.add(e.folder ? kDirectoryClass : kDataFileClass, fileProperties(e, host)), e.version});
    }
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (seen.contains(it.key())) {
            ++it;
        } else {
            repo.remove(it->first);
            it = m_instances.erase(it);
        }
    }
    m_syncedRevision = m_revision;
}

bool FileSystem::isFileClass(const QString &className)
{
    for (const char *c : {"CIM_LogicalFile", "CIM_DataFile", "CIM_Directory", "Win32_Directory"})
        if (className.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void seedFileSystem(FileSystem &files, const HostState &host)
{
    const HostDescription &d = host.description();
    const QDateTime installed = d.installDate.isValid() ? d.installDate : host.lastBootUpTime();
    const bool hyperV = d.generation != Generation::None;
    // The volumes the host starts with; the host's disk table decides from then on.
    QStringList drives;
    for (const DiskDescription &disk : d.disks) {
        for (const VolumeDescription &v : disk.volumes)
            if (disk.plugged)
                drives << v.letter;
    }
    files.setDrives(drives.isEmpty() ? QStringList{QStringLiteral("C:")} : drives);
    // Windows' own folders take no changes from a client.
    for (const char *folder : {"C:\\Windows", "C:\\Windows\\System32", "C:\\Windows\\System32\\Winevt\\Logs",
                               "C:\\Program Files", "C:\\Program Files (x86)"})
        files.addFolder(QString::fromLatin1(folder), installed, true);
    for (const char *folder : {"C:\\ProgramData", "C:\\Users\\Administrator\\Desktop", "C:\\Users\\Administrator\\Downloads",
                               "C:\\Users\\Public\\Documents"})
        files.addFolder(QString::fromLatin1(folder), installed);
    files.addFile(QStringLiteral("C:\\Windows\\System32\\notepad.exe"), 193536, installed, true);
    files.addFile(QStringLiteral("C:\\Windows\\System32\\cmd.exe"), 357376, installed, true);
    if (hyperV) {
        files.addFile(QStringLiteral("C:\\Windows\\System32\\vmguest.iso"), 18802688, installed, true);
        files.addFolder(host.defaultExternalDataRoot(), installed);
        files.addFolder(host.defaultVirtualHardDiskPath(), installed);
    }
    // The machines' configuration files and disks.
    const QString root = host.defaultExternalDataRoot();
    for (const auto &m : host.machines()) {
        const MachineDescription &md = m->description();
        const QDateTime created = md.created.isValid() ? md.created : installed;
        files.addFile(root + QStringLiteral("\\Virtual Machines\\") + md.id + QStringLiteral(".xml"), 29184, created);
        files.addFolder(root + QStringLiteral("\\Virtual Machines\\") + md.id, created);
        for (const SnapshotDescription &s : md.snapshots) {
            const QDateTime taken = s.created.isValid() ? s.created : created;
            files.addFile(root + QStringLiteral("\\Snapshots\\") + s.id + QStringLiteral(".xml"), 28672, taken);
        }
        for (const DeviceDescription &dev : md.devices) {
            if (dev.path.isEmpty())
                continue;
            const bool iso = dev.path.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
            const uint64_t size = iso ? uint64_t(3) << 30 : (uint64_t(md.memoryMB) * 4 + 8192) << 20;
            if (!files.entry(dev.path))
                files.addFile(dev.path, size, created);
        }
    }
    for (const FileDescription &f : d.files) {
        const QDateTime at = f.modified.isValid() ? f.modified : installed;
        if (f.folder)
            files.addFolder(f.path, at, f.accessDenied);
        else
            files.addFile(f.path, f.sizeBytes, at, f.accessDenied);
    }
}

bool addFile(Host &host, const QString &path, uint64_t size)
{
    return host.withState([&](HostState &s) { return s.files().addFile(path, size, s.nowLocal()); });
}

bool addFolder(Host &host, const QString &path)
{
    return host.withState([&](HostState &s) { return s.files().addFolder(path, s.nowLocal()); });
}

std::optional<FileEntry> fileAt(Host &host, const QString &path)
{
    return host.withState([&](HostState &s) {
        s.processes().advance(s);   // what ended processes made is there
        return s.files().entry(path);
    });
}

bool setFileAccessDenied(Host &host, const QString &path, bool denied)
{
    return host.withState([&](HostState &s) { return s.files().setAccessDenied(path, denied); });
}

} // namespace lab

#include "lab/VirtualDiskFiles.h"

#include "lab/FileSystem.h"
#include "lab/HostState.h"

#include <optional>

namespace lab {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kDefaultDiskSize = 127 * kGiB;
constexpr uint64_t kVhdBlock = 2 * 1024 * 1024;   // a dynamic VHD's block
constexpr uint64_t kVhdxMetadata = 4 * 1024 * 1024;

uint64_t roundUp(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

DiskFormat formatOf(const QString &path)
{
    return path.endsWith(QLatin1String(".vhdx"), Qt::CaseInsensitive) ? DiskFormat::Vhdx : DiskFormat::Vhd;
}

} // namespace

uint64_t newDiskFileSize(DiskFormat format, DiskType type, uint64_t maxInternalSize)
{
    if (format == DiskFormat::Vhdx)
        return type == DiskType::Fixed ? maxInternalSize + kVhdxMetadata : kVhdxMetadata;
    // A VHD ends in a 512-byte footer; a dynamic one starts with its copy, its header and its block
    // allocation table.
    if (type == DiskType::Fixed)
        return maxInternalSize + 512;
    const uint64_t table = roundUp((maxInternalSize + kVhdBlock - 1) / kVhdBlock * 4, 512);
    return 512 + 1024 + table + 512;
}

VirtualDiskFiles::VirtualDiskFiles(const HostState &host) : m_host(&host)
{
    for (const auto &machine : host.machines()) {
        for (const DeviceDescription &d : machine->description().devices) {
            if (d.kind != DeviceKind::HardDisk || d.path.isEmpty())
                continue;
            // A disk in use for a while: dynamic, of the wizard's default size.
            VirtualDiskFile file;
            file.path = d.path;
            file.format = formatOf(d.path);
            file.type = DiskType::Dynamic;
            file.maxInternalSize = kDefaultDiskSize;
            m_disks.emplace(key(d.path), file);
        }
    }
}

FileSystem &VirtualDiskFiles::fileSystem() const
{
    // The table is the host's; the host's lock guards both.
    return const_cast<HostState *>(m_host)->files();
}

QString VirtualDiskFiles::key(const QString &path)
{
    const std::optional<QString> p = FileSystem::canonical(path.trimmed());
    return p ? p->toUpper() : path.trimmed().toUpper();
}

bool VirtualDiskFiles::isDiskPath(const QString &path)
{
    return path.endsWith(QLatin1String(".vhd"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".vhdx"), Qt::CaseInsensitive);
}

QString VirtualDiskFiles::folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    if (slash < 0)
        return QString();
    const QString folder = path.left(slash);
    return folder.endsWith(QLatin1Char(':')) ? folder + QLatin1Char('\\') : folder;
}

const VirtualDiskFile *VirtualDiskFiles::find(const QString &path) const
{
    const QString k = key(path);
    const std::optional<FileEntry> entry = fileSystem().entry(path.trimmed());
    if (!entry || entry->folder) {
        m_disks.erase(k);
        return nullptr;
    }
    auto it = m_disks.find(k);
    if (it == m_disks.end()) {
        if (!isDiskPath(entry->path))
            return nullptr;
        VirtualDiskFile file;
        file.format = formatOf(entry->path);
        file.type = DiskType::Dynamic;
        file.maxInternalSize = kDefaultDiskSize;
        it = m_disks.emplace(k, file).first;
    }
    it->second.path = entry->path;
    it->second.fileSize = entry->size;
    return &it->second;
}

std::vector<VirtualDiskFile> VirtualDiskFiles::files() const
{
    std::vector<VirtualDiskFile> result;
    for (const FileEntry &e : fileSystem().visibleEntries()) {
        if (e.folder || !isDiskPath(e.path))
            continue;
        if (const VirtualDiskFile *f = find(e.path))
            result.push_back(*f);
    }
    return result;
}

bool VirtualDiskFiles::folderExists(const QString &folder) const
{
    const std::optional<FileEntry> entry = fileSystem().entry(folder.trimmed());
    return entry && entry->folder;
}

void VirtualDiskFiles::addFolder(const QString &folder)
{
    fileSystem().addFolder(folder.trimmed(), m_host->nowLocal());
}

void VirtualDiskFiles::add(VirtualDiskFile file)
{
    if (!fileSystem().addFile(file.path, file.fileSize, m_host->nowLocal()))
        return;
    m_disks[key(file.path)] = std::move(file);
}

bool VirtualDiskFiles::remove(const QString &path)
{
    m_disks.erase(key(path));
    return fileSystem().remove(path.trimmed()) == kFileSuccess;
}

} // namespace lab

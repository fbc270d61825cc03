#include "lab/VirtualDiskFiles.h"

#include "lab/HostState.h"

#include <QHash>

namespace lab {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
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

VirtualDiskFiles::VirtualDiskFiles(const HostState &host)
{
    addFolder(QStringLiteral("C:\\"));
    addFolder(host.defaultExternalDataRoot());
    addFolder(host.defaultVirtualHardDiskPath());
    for (const auto &machine : host.machines()) {
        for (const DeviceDescription &d : machine->description().devices) {
            if (d.kind != DeviceKind::HardDisk || d.path.isEmpty() || find(d.path))
                continue;
            // A disk in use for a while: dynamic, of the wizard's default size, some of it written.
            VirtualDiskFile file;
            file.path = d.path;
            file.format = formatOf(d.path);
            file.type = DiskType::Dynamic;
            file.maxInternalSize = 127 * kGiB;
            file.fileSize = (6 + qHash(key(d.path)) % 29) * kGiB + newDiskFileSize(file.format, file.type, file.maxInternalSize);
            add(file);
        }
    }
    m_revision = 0;
}

QString VirtualDiskFiles::key(const QString &path)
{
    QString k = path.trimmed().toUpper();
    while (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    return k;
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
    const auto it = m_files.find(key(path));
    return it == m_files.end() ? nullptr : &it->second;
}

std::vector<VirtualDiskFile> VirtualDiskFiles::files() const
{
    std::vector<VirtualDiskFile> result;
    for (const auto &[k, file] : m_files)
        result.push_back(file);
    return result;
}

bool VirtualDiskFiles::folderExists(const QString &folder) const
{
    return m_folders.count(key(folder)) > 0;
}

void VirtualDiskFiles::addFolder(const QString &folder)
{
    QString k = key(folder);
    while (!k.isEmpty()) {
        m_folders.insert(k);
        const int slash = k.lastIndexOf(QLatin1Char('\\'));
        if (slash < 0)
            break;
        k = k.left(slash);
    }
    ++m_revision;
}

void VirtualDiskFiles::add(VirtualDiskFile file)
{
    addFolder(folderOf(file.path));
    m_files[key(file.path)] = std::move(file);
    ++m_revision;
}

bool VirtualDiskFiles::remove(const QString &path)
{
    if (m_files.erase(key(path)) == 0)
        return false;
    ++m_revision;
    return true;
}

} // namespace lab

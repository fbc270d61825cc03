#pragma once
// The virtual hard disk files of one host: what its image management service makes, describes and
// merges. A disk file is a file of the host's file system (FileSystem.h), which alone says whether
// it exists and how big it is; this table adds what only a disk has (format, type, the size the
// guest sees, the parent). A .vhd or .vhdx file that came into the file system some other way (a
// copy, the lab file) is a dynamic disk of the wizard's default size.
// Guarded by its host, as the host's state is.
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace lab {

class FileSystem;
class HostState;

// Msvm_VirtualHardDiskSettingData.Format and Type (Msvm_VirtualHardDiskInfo.Type too).
enum class DiskFormat : uint16_t { Vhd = 2, Vhdx = 3 };
enum class DiskType : uint16_t { Fixed = 2, Dynamic = 3, Differencing = 4 };

struct VirtualDiskFile {
    QString path;                  // as made, e.g. "C:\VHDs\data.vhdx"
    DiskFormat format = DiskFormat::Vhdx;
    DiskType type = DiskType::Dynamic;
    uint64_t maxInternalSize = 0;  // bytes the guest sees
    uint64_t fileSize = 0;         // bytes the file takes on the host's volume
    QString parentPath;            // differencing disks: the disk below
};

// The size of a new file of that format and type: a fixed disk takes its whole size and its
// metadata, a dynamic or differencing one only its metadata.
uint64_t newDiskFileSize(DiskFormat format, DiskType type, uint64_t maxInternalSize);

class VirtualDiskFiles {
public:
    // Describes the disks the machines of the host use; their files are the host's.
    explicit VirtualDiskFiles(const HostState &host);
    // A renamed host's new state takes the table over.
    void bind(const HostState &host) { m_host = &host; }

    // Paths compare without regard to case, as the host's volumes do. The pointer stays good until
    // the table next changes.
    const VirtualDiskFile *find(const QString &path) const;
    std::vector<VirtualDiskFile> files() const;
    bool folderExists(const QString &folder) const;
    void addFolder(const QString &folder);
    // A file added replaces one of the same path; its file in the host's file system takes its size.
    void add(VirtualDiskFile file);
    bool remove(const QString &path);

    // The folder of a path ("C:\VHDs" of "C:\VHDs\a.vhd"; "C:\" of "C:\a.vhd"); empty when the path
    // names no folder.
    static QString folderOf(const QString &path);
    static bool isDiskPath(const QString &path);

private:
    static QString key(const QString &path);
    FileSystem &fileSystem() const;
    const HostState *m_host;
    // What only a disk has, by key(); entries whose file went are dropped when next looked up.
    mutable std::map<QString, VirtualDiskFile> m_disks;
};

} // namespace lab

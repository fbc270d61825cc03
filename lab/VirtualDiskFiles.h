#pragma once
// The virtual hard disk files of one host: what its image management service makes, describes and
// merges. The files the host's machines use are there from the start. Kept apart from the rest of
// the host's files behind this small interface, so that a host's file system can take it over.
// Guarded by its host, as the host's state is.
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace lab {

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
    // Seeded with the disks the machines of the host use, and the host's own folders.
    explicit VirtualDiskFiles(const HostState &host);

    // Paths compare without regard to case, as the host's volumes do.
    const VirtualDiskFile *find(const QString &path) const;
    std::vector<VirtualDiskFile> files() const;
    // A folder on the host: a drive root, a folder that holds a disk file (or lies above one), or one
    // made with addFolder.
    bool folderExists(const QString &folder) const;
    void addFolder(const QString &folder);
    // A file added replaces one of the same path.
    void add(VirtualDiskFile file);
    bool remove(const QString &path);
    // Moves whenever a file comes, goes or changes.
    uint64_t revision() const { return m_revision; }

    // The folder of a path ("C:\VHDs" of "C:\VHDs\a.vhd"; "C:\" of "C:\a.vhd"); empty when the path
    // names no folder.
    static QString folderOf(const QString &path);

private:
    static QString key(const QString &path);
    std::map<QString, VirtualDiskFile> m_files;   // by key()
    std::set<QString> m_folders;                  // key() of folders, with every folder above them
    uint64_t m_revision = 0;
};

} // namespace lab

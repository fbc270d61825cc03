#pragma once
// Files and folders of a host through its root\CIMV2 (CIM_DataFile, CIM_Directory), for the
// remote file explorer and the engine's own file operations. Each call opens its own connection
// with the engine's conventions (flag 128, the host's security levels), on the calling thread:
// windows run them off the GUI thread (CallServingEvents). Every text that goes into a query is
// escaped as a WQL literal and every object path is written by wmi::ObjectPath. Failures of the
// connection, a query or a call raise the connection's wmi::WbemError to the caller.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class THyperVServerItem;

struct THostFileEntry {
    QString Name;                  // the last part of the path, as the host lists it
    QString FullPath;
    bool IsFolder = false;
    QString FileType;              // "File Folder", "Disc Image File", ...
    QString Extension;             // without its dot; empty for none
    std::optional<quint64> Size;   // files, when the host gives it
    QDateTime Date;                // local time; invalid when the host gives none
};

struct THostFolderContents {
    std::vector<THostFileEntry> Folders, Files;   // each group in the order the host lists it
};

enum class THostPathKind { None, File, Folder };

// The host's logical disks ("C:", "D:", ...), in the order the host lists them.
QStringList ListHostDrives(const THyperVServerItem &AServer);
// The folders (and unless FoldersOnly the files) directly in AFolder ("C:" or "C:\VMs").
THostFolderContents ListHostFolder(const THyperVServerItem &AServer, const QString &AFolder, bool FoldersOnly);
// What the full path names on the host; a drive root ("C:", "C:\") is a folder.
THostPathKind HostPathKind(const THyperVServerItem &AServer, const QString &APath);

// The methods of the file or folder object of the path, answering their ReturnValue (0 success;
// HostFileResultText tells the others), or -1 when the host sent none. An object the path does
// not name raises "Not found".
qint64 CopyHostFile(const THyperVServerItem &AServer, const QString &ASource, const QString &ADest);
qint64 CopyHostFolder(const THyperVServerItem &AServer, const QString &ASource, const QString &ADest, bool Recursive);
qint64 DeleteHostPath(const THyperVServerItem &AServer, THostPathKind AKind, const QString &APath);
qint64 RenameHostPath(const THyperVServerItem &AServer, THostPathKind AKind, const QString &AOldName,
                      const QString &ANewName);

// The meaning of a file method's ReturnValue, as Windows documents it.
QString HostFileResultText(qint64 ACode);

// A name Windows takes for a file or folder: not empty, none of \ / : * ? " < > | or control
// characters, no trailing blank or dot.
bool HostFileNameAllowed(const QString &AName);
// A folder path that `cmd /C MD "path"` can be given unchanged: a full path whose parts are allowed
// names and that holds no % (cmd would expand it).
bool HostFolderPathForMd(const QString &APath);
// Starts `cmd /C MD "APath"` hidden on the host (the folder is there once the process ended) and
// answers its process id. A path HostFolderPathForMd refuses starts nothing and raises
// std::invalid_argument; the host's refusal raises as CreateRemoteProcess does.
qint32 CreateHostFolder(const THyperVServerItem &AServer, const QString &APath);

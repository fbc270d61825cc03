#pragma once
// root\CIMV2's view of a host's file system (lab/FileSystem.h): each file a CIM_DataFile and each
// folder a Win32_Directory with the properties Windows reports (Name, Drive, Path, FileName and
// Extension in lower case, as Windows writes them; sizes, dates, FileType), and their methods
// Copy, CopyEx, Delete, DeleteEx and Rename with the documented return codes. `cmd /C MD "path"`
// (or MKDIR) started through Win32_Process.Create makes its folders when the process ends.
#include "lab/FileSystem.h"
#include "lab/Repository.h"

namespace lab {

inline const QString kDataFileClass = QStringLiteral("CIM_DataFile");
inline const QString kDirectoryClass = QStringLiteral("Win32_Directory");

PropertyValues fileProperties(const FileEntry &entry, const HostState &host);
// Binds the file methods and lists the host's files in the repository.
void populateFiles(Repository &repository, HostState &host);
// The commands of a cmd.exe command line that ended: its /C (or /K) part, split at unquoted
// "&" into commands; MD and MKDIR make each folder they name. Other commands do nothing.
void runCmdCommandLine(HostState &host, const QString &commandLine);

} // namespace lab

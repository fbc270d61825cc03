// Files and folders of a host, and the engine's three file operations on it.
#include "engine/hostres/HostFiles.h"

#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/WmiSteps.h"
#include "platform/DateTime.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemScripting.h"

#include <QLoggingCategory>

#include <stdexcept>

// Lists, looks up, copies, deletes, renames and creates files and folders on a host through its
// WMI service. A path becomes either an escaped WQL query, whose rows EntryOf turns into plain
// structs, or an object path, on which CallFileMethod runs a CIM method and answers its code.
// CreateHostFolder goes another way and starts a process on the host. The free functions do not
// look at the connection state; the THyperV_Manager methods at the end do so before they open a
// connection.
Q_LOGGING_CATEGORY(lcHostFiles, "vantrix.engine.files")

namespace {

// With these flags ExecQuery returns before the rows are there and the result can be walked once,
// forwards. A query error may therefore show up only while the loop runs, so a handler has to
// enclose the loop and not just the ExecQuery call.
constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

wmi::SWbemServices Cimv2(const THyperVServerItem &AServer)
{
    return ConnectHostWmi(AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));
}

// "CIM_DataFile.Name="C:\\VMs\\a.vhdx"": the key escaped as object paths require.
QString ObjectPathOf(const QString &AClass, const QString &AName)
{
    wmi::ObjectPath path;
    path.className = AClass;
    path.keys.push_back(wmi::ObjectPath::keyFor(QStringLiteral("Name"), wmi::Value::string(AName)));
    return path.relPath();
}

// Anything but Folder maps to the file class, None included, so callers settle the kind first, for
// example with HostPathKind.
QString ClassOf(THostPathKind AKind)
{
    return AKind == THostPathKind::Folder ? QStringLiteral("CIM_Directory") : QStringLiteral("CIM_DataFile");
}

// A null value, a property the row does not carry and a failed read all give an empty string. One
// odd property thus costs its own field and not the whole listing.
QString Text(const wmi::SWbemObject &o, const QString &name)
{
    try {
        const wmi::Value v = o.Properties_().Item(name).Value();
        return v.isNull() ? QString() : v.toString();
    } catch (const std::exception &) {
        return QString();
    }
}

// The CIM text holds a wall-clock time and its offset from UTC in minutes. 10:30 with offset +060
// is built as 10:30 at 3600 seconds east of UTC, which is 09:30 UTC, and is then converted to the
// local time of this machine, not of the host.
QDateTime LocalTimeOf(const QString &cim)
{
    const wmi::CimDateTime parsed = wmi::ParseCimDateTime(cim);
    if (!parsed.valid)
        return QDateTime();
    const QDateTime wall = platform::fromDateTime(parsed.clockTime);
    return QDateTime(wall.date(), wall.time(), Qt::OffsetFromUTC, parsed.utcOffsetMinutes * 60).toLocalTime();
}

// Drive "C:" and folder "\VMs\Test\" of a folder path, as CIM_LogicalFile's Drive and Path hold them.
std::pair<QString, QString> DriveAndPath(QString AFolder)
{
    AFolder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // "C:/VMs" has become "C:\VMs" by now: the rest is "\VMs" and gains its closing backslash,
    // giving "C:" and "\VMs\". For a bare "C:" the rest is empty, the first step makes it "\", and
    // the second finds nothing to add.
    QString rest = AFolder.mid(2);
    if (!rest.endsWith(QLatin1Char('\\')))
        rest += QLatin1Char('\\');
    if (!rest.startsWith(QLatin1Char('\\')))
        rest.prepend(QLatin1Char('\\'));
    return {AFolder.left(2), rest};
}

THostFileEntry EntryOf(const wmi::SWbemObject &o, bool folder)
{
    THostFileEntry e;
    e.FullPath = Text(o, QStringLiteral("Name")).trimmed();
    // The part after the last backslash: "C:\VMs\a.vhdx" gives "a.vhdx".
    e.Name = e.FullPath.section(QLatin1Char('\\'), -1);
    e.IsFolder = folder;
    e.FileType = Text(o, QStringLiteral("FileType"));
    e.Extension = Text(o, QStringLiteral("Extension"));
    // Size stays unset when the host gives null or the read fails, so an unknown size can be told
    // from a file of 0 bytes.
    if (!folder) {
        try {
            const wmi::Value size = o.Properties_().Item(QStringLiteral("FileSize")).Value();
            if (!size.isNull())
                e.Size = size.toUInt64();
        } catch (const std::exception &) {
        }
    }
    // The property differs by kind and has to match the SELECT lists in ListHostFolder; a date
    // that is not selected reads as empty text.
    e.Date = LocalTimeOf(Text(o, folder ? QStringLiteral("InstallDate") : QStringLiteral("CreationDate")));
    return e;
}

// Connects, fetches the object by its path, fills the method's inputs and runs it. Get raises for
// an object that is not there, so a missing file ends in an exception, while a refusal by the host
// comes back as a code.
qint64 CallFileMethod(const THyperVServerItem &AServer, const QString &AObjectPath, const QString &AMethod,
                      const std::vector<std::pair<QString, wmi::Value>> &AInputs)
{
    wmi::SWbemServices services = Cimv2(AServer);
    const wmi::SWbemObject target = services.Get(AObjectPath);
    wmi::SWbemObject in;
    // A method without inputs, such as Delete, is run with the empty object. For the others
    // InParameters describes the inputs, and the values are set on an instance spawned from it.
    if (!AInputs.empty()) {
        in = target.Methods_().Item(AMethod).InParameters().SpawnInstance_();
        for (const auto &[name, value] : AInputs)
            in.Properties_().Item(name).SetValue(value);
    }
    return ReturnValueOf(target.ExecMethod_(AMethod, in));
}

// True for "C:", "C:\" and "C:/", false for "C:\VMs". The length is tested first, which keeps the
// at() calls within the string.
bool IsDriveRoot(const QString &APath)
{
    const QString p = APath.trimmed();
    return (p.size() == 2 || (p.size() == 3 && (p.at(2) == QLatin1Char('\\') || p.at(2) == QLatin1Char('/'))))
           && p.at(0).isLetter() && p.at(1) == QLatin1Char(':');
}

} // namespace

QStringList ListHostDrives(const THyperVServerItem &AServer)
{
    wmi::SWbemServices services = Cimv2(AServer);
    QStringList drives;
    for (const wmi::SWbemObject &disk :
         services.ExecQuery(QStringLiteral("SELECT Name FROM Win32_LogicalDisk"), QStringLiteral("WQL"), kQueryFlags))
        drives << Text(disk, QStringLiteral("Name")).trimmed();
    return drives;
}

THostFolderContents ListHostFolder(const THyperVServerItem &AServer, const QString &AFolder, bool FoldersOnly)
{
    wmi::SWbemServices services = Cimv2(AServer);
    const auto [drive, path] = DriveAndPath(AFolder);
    // Both values go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a folder named "%2" would be taken for the second marker. A folder that does
    // not exist matches no rows and gives the same empty lists as an empty folder.
    const QString where = QStringLiteral(" Where Drive=%1 AND Path=%2").arg(WqlQuoted(drive), WqlQuoted(path));
    THostFolderContents contents;
    for (const wmi::SWbemObject &o :
         services.ExecQuery(QStringLiteral("SELECT Name,InstallDate,FileType,Extension FROM CIM_Directory") + where,
                            QStringLiteral("WQL"), kQueryFlags))
        contents.Folders.push_back(EntryOf(o, true));
    if (!FoldersOnly) {
        for (const wmi::SWbemObject &o :
             services.ExecQuery(QStringLiteral("SELECT Name,FileSize,CreationDate,FileType,Extension FROM CIM_DataFile") + where,
                                QStringLiteral("WQL"), kQueryFlags))
            contents.Files.push_back(EntryOf(o, false));
    }
    return contents;
}

THostPathKind HostPathKind(const THyperVServerItem &AServer, const QString &APath)
{
    // A root is looked up among the logical disks instead of the file classes. For "c:/" the first
    // two characters, "c:", are compared without regard to case, so the host's "C:" matches; a
    // drive letter the host does not list gives None.
    if (IsDriveRoot(APath)) {
        for (const QString &d : ListHostDrives(AServer))
            if (d.compare(APath.trimmed().left(2), Qt::CaseInsensitive) == 0)
                return THostPathKind::Folder;
        return THostPathKind::None;
    }
    wmi::SWbemServices services = Cimv2(AServer);
    // One query for each class, files first; the first class with a match decides. A failing query
    // raises and is not reported as None.
    for (const THostPathKind kind : {THostPathKind::File, THostPathKind::Folder}) {
        const QString wql = QStringLiteral("SELECT Name FROM %1 WHERE Name = %2").arg(ClassOf(kind), WqlQuoted(APath.trimmed()));
        if (LastObjectOf(services, wql))
            return kind;
    }
    return THostPathKind::None;
}

qint64 CopyHostFile(const THyperVServerItem &AServer, const QString &ASource, const QString &ADest)
{
    return CallFileMethod(AServer, ObjectPathOf(QStringLiteral("CIM_DataFile"), ASource), QStringLiteral("Copy"),
                          {{QStringLiteral("FileName"), wmi::Value::string(ADest)}});
}

qint64 CopyHostFolder(const THyperVServerItem &AServer, const QString &ASource, const QString &ADest, bool Recursive)
{
    const QString path = ObjectPathOf(QStringLiteral("CIM_Directory"), ASource);
    // Recursive is an input of CopyEx, so the plain case uses Copy, which is given the target name
    // alone.
    if (!Recursive)
        return CallFileMethod(AServer, path, QStringLiteral("Copy"), {{QStringLiteral("FileName"), wmi::Value::string(ADest)}});
    return CallFileMethod(AServer, path, QStringLiteral("CopyEx"),
                          {{QStringLiteral("FileName"), wmi::Value::string(ADest)},
                           {QStringLiteral("Recursive"), wmi::Value::boolean(true)}});
}

qint64 DeleteHostPath(const THyperVServerItem &AServer, THostPathKind AKind, const QString &APath)
{
    return CallFileMethod(AServer, ObjectPathOf(ClassOf(AKind), APath), QStringLiteral("Delete"), {});
}

qint64 RenameHostPath(const THyperVServerItem &AServer, THostPathKind AKind, const QString &AOldName,
                      const QString &ANewName)
{
    return CallFileMethod(AServer, ObjectPathOf(ClassOf(AKind), AOldName), QStringLiteral("Rename"),
                          {{QStringLiteral("FileName"), wmi::Value::string(ANewName)}});
}

// Turns a ReturnValue into a sentence for the user. -1 is not a Windows code but this engine's
// mark for a missing answer, and a code without a text of its own is shown as its number.
QString HostFileResultText(qint64 ACode)
{
    switch (ACode) {
    case 0: return QStringLiteral("The request was successful.");
    case 2: return QStringLiteral("Access was denied.");
    case 8: return QStringLiteral("An unspecified failure occurred.");
    case 9: return QStringLiteral("The name specified was not valid.");
    case 10: return QStringLiteral("The object specified already exists.");
    case 11: return QStringLiteral("The file system is not NTFS.");
    case 12: return QStringLiteral("The platform is not Windows.");
    case 13: return QStringLiteral("The drive is not the same.");
    case 14: return QStringLiteral("The directory is not empty.");
    case 15: return QStringLiteral("There has been a sharing violation.");
    case 16: return QStringLiteral("The start file specified was not valid.");
    case 17: return QStringLiteral("A privilege required for the operation is not held.");
    case 21: return QStringLiteral("A parameter specified is not valid.");
    case -1: return QStringLiteral("The host sent no answer.");
    default: return QStringLiteral("The host answered %1.").arg(ACode);
    }
}

bool HostFileNameAllowed(const QString &AName)
{
    // The empty test also matters to HostFolderPathForMd: a doubled backslash leaves an empty part
    // there, which is refused here.
    if (AName.isEmpty() || AName.endsWith(QLatin1Char(' ')) || AName.endsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : AName) {
        if (c.unicode() < 32 || c.unicode() == 127 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

bool HostFolderPathForMd(const QString &APath)
{
    // The shortest path accepted is a root and one character, such as "C:\a"; the length test
    // comes first because the at() calls rely on it. isLetter() also accepts letters beyond ASCII,
    // such as "é", so the bound of 127 limits the drive to A to Z in either case.
    if (APath.size() < 4 || !APath.at(0).isLetter() || APath.at(0).unicode() > 127 || APath.at(1) != QLatin1Char(':')
        || APath.at(2) != QLatin1Char('\\') || APath.contains(QLatin1Char('%')))
        return false;
    // "C:\VMs\Test\" is split into "VMs", "Test" and an empty last part, which comes from the
    // closing backslash and is dropped. An empty part elsewhere, as in "C:\VMs\\Test", stays in
    // the list and makes the path fail below.
    QStringList parts = APath.mid(3).split(QLatin1Char('\\'));
    if (parts.last().isEmpty())
        parts.removeLast();
    if (parts.isEmpty())
        return false;
    // The name rule also refuses a double quote and a forward slash, so neither can reach the
    // command line.
    for (const QString &part : std::as_const(parts))
        if (!HostFileNameAllowed(part))
            return false;
    return true;
}

qint32 CreateHostFolder(const THyperVServerItem &AServer, const QString &APath)
{
    // Checked before any command line exists: nothing in the path can end its quotes or be expanded.
    if (!HostFolderPathForMd(APath))
        throw std::invalid_argument("The folder path is no full path of names Windows allows, or it holds a %, which cmd would expand.");
    // MD is built into cmd and has no program file of its own, hence cmd /C. The quotes keep a
    // path with blanks together as one argument.
    return AServer.CreateRemoteProcess(QStringLiteral("cmd /C MD \"") + APath + QLatin1Char('"'));
}

bool THyperV_Manager::FileExistsInt(THyperVServerItem *AServer, const QString &AFileName)
{
    // False covers more than a missing file: a host that is not connected and a failed query give
    // it too. Callers cannot take it as proof that the name is free.
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    try {
        wmi::SWbemServices services = Cimv2(*AServer);
        return bool(LastObjectOf(services, QStringLiteral("SELECT * FROM CIM_DataFile WHERE Name  = \"")
                                               + StringAsWQLString(AFileName) + QLatin1Char('"')));
    } catch (const std::exception &) {
        return false;
    }
}

qint64 THyperV_Manager::DeleteHostFileInt(THyperVServerItem *AServer, const QString &AFileName)
{
    // -1 is also what ReturnValueOf gives when the host sends no value, so the caller cannot tell
    // the two cases apart.
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    wmi::SWbemServices services = Cimv2(*AServer);
    // Stays 0 when no file matches, so deleting a file that is already gone counts as success.
    // DeleteHostPath differs here: it raises for a missing object.
    qint64 result = 0;
    const QString wql = QStringLiteral("SELECT * FROM CIM_DataFile WHERE Name  = \"") + StringAsWQLString(AFileName)
                        + QLatin1Char('"');
    // Each match is tried even after a refusal. If several fail, the code of the last failure is
    // answered, and a later success does not reset it to 0.
    for (const wmi::SWbemObject &file : services.ExecQuery(wql, QStringLiteral("WQL"), kQueryFlags)) {
        const qint64 code = ReturnValueOf(file.ExecMethod_(QStringLiteral("Delete")));
        if (code != 0)
            result = code;
    }
    return result;
}

void THyperV_Manager::DeleteFileInt(THyperVServerItem *AServer, const QString &AFileName)
{
    // For callers that do not need the outcome: a refusal or an exception ends in the log. A code
    // of -1 is not logged, so a host that is not connected is passed over silently.
    try {
        const qint64 code = DeleteHostFileInt(AServer, AFileName);
        if (code > 0)
            qCWarning(lcHostFiles).noquote() << "The host refused to delete" << AFileName << ":" << HostFileResultText(code);
    } catch (const std::exception &e) {
        qCWarning(lcHostFiles).noquote() << "Deleting" << AFileName << "failed:" << e.what();
    }
}

int THyperV_Manager::RenameFileInt(THyperVServerItem *AServer, const QString &OldName, const QString &NewName)
{
    // A host that is not connected is not asked: a call to one that does not answer would wait
    // for the connection's time-out at best.
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    // Unlike DeleteFileInt, this lets the exceptions of the connection and of a missing file pass
    // to the caller.
    return int(RenameHostPath(*AServer, THostPathKind::File, OldName, NewName));
}

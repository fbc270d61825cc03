// The snapshot configuration repair: every snapshot configuration of a host that refers to a disk
// file is rewritten so that its disk entry names no file. The configuration files are edited
// through the local computer's files, so only a program that runs on the host reaches them.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/hostres/AutoAttachRule.h"
#include "engine/hostres/SnapshotConfig.h"
#include "engine/vmstate/SummaryRefreshPass.h"
#include "platform/Clock.h"
#include "platform/LocalFiles.h"
#include "wmi/WbemScripting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSnapshotRepair, "vantrix.engine.snapshotrepair")

namespace {

// Forward-only results can be walked once, from start to end, as the loops below do.
constexpr int kFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;
// The aside folder is the parent of the link folder, so a link is parked by renaming it one level
// up under the same file name.
const QString kLinkFolder = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Snapshots\\");
const QString kAsideFolder = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\");

// The setting id of an InstanceID: the 36 characters after "Microsoft:".
QString SettingIdOf(const QString &instanceID)
{
    // "Microsoft:" is 10 characters and a GUID's text 36, so Microsoft:<guid>\<rest> gives just
    // the GUID. A shorter text gives what is left of it, or an empty string.
    return instanceID.mid(10, 36);
}

void WriteRepairLog(const QString &message)
{
    // Truncate leaves only the latest message in the file; the logging category below receives
    // each one.
    QFile log(THyperV_Manager::SnapshotRepairLogFile());
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        log.write(message.toUtf8() + '\n');
    qCWarning(lcSnapshotRepair).noquote() << message;
}

// Rewrites one configuration file; the reason when it could not be done (the file is then as it
// was). A file that names the disk nowhere is left alone and not counted.
QString RewriteConfiguration(const QString &path, const QString &searchText, bool &rewritten)
{
    // Reset first, so that the early returns report no rewrite. An empty result with rewritten
    // still false means there was nothing to change.
    rewritten = false;
    const std::shared_ptr<platform::LocalFiles> files = platform::LocalFiles::current();
    QString error;
    const std::optional<QByteArray> before = files->read(path, error);
    if (!before)
        return QStringLiteral("Cannot read %1: %2").arg(path, error);
    int changed = 0;
    // The edit happens in memory; the file is not touched before the write below.
    const std::optional<QByteArray> after = WithoutDiskEntry(*before, searchText, changed, error);
    if (!after)
        return QStringLiteral("Cannot rewrite %1: %2").arg(path, error);
    if (changed == 0)
        return {};
    if (!files->write(path, *after, error))
        return QStringLiteral("Cannot write %1: %2").arg(path, error);
    rewritten = true;
    return {};
}

} // namespace

QString THyperV_Manager::SnapshotRepairLogFile()
{
    // The extension is kept: a program file tool.exe logs to tool.exe.txt.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QDir(platform::programDataFolder())
        .filePath((program.isEmpty() ? QStringLiteral("vantrix") : program) + QStringLiteral(".txt"));
}

// Goes from each disk resource that names the file to its settings, from there to the owning
// machine, and from the machine's data root to the XML file. True means at least one file was
// rewritten, even if others failed.
bool THyperV_Manager::RemoveDriveInSnapshots(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                             const QString &AVMName, const QString &ADriveName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const bool v2 = AServer->ServerVersion() >= wmi2012;
    const QString searchText = QLatin1Char('\\') + WithoutDrive(ADriveName);
    bool result = false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        // The two generations keep the disk's file in different classes and properties, so the
        // query and fileProperty have to be chosen together.
        const QString resources = v2 ? QStringLiteral("SELECT * FROM Msvm_StorageAllocationSettingData WHERE ResourceType = 31")
                                     : QStringLiteral("SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceType = 21");
        const QString fileProperty = v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection");
        for (const wmi::SWbemObject resource : services->ExecQuery(resources, QStringLiteral("WQL"), kFlags)) {
            const QString settingId = SettingIdOf(PropText(resource, QStringLiteral("InstanceID")));
            if (settingId == AVMName)
                continue;
            // The whole path is compared, without regard to case.
            if (PropText(resource, fileProperty).toUpper() != ADriveName.toUpper())
                continue;
            const QString settings = QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = \"Microsoft:")
                                     + StringAsWQLString(settingId) + QLatin1Char('"');
            for (const wmi::SWbemObject data : services->ExecQuery(settings, QStringLiteral("WQL"), kFlags)) {
                const QString owner = PropText(data, v2 ? QStringLiteral("VirtualSystemIdentifier") : QStringLiteral("SystemName"));
                if (owner == settingId)
                    continue;   // a machine's present configuration, not a snapshot
                QString dataRoot;
                bool known = false;
                {
                    // The lock covers only the lookup. The data root is copied out so that the
                    // file work and the sleep below run without holding the inventory.
                    InventoryLock lock;
                    if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(owner)) {
                        // Tells a machine that was not found from one whose data root is empty.
                        known = true;
                        dataRoot = machine->FSnapshotDataRoot;
                    }
                }
                if (!known)
                    continue;
                // Two places are tried: for a data root D:\VM first D:\VM\Snapshots\<id>.xml, then
                // D:\VM\<id>.xml. If neither exists, this snapshot is skipped.
                QString configuration = dataRoot + QStringLiteral("\\Snapshots\\") + settingId + QStringLiteral(".xml");
                if (!FileExistsInt(AServer, configuration)) {
                    configuration = dataRoot + QLatin1Char('\\') + settingId + QStringLiteral(".xml");
                    if (!FileExistsInt(AServer, configuration))
                        continue;
                }
                const QString link = kLinkFolder + settingId + QStringLiteral(".xml");
                const QString aside = kAsideFolder + settingId + QStringLiteral(".xml");
                // Where the data root is the service's own folder the configuration is the link
                // itself: it is not moved away from its own rewrite.
                const bool linkApart = configuration.compare(link, Qt::CaseInsensitive) != 0
                                       && configuration.compare(aside, Qt::CaseInsensitive) != 0;
                if (linkApart && FileExistsInt(AServer, link))
                    RenameFileInt(AServer, link, aside);
                // The wait comes before each rewrite, whether or not a link was moved.
                platform::Clock::current().sleepMs(1000);
                bool rewritten = false;
                const QString failure = RewriteConfiguration(configuration, searchText, rewritten);
                // Once true it stays true: a later failure does not take back an earlier rewrite.
                result = result || rewritten;
                if (!failure.isEmpty())
                    WriteRepairLog(failure);
                // Reached after a failed rewrite too, since RewriteConfiguration hands its failure
                // back as text. The test looks at the disk and not at whether the rename above
                // took place.
                if (linkApart && FileExistsInt(AServer, aside))
                    RenameFileInt(AServer, aside, link);
            }
        }
    } catch (const std::exception &e) {
        // An exception ends the search, but result still tells of the files rewritten before it.
        qCWarning(lcSnapshotRepair).noquote() << "The snapshot repair for" << ADriveName << "stopped:" << e.what();
    }
    return result;
}

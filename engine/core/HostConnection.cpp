// The host's ping, its blocking connection and the connection procedure itself: operating system,
// memory, generation and namespace, default folders, the local host's preparation, the host
// service probe, the tool directory, the module imports and the first inventory read.
#include "engine/core/AsciiCase.h"
#include "engine/core/BlockingWait.h"
#include "engine/core/ExecThread.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/RemoteProcess.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <cmath>
#include <exception>
#include <functional>
#include <optional>

namespace {

const QString kToolKey = QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick");
const QString kNalvadKey = QStringLiteral("SYSTEM\\CurrentControlSet\\services\\Nalvad");
const QString kFirstInventoryCodes = QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");
constexpr qint32 kDefaultConnectWaitMs = 15000;
constexpr int kLocalSetupWaitSeconds = 15;
constexpr qint64 kBytesPerMiB = 1048576;

// Packet privacy unless the host is marked for unencrypted connections; impersonate.
void secure(wmi::SWbemLocator &locator, bool unCrypted)
{
    if (!unCrypted)
        locator.Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
    locator.Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
}

QString messageOf(const std::exception &e)
{
    if (const auto *wbem = dynamic_cast<const wmi::WbemError *>(&e))
        return wbem->description();
    return QString::fromUtf8(e.what());
}

// A host without the namespace answers "Invalid namespace".
TServerStatusType statusOfFailure(const QString &message)
{
    return message.startsWith(QLatin1String("Invalid name")) ? ssNoHyperV : ssOffline;
}

QString propertyText(const wmi::SWbemObject &object, const QString &name)
{
    return wmi::VariantToText(object.Properties_().Item(name).Value());
}

// Reads one property into a text field. A property that fails fails the whole read.
void readInto(const wmi::SWbemObject &object, const QString &name, QString &field)
{
    const QString text = propertyText(object, name);
    InventoryLock lock;
    field = text;
}

// The host's boot time, which it writes as its own clock time with its offset from UTC, as a time
// of the local clock, so that the uptime compares like with like across time zones. None for a
// Null or a text that is no CIM date-time of the full length: the boot time held stays, rather
// than day 0 standing for a boot some 46,000 days ago.
std::optional<platform::TDateTime> bootTimeHere(const QString &cimText)
{
    if (cimText.size() != 25)
        return std::nullopt;
    const wmi::CimDateTime parsed = wmi::ParseCimDateTime(cimText);
    if (!parsed.valid)
        return std::nullopt;
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime wall = epoch.addMSecs(std::llround(parsed.clockTime * platform::kMilliSecondsPerDay));
    const QDateTime atHost(wall.date(), wall.time(), Qt::OffsetFromUTC, parsed.utcOffsetMinutes * 60);
    return platform::toDateTime(atHost.toLocalTime());
}

// One preparation command: done when it ended within its wait, or when the host refused to start
// it (it cannot do it, so asking again at every connection gains nothing). One that ran past its
// wait, or whose start or wait failed otherwise, is not done.
bool preparationDone(const THyperVServerItem &host, const QString &commandLine)
{
    try {
        return host.WaitForRemoteProcess(host.CreateRemoteProcess(commandLine), kLocalSetupWaitSeconds, false) == 0;
    } catch (const ERemoteProcessError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The local host is made ready for remote management once: PowerShell remoting and server manager
// remoting are enabled and "SPEnabled" records it. Each command is tried on its own; the record is
// written only when both are done, so that a later connection tries again. Every failure is
// dropped. The waits run pending events on the GUI thread, and a handler may free the host: false
// when it is gone, and nothing of it is touched after that.
bool prepareLocalHost(const THyperVServerItem &host, const std::function<bool()> &stillHere)
{
    try {
        if (host.GetRegStr(kToolKey, QStringLiteral("SPEnabled")) == QLatin1String("1"))
            return true;
    } catch (...) {
        return true;
    }
    const bool remoting = preparationDone(host, PowerShellCommandLine("Enable-PSRemoting -Force"));
    if (!stillHere())
        return false;
    const bool serverManager =
        preparationDone(host, QStringLiteral("C:\\Windows\\System32\\configure-SMremoting.exe -ENABLE"));
    if (!stillHere())
        return false;
    if (!remoting || !serverManager)
        return true;
    try {
        host.SetRegStr(kToolKey, QStringLiteral("SPEnabled"), QStringLiteral("1"));
    } catch (...) {
    }
    return true;
}

// Started and not awaited; a module that cannot be loaded costs nothing here.
void importModules(const THyperVServerItem &host)
{
    try {
        host.CreateRemoteProcess(PowerShellCommandLine("Import-Module Hyper-V"));
    } catch (...) {
    }
    try {
        host.CreateRemoteProcess(PowerShellCommandLine("Import-Module FailoverClusters"));
    } catch (...) {
    }
}

} // namespace

TWMIVersionType THyperVServerItem::GenerationOfVersion(const QString &AVersion, QString &AStringVMIPath)
{
    // By the first position of a character (0-based here): "6" first, then "0", "1", "2" or "3"
    // at the third place.
    AStringVMIPath = QStringLiteral("root\\virtualization");
    if (AVersion.indexOf(u'6') != 0)
        return wmi2008;
    if (AVersion.indexOf(u'0') == 2)
        return wmi2008;
    if (AVersion.indexOf(u'1') == 2)
        return AVersion.contains(QLatin1String("7601")) ? wmi2008R2sp1 : wmi2008R2;
    if (AVersion.indexOf(u'2') == 2) {
        AStringVMIPath = QStringLiteral("root\\virtualization\\v2");
        return wmi2012;
    }
    if (AVersion.indexOf(u'3') == 2) {
        AStringVMIPath = QStringLiteral("root\\virtualization\\v2");
        return wmi2012R2;
    }
    return wmi2008;
}

bool THyperVServerItem::PingServer() const
{
    try {
        wmi::SWbemLocator locator;
        secure(locator, UnCryptedConnection);
        const wmi::SWbemServices local = locator.ConnectServer(QStringLiteral("."), QStringLiteral("root\\CIMV2"),
                                                               QString(), QString(), QString(), QString(),
                                                               wmi::wbemConnectFlagUseMaxWait);
        const QString query = QStringLiteral("SELECT * FROM win32_pingStatus WHERE statuscode=0 AND address=\"")
                              + THyperV_Manager::StringAsWQLString(ServerNameOrIP()) + QLatin1Char('"');
        const wmi::SWbemObjectSet answers = local.ExecQuery(query, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately);
        return answers.begin() != answers.end();
    } catch (...) {
        return false;
    }
}

TServerStatusType THyperVServerItem::Connect(qint32 WaitTime)
{
    // A worker started now could outlive the host.
    if (Destroying)
        return FStatus;
    TServerStatusType result = ssConnecting;
    if (WaitTime == -1)
        WaitTime = kDefaultConnectWaitMs;
    const qint64 deadline = platform::Clock::current().monotonicMs() + WaitTime;

    std::shared_ptr<TExecThread> thread = TExecThread::Create(QStringLiteral("Connect"));
    thread->RAVivezaz = MyRAVivezaz;
    thread->Server = this;
    thread->MachineName = QString();
    thread->ClearOld = false;
    // Connecting before the worker starts, which may already have connected when Start returns.
    const TServerStatusType before = FStatus.exchange(ssConnecting);
    if (!thread->Start()) {
        FStatus = before;
        return before;
    }
    if (WaitTime <= 0)
        return result;

    // A handler that runs during the wait may free this host (its destruction waits for the
    // worker); from here on nothing of the host is touched.
    const std::shared_ptr<TExecCompletion> completion = thread->Completion();
    if (BlockingWait(*completion, deadline))
        result = TServerStatusType(completion->Result().toInt());
    return result;
}

TServerStatusType THyperVServerItem::ConnectInt()
{
    QString name, user, password;
    {
        InventoryLock lock;
        ConnectError.clear();
        name = FServerNameOrIP;
        user = FUserName;
        password = FPassword;
    }
    FStatus = ssConnecting;

    if (name != QLatin1String(".") && !PingServer()) {
        FStatus = ssOffline;
        return FStatus;
    }

    const bool unCrypted = UnCryptedConnection;
    auto failed = [this](const std::exception &e) {
        const QString message = messageOf(e);
        {
            InventoryLock lock;
            ConnectError = message;
        }
        FStatus = statusOfFailure(message);
    };

    // Operating system.
    wmi::SWbemServices cimv2;
    int systems = 0;
    {
        wmi::SWbemLocator locator;
        secure(locator, unCrypted);
        try {
            cimv2 = locator.ConnectServer(name, QStringLiteral("root\\CIMV2"), user, password, QString(), QString(),
                                          wmi::wbemConnectFlagUseMaxWait);
            const wmi::SWbemObjectSet found = cimv2.ExecQuery(
                QStringLiteral("SELECT Caption,Version,LastBootUpTime,SystemDirectory,WindowsDirectory,CSName FROM "
                               "Win32_OperatingSystem"),
                QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
            for (const wmi::SWbemObject os : found) {
                ++systems;
                readInto(os, QStringLiteral("Caption"), FOperatingSystem);
                readInto(os, QStringLiteral("Version"), FOperatingSystemVersion);
                readInto(os, QStringLiteral("CSName"), FCSName);
                readInto(os, QStringLiteral("SystemDirectory"), FSystemDirectory);
                readInto(os, QStringLiteral("WindowsDirectory"), FWindowsDirectory);
                const QString bootText = propertyText(os, QStringLiteral("LastBootUpTime"));
                try {
                    if (const std::optional<platform::TDateTime> boot = bootTimeHere(bootText))
                        FLastBootTime = *boot;
                } catch (...) {
                }
            }
        } catch (const std::exception &e) {
            failed(e);
        }
        if (systems == 0) {
            FStatus = ssOffline;
            return FStatus;
        }

        // Memory, on the same connection.
        try {
            const wmi::SWbemObjectSet found =
                cimv2.ExecQuery(QStringLiteral("SELECT TotalPhysicalMemory,Model FROM Win32_ComputerSystem"),
                                QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
            for (const wmi::SWbemObject computer : found) {
                bool isNumber = false;
                const double bytes = propertyText(computer, QStringLiteral("TotalPhysicalMemory")).toDouble(&isNumber);
                FServerMemory = std::nearbyint((isNumber ? bytes : 0) / double(kBytesPerMiB));
            }
        } catch (const std::exception &e) {
            failed(e);
        }
    }

    // Generation.
    QString nameSpace;
    {
        InventoryLock lock;
        FServerVersion = GenerationOfVersion(FOperatingSystemVersion, nameSpace);
        StringVMIPath = nameSpace;
    }

    wmi::SWbemLocator locator;
    secure(locator, unCrypted);
    DropPollingConnection = true;

    // On the GUI thread the local host's preparation and the first inventory read run pending
    // events, and raising the event may too: a handler may free this host. These tell afterwards,
    // and once it is gone nothing of it is touched.
    THyperV_Manager *const manager = MyRAVivezaz;
    const uint64_t serial = ItemSerial;
    const std::function<bool()> stillHere = [&] {
        return !manager || manager->HyperVServerCollection()->Holds(this, serial);
    };
    TServerStatusType reached = ssConnecting;

    try {
        // Virtualization namespace.
        wmi::SWbemServices services = locator.ConnectServer(name, nameSpace, user, password, QString(), QString(),
                                                            wmi::wbemConnectFlagUseMaxWait);
        FStatus = ssConnected;
        FActive = true;
        reached = ssConnected;

        try {
            if (manager)
                manager->GetServiceSettings(&services, this);
        } catch (...) {
        }

        const QString upperName = AnsiUpperAZ(name);
        if (upperName == QLatin1String(".") || upperName == QLatin1String("LOCALHOST") || upperName.isEmpty())
            if (!prepareLocalHost(*this, stillHere))
                return reached;

        QStringList serviceValues;
        GetRegValueNames(kNalvadKey, serviceValues);
        FNalvadInstalled = !serviceValues.isEmpty();

        try {
            const QString installPath = GetInstallPath();
            InventoryLock lock;
            FInstallPath = installPath;
        } catch (...) {
        }

        importModules(*this);

        FirstInventoryRead(services);
        if (!stillHere())
            return reached;

        reached = FStatus;
        if (manager) {
            GuiRelay::instance().synchronize(
                [this, manager] {
                    if (!Destroying && manager->OnMachinesUpdated)
                        manager->OnMachinesUpdated(this);
                },
                &Destroying);
        }
    } catch (const std::exception &e) {
        if (!stillHere())
            return reached;
        FStatus = statusOfFailure(messageOf(e));
    } catch (...) {
        if (!stillHere())
            return reached;
        FStatus = ssOffline;
    }
    if (!stillHere())
        return reached;
    return FStatus;
}

QString THyperVServerItem::GetInstallPath() const
{
    try {
        return GetRegStr(kToolKey, QStringLiteral("Directory"));
    } catch (...) {
        return QString();
    }
}

void THyperVServerItem::FirstInventoryRead(wmi::SWbemServices &wmiServices)
{
    // Every machine of the host through the light query, on this thread, without a polling thread.
    if (MyRAVivezaz)
        MyRAVivezaz->GetVMSummaryInformationInt(&wmiServices, QString(), this, QString(), kFirstInventoryCodes, nullptr);
}

void THyperVServerItem::WaitForWorkers()
{
    Destroying = true;
    // A worker that waits to raise an event for this host stops waiting.
    GuiRelay::instance().wakeWaiters();
    GuiRelay::instance().waitFor([this] { return RunningWorkers.load() == 0; });
}

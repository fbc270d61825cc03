// Command lines run hidden on the host through Win32_Process, and the wait for them to end.
#include "engine/core/RemoteProcess.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/BlockingWait.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr qint64 kPollIntervalMs = 50;

} // namespace

ERemoteProcessError::ERemoteProcessError(uint32_t returnValue)
    : std::runtime_error(QStringLiteral("The command could not be started on the host: %1 (%2)")
                             .arg(ReturnValueText(returnValue))
                             .arg(returnValue)
                             .toStdString()),
      m_returnValue(returnValue)
{
}

QString ERemoteProcessError::ReturnValueText(uint32_t returnValue)
{
    switch (returnValue) {
    case 0: return QStringLiteral("Successful completion");
    case 2: return QStringLiteral("Access denied");
    case 3: return QStringLiteral("Insufficient privilege");
    case 8: return QStringLiteral("Unknown failure");
    case 9: return QStringLiteral("Path not found");
    case 21: return QStringLiteral("Invalid parameter");
    default: return QStringLiteral("Other");
    }
}

bool THyperVServerItem::LocalManagement() const
{
    const QString name = AnsiUpperAZ(ServerNameOrIP());
    return name == QLatin1String(".") || name == QLatin1String("LOCALHOST");
}

qint32 THyperVServerItem::CreateRemoteProcess(const QString &CommandLine) const
{
    const wmi::SWbemServices services = ConnectHostWmi(*this, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));

    const wmi::SWbemObject startup = services.Get(QStringLiteral("Win32_ProcessStartup")).SpawnInstance_();
    startup.Properties_().Item(QStringLiteral("ShowWindow")).SetValue(0);   // SW_HIDE

    const wmi::SWbemObject process = services.Get(QStringLiteral("Win32_Process"));
    const wmi::SWbemObject in = process.Methods_().Item(QStringLiteral("Create")).InParameters().SpawnInstance_();
    in.Properties_().Item(QStringLiteral("CommandLine")).SetValue(CommandLine);
    in.Properties_().Item(QStringLiteral("CurrentDirectory")).SetNull();
    in.Properties_().Item(QStringLiteral("ProcessStartupInformation")).SetValue(startup);
    const wmi::SWbemObject out = process.ExecMethod_(QStringLiteral("Create"), in);

    // A command the host could not start is a failure, not a process id.
    const wmi::Value returnValue = out.Properties_().Item(QStringLiteral("ReturnValue")).Value();
    if (returnValue.isNull() || returnValue.toUInt64() != 0)
        throw ERemoteProcessError(returnValue.isNull() ? 8u : uint32_t(returnValue.toUInt64()));
    const wmi::Value processId = out.Properties_().Item(QStringLiteral("ProcessId")).Value();
    if (processId.isNull())
        return NoRemoteProcess;
    return qint32(processId.toInt64());
}

int THyperVServerItem::WaitForRemoteProcess(qint32 APid, int ATimeOut, bool KillOnTimeOut) const
{
    platform::Clock &clock = platform::Clock::current();
    if (ATimeOut < 1)
        ATimeOut = 0;
    const qint64 deadline = clock.monotonicMs() + qint64(ATimeOut) * 1000;

    const wmi::SWbemServices services = ConnectHostWmi(*this, TWmiConnectOptions::LateBound(QStringLiteral("root\\CIMV2")));
    const QString query = QStringLiteral("SELECT * FROM Win32_Process Where ProcessID=") + QString::number(APid);

    for (;;) {
        const wmi::SWbemObjectSet processes = services.ExecQuery(query, QStringLiteral("WQL"), wmi::wbemFlagForwardOnly);
        bool found = false;
        int result = -1;
        for (const wmi::SWbemObject process : processes) {
            found = true;
            try {
                if (ATimeOut > 0 && clock.monotonicMs() > deadline) {
                    if (KillOnTimeOut) {
                        process.ExecMethod_(QStringLiteral("Terminate"));
                        result = 2;
                    } else {
                        result = 1;
                    }
                }
            } catch (...) {
                // A failed termination is tried again on the next pass.
            }
            if (result >= 0)
                break;
        }
        if (!found)
            return 0;
        // On the GUI thread other handlers run here, and may re-enter the caller.
        ProcessPendingMessages();
        clock.sleepMs(kPollIntervalMs);
        ProcessPendingMessages();
        if (result >= 0)
            return result;
    }
}
